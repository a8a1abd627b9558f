#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace vexa::platform {

// Removes the folder at path with everything below it, without following links: a
// symbolic link or junction, in the tree or at path itself, is removed as a link and its
// destination is left alone. Read-only files (Windows) and folders that lack the owner's
// write or search permission (POSIX) inside the tree are removed as well. Nothing at path:
// success. A plain file at path is not removed and gives the system's "not a folder"
// error (ENOTDIR on POSIX, ERROR_DIRECTORY 267 on Windows).
// Error: "<system message> (os error <code>)" of the first step that failed.
std::expected<void, std::string> remove_tree(const std::filesystem::path& path);

}  // namespace vexa::platform

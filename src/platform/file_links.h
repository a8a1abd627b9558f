#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace vexa::platform {

// Makes a symbolic link at link (a path of any length; nothing may be there) whose text
// is destination, taken as it is (a relative destination counts from link's folder).
// On Windows the link is a folder link when destination names an existing folder.
// Error: "<system message> (os error <code>)".
std::expected<void, std::string> create_symlink(const std::filesystem::path& destination,
                                                const std::filesystem::path& link);

// Gives the existing file another name, link (nothing may be there).
// Error: "<system message> (os error <code>)".
std::expected<void, std::string> create_hard_link(const std::filesystem::path& existing,
                                                  const std::filesystem::path& link);

}  // namespace vexa::platform

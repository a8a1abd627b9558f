#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace vexa::platform {

// Every path here may be of any length: on POSIX a path longer than PATH_MAX is reached
// folder by folder (openat and the other *at calls), never by changing the process's
// working folder.

// Removes the folder at path with everything below it, without following links: a
// symbolic link or junction, in the tree or at path itself, is removed as a link and its
// destination is left alone. Read-only files (Windows) and folders that lack the owner's
// write or search permission (POSIX) inside the tree are removed as well. Nothing at path:
// success. A plain file at path is not removed and gives the system's "not a folder"
// error (ENOTDIR on POSIX, ERROR_DIRECTORY 267 on Windows).
// Error: "<system message> (os error <code>)" of the first step that failed.
std::expected<void, std::string> remove_tree(const std::filesystem::path& path);

// What lies at a path, a link at the path itself not followed.
enum class EntryKind { Missing, Folder, Link, Other };
std::expected<EntryKind, std::string> entry_kind(const std::filesystem::path& path);

// The names of the entries in the folder at path ("." and ".." left out), in no set
// order; a link is listed as itself. Error: "<system message> (os error <code>)".
std::expected<std::vector<std::filesystem::path>, std::string> folder_entries(
    const std::filesystem::path& folder);

// The system's error text for a path that is not a folder (ENOTDIR, ERROR_DIRECTORY).
std::string not_a_folder_text();

// Gives the file, folder or link at from the name to, in one rename on the same volume
// (a link is renamed itself, never its destination). A file or link already at to is
// replaced (POSIX rename / MoveFileExW with MOVEFILE_REPLACE_EXISTING); a folder at to is
// not. A folder is renamed only while nothing inside it is open (Windows).
// Error: "<system message> (os error <code>)".
std::expected<void, std::string> rename_entry(const std::filesystem::path& from,
                                              const std::filesystem::path& to);

// Creates the folder at path and every missing folder above it; folders already there are
// fine; anything else on the way (a file, a link) is an error. Each name is looked at
// without following a link, so the path should be one with its links resolved.
// Error: "<system message> (os error <code>)"; a file or link on the way gives the
// system's "not a folder" error (ENOTDIR on POSIX, ERROR_DIRECTORY 267 on Windows).
std::expected<void, std::string> create_folders(const std::filesystem::path& path);

// Removes the file or link at path itself (never a folder); nothing there: success.
// Error: "<system message> (os error <code>)".
std::expected<void, std::string> remove_file(const std::filesystem::path& path);

// Removes a symbolic link (or junction) at path itself; anything else there, or nothing,
// is left as it is. Error: "<system message> (os error <code>)".
std::expected<void, std::string> remove_link(const std::filesystem::path& path);

// The absolute path with every link in its existing part resolved: the longest leading
// part that exists (a link at its end counts as existing) is resolved to its final form,
// and the rest is appended lexically, "." and ".." reduced. A part that exists but cannot
// be resolved (a dangling or looping link) is an error.
// Error: "<system message> (os error <code>)".
std::expected<std::filesystem::path, std::string> resolve_existing_part(
    const std::filesystem::path& path);

}  // namespace vexa::platform

#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace vexa::installer {

// Unpacks a downloaded component archive into target, replacing whatever was there.
// target must lie inside the data folder; otherwise nothing on disk is touched and the
// error names target. Then target is removed as a tree (links removed as links, never
// followed; a plain file there is an error), created again with its parents, and filled
// from the archive, chosen by the lower-cased path's ending: ".zip" is ZIP; ".tar.gz" and
// ".tgz" are a tar stream inside gzip; anything else leaves target empty and fails.
// Error messages: "Cannot remove {}: {}", "Cannot create {}: {}", "Unknown archive
// format: {}", "Cannot open {}: {}", and those of unpack_zip and unpack_targz.
std::expected<void, std::string> install_archive(const std::filesystem::path& archive,
                                                 const std::filesystem::path& target);

// Copies a downloaded file onto target (which must lie inside the data folder),
// replacing an existing file there, after creating target's missing parent folders.
// source is left in place. Error: "Cannot create dir {}: {}", "Cannot copy {} to {}: {}".
std::expected<void, std::string> install_file(const std::filesystem::path& source,
                                              const std::filesystem::path& target);

}  // namespace vexa::installer

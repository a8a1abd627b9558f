#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace vexa::platform {

// Copies the file at source onto target, contents and file attributes (permission bits on
// POSIX), replacing a file already at target. The target's folder must exist.
// Error: "<system message> (os error <code>)".
std::expected<void, std::string> copy_file_replacing(const std::filesystem::path& source,
                                                     const std::filesystem::path& target);

}  // namespace vexa::platform

#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

namespace vexa::platform {

// Copies the file at source onto target, contents and file attributes (permission bits on
// POSIX), replacing a file already at target. The target's folder must exist. progress,
// when given, is called with the number of bytes copied so far as the copy goes on, where
// the system reports it (Wine's CopyFileExW does not).
// Error: "<system message> (os error <code>)".
std::expected<void, std::string> copy_file_replacing(
    const std::filesystem::path& source, const std::filesystem::path& target,
    const std::function<void(std::uint64_t copied)>& progress = {});

}  // namespace vexa::platform

#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace vexa::platform {

// The process's file-creation mask (umask) on POSIX, read without changing it; 0 on
// Windows, which has none.
std::uint32_t file_creation_mask();

// Gives a file or folder the permission bits (0777) of an archive entry's Unix mode,
// minus the bits in mask; set-id and sticky bits are never applied. This is how the
// POSIX stand-in makes an unpacked client executable. Windows has no such bits: nothing
// is done there. Error: "<system message> (os error <code>)".
std::expected<void, std::string> apply_unix_permissions(const std::filesystem::path& path,
                                                        std::uint32_t mode, std::uint32_t mask);

// Gives an unpacked tar entry (a file or folder, path of any length) the mode it was
// stored with, as far as the platform has one: on POSIX the permission bits (0777) minus
// mask, as apply_unix_permissions; on Windows a file whose mode lacks the owner-write bit
// (0200) is marked read-only, and nothing else changes.
// Error: "<system message> (os error <code>)".
std::expected<void, std::string> apply_entry_mode(const std::filesystem::path& path,
                                                  std::uint32_t mode, std::uint32_t mask);

// Sets the modification time of path itself (a link is not followed) to seconds and
// nanoseconds since 1970-01-01 UTC; the access time is left alone. On Windows a link
// (reparse point) keeps the time it was made at.
// Error: "<system message> (os error <code>)".
std::expected<void, std::string> set_modification_time(const std::filesystem::path& path,
                                                       std::int64_t seconds,
                                                       std::uint32_t nanoseconds);

}  // namespace vexa::platform

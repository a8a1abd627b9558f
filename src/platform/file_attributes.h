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

}  // namespace vexa::platform

#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "platform/file_reader.h"

namespace vexa::installer {

// Unpacks a ZIP archive into target, an existing folder: every entry, in the order the
// library delivers them (the order of their local headers, which is central-directory
// order in every archive a normal tool writes), lands inside target however its name
// was written. Only file contents are set; on POSIX the stand-in also applies the
// permission bits of entries made on Unix (masked by umask). Links are not created: a
// link entry becomes a file holding the link's text.
// The archive comes opened. Error: "Cannot read ZIP: {}", "ZIP entry error: {}",
// "Cannot create dir: {}", "Cannot create parent dir: {}", "Cannot create file: {}",
// "Cannot extract file: {}".
std::expected<void, std::string> unpack_zip(platform::FileReader file,
                                            const std::filesystem::path& target);

}  // namespace vexa::installer

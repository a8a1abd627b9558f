#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "installer/entry_path.h"
#include "platform/file_reader.h"

namespace vexa::installer {

// Unpacks a ZIP archive into target, an existing folder: every entry, in central-directory
// order, lands inside target however its name was written. An entry whose directory
// record or local header names a compression method other than stored, Deflate,
// enhanced Deflate, bzip2, LZMA, Zstandard or XZ is refused before anything is created
// ("ZIP entry error: unsupported Zip archive: Compression method not supported"). Only
// file contents are set; on POSIX the stand-in also applies the permission bits of
// entries made on Unix (masked by umask). Links are not created: a link entry becomes a
// file holding the link's text.
// The archive comes opened. Error: "Cannot read ZIP: {}", "ZIP entry error: {}",
// "Cannot create dir: {}", "Cannot create parent dir: {}", "Cannot create file: {}",
// "Cannot extract file: {}".
std::expected<void, std::string> unpack_zip(platform::FileReader file,
                                            const std::filesystem::path& target);

// Reads a ZIP archive as unpack_zip does, with every check and every entry's data
// decoded and its checksum checked, but writes nothing: the entries that unpacking
// creates, in central-directory order, with their names as stored. Errors as unpack_zip's
// for reading: "Cannot read ZIP: {}", "ZIP entry error: {}", "Cannot extract file: {}".
std::expected<std::vector<StoredEntry>, std::string> read_zip_entries(platform::FileReader file);

}  // namespace vexa::installer

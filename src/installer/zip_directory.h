#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "platform/file_reader.h"

namespace vexa::installer {

// One record of a ZIP archive's central directory, as far as unpacking needs it.
struct ZipDirectoryEntry {
    std::string stored_name;                // the name's bytes as stored
    bool utf8_name = false;                 // general purpose bit 11: the name is UTF-8
    std::uint16_t flags = 0;                // the general purpose bits
    std::uint16_t compression_method = 0;   // as stored, all 16 bits
    std::uint8_t made_by_system = 0;        // upper byte of "version made by"; 3 is Unix
    std::uint32_t external_attributes = 0;  // for Unix: the file mode in the upper 16 bits
    // Offset of the entry's local header in the file, corrected for data placed before
    // the archive (self-extracting stubs) the way the library corrects it.
    std::uint64_t local_header_offset = 0;
    // The record's bytes as stored, and where in them the local header's offset is
    // kept: 4 bytes at 42, or 8 bytes in the ZIP64 extended information field when the
    // 4 bytes at 42 hold 0xFFFFFFFF.
    std::string record;
    std::size_t offset_field = 42;
    bool offset_is_zip64 = false;
};

// An archive's central directory: its records in central-directory order, and where the
// directory really starts in the file (after the last entry's data).
struct ZipDirectory {
    std::vector<ZipDirectoryEntry> entries;
    std::uint64_t start = 0;
};

// Reads the end-of-central-directory record (and the ZIP64 locator and record where
// present) and walks the central directory it points to, checking every record's
// signature and bounds, so that a damaged directory is found before anything is
// unpacked.
// Error: "invalid Zip archive: {}", "unsupported Zip archive: {}" or "i/o error: {}".
std::expected<ZipDirectory, std::string> read_zip_directory(platform::FileReader& file);

}  // namespace vexa::installer

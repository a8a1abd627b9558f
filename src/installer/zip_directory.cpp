/*
 * Finds and parses a ZIP archive's central directory. locate_directory searches the file's last
 * bytes for the end record, follows the ZIP64 locator when one sits just before it, and checks the
 * directory's size and offset against the file. read_zip_directory then reads the whole directory
 * in one piece and walks it header by header, turning each into an entry with its local header
 * offset. For archives without ZIP64, every stored offset is shifted by the gap between where the
 * directory really lies and where it claims to lie, so data placed before the archive is allowed.
 * Errors begin with "invalid Zip archive: ", "unsupported Zip archive: " or "i/o error: ".
 */
#include "installer/zip_directory.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>

namespace vexa::installer {
namespace {

// Fixed record sizes: the end record is 22 bytes and the ZIP64 locator 20. The ZIP64 end record is
// at least 56 bytes and each central header 46 before its variable parts. A comment is at most
// 0xFFFF bytes, which bounds the tail that is searched.
constexpr std::size_t EOCD_SIZE = 22;
constexpr std::size_t EOCD64_LOCATOR_SIZE = 20;
constexpr std::size_t EOCD64_MIN_SIZE = 56;
constexpr std::size_t CDFH_SIZE = 46;
constexpr std::size_t MAX_COMMENT = 0xFFFF;
// A directory larger than this is refused rather than read into memory.
constexpr std::uint64_t MAX_DIRECTORY_SIZE = 512ull * 1024 * 1024;

// Only the first four bytes of each literal are compared (see has_signature); the terminating NUL
// is never read.
constexpr char EOCD_SIGNATURE[] = "PK\x05\x06";
constexpr char EOCD64_SIGNATURE[] = "PK\x06\x06";
constexpr char LOCATOR_SIGNATURE[] = "PK\x06\x07";
constexpr char CDFH_SIGNATURE[] = "PK\x01\x02";

// The caller must make sure p has 2, 4 or 8 readable bytes; no bounds are checked here.
std::uint16_t le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t le64(const std::uint8_t* p) {
    return static_cast<std::uint64_t>(le32(p)) | (static_cast<std::uint64_t>(le32(p + 4)) << 32);
}
bool has_signature(const std::uint8_t* p, const char* signature) {
    return std::memcmp(p, signature, 4) == 0;
}

std::unexpected<std::string> invalid(std::string_view detail) {
    return std::unexpected("invalid Zip archive: " + std::string(detail));
}
std::unexpected<std::string> unsupported(std::string_view detail) {
    return std::unexpected("unsupported Zip archive: " + std::string(detail));
}
std::unexpected<std::string> io_error(const std::string& cause) {
    return std::unexpected("i/o error: " + cause);
}

// For non-ZIP64 archives, start - offset is the correction added to every local header offset;
// with ZIP64 both are equal.
struct DirectoryLocation {
    std::uint64_t entries = 0;
    std::uint64_t size = 0;
    std::uint64_t offset = 0;     // as stored
    std::uint64_t start = 0;      // where the directory really starts in the file
    std::uint64_t end_limit = 0;  // the directory must end before this offset
};

std::expected<DirectoryLocation, std::string> locate_directory(platform::FileReader& file,
                                                               std::uint64_t file_size) {
    // A file shorter than one end record cannot hold one.
    if (file_size < EOCD_SIZE) {
        return invalid("Could not find EOCD");
    }
    // For example, a 100-byte file is read whole from offset 0, while a 1 MiB file has only its
    // last 65557 bytes read.
    const std::uint64_t tail_size = std::min<std::uint64_t>(file_size, EOCD_SIZE + MAX_COMMENT);
    const std::uint64_t tail_start = file_size - tail_size;
    std::vector<std::uint8_t> tail(static_cast<std::size_t>(tail_size));
    if (auto read = file.read_exact_at(tail_start, tail); !read) {
        return io_error(read.error());
    }

    // The last signature in the file is the record (an uncompressed ZIP stored inside
    // the archive may carry signatures of its own further up).
    std::size_t at = tail.size() - EOCD_SIZE;
    // The scan runs backwards from the last place a whole record fits. at is unsigned, so the zero
    // check comes after the compare and before the decrement.
    for (;; --at) {
        if (has_signature(&tail[at], EOCD_SIGNATURE)) {
            break;
        }
        if (at == 0) {
            return invalid("Could not find EOCD");
        }
    }
    const std::uint8_t* eocd = &tail[at];
    const std::uint64_t eocd_offset = tail_start + at;
    // The comment length at +20 must fit inside the file.
    if (eocd_offset + EOCD_SIZE + le16(eocd + 20) > file_size) {
        return invalid("EOCD comment exceeds file boundary");
    }
    // Both disk numbers must be 0, and the entries on this disk must equal the total.
    if (le16(eocd + 4) != 0 || le16(eocd + 6) != 0 || le16(eocd + 8) != le16(eocd + 10)) {
        return unsupported("Multi-disk ZIP files are not supported");
    }

    DirectoryLocation location;
    location.entries = le16(eocd + 10);
    location.size = le32(eocd + 12);
    location.offset = le32(eocd + 16);

    if (eocd_offset >= EOCD64_LOCATOR_SIZE &&
        has_signature(eocd - EOCD64_LOCATOR_SIZE, LOCATOR_SIGNATURE)) {
        const std::uint8_t* locator = eocd - EOCD64_LOCATOR_SIZE;
        // The disk holding the ZIP64 record must be 0, and there may be at most one disk.
        if (le32(locator + 4) != 0 || le32(locator + 16) > 1) {
            return unsupported("Multi-disk ZIP files are not supported");
        }
        const std::uint64_t record_offset = le64(locator + 8);
        const std::uint64_t locator_offset = eocd_offset - EOCD64_LOCATOR_SIZE;
        // The ZIP64 record must start before the locator with room for its 56 fixed bytes;
        // otherwise the subtraction is not attempted.
        if (record_offset > locator_offset || locator_offset - record_offset < EOCD64_MIN_SIZE) {
            return invalid("Could not find EOCD64");
        }
        std::array<std::uint8_t, EOCD64_MIN_SIZE> record{};
        if (auto read = file.read_exact_at(record_offset, record); !read) {
            return io_error(read.error());
        }
        if (!has_signature(record.data(), EOCD64_SIGNATURE)) {
            return invalid("Could not find EOCD64");
        }
        // The stored size counts the bytes after its first 12, so size + 12 is the whole record,
        // which must reach 56.
        if (le64(&record[4]) + 12 < EOCD64_MIN_SIZE) {
            return invalid("Low EOCD64 record size");
        }
        if (le32(&record[16]) != 0 || le32(&record[20]) != 0 ||
            le64(&record[24]) != le64(&record[32])) {
            return unsupported("Multi-disk ZIP files are not supported");
        }
        location.entries = le64(&record[32]);
        location.size = le64(&record[40]);
        location.offset = le64(&record[48]);
        // The library takes a ZIP64 directory at its stored offset, uncorrected.
        location.start = location.offset;
        location.end_limit = record_offset;
        // The order matters: size is checked against end_limit first, so end_limit - size cannot
        // wrap around.
        if (location.size > location.end_limit ||
            location.start > location.end_limit - location.size) {
            return invalid("Invalid central directory size or offset");
        }
    } else {
        // Data placed before the archive shifts every stored offset by the same amount;
        // the directory ends where the end record starts.
        if (location.size > eocd_offset || location.offset > eocd_offset - location.size) {
            return invalid("Invalid central directory size or offset");
        }
        // Example: with the end record at 1000 and size 200, start is 800; a stored offset of 700
        // gives a correction of 100 for every entry.
        location.start = eocd_offset - location.size;
        location.end_limit = eocd_offset;
    }
    if (location.size > MAX_DIRECTORY_SIZE) {
        return unsupported("Oversized central directory");
    }
    // Each header takes at least 46 bytes, so a 460-byte directory can hold at most 10 entries.
    if (location.entries > location.size / CDFH_SIZE) {
        return invalid("Invalid EOCD64: inconsistent number of files");
    }
    return location;
}

// Finds the local header offset in the ZIP64 extended information field, after the
// sizes stored there because their own fields hold 0xFFFFFFFF. Returns its position
// within extra.
std::expected<std::size_t, std::string> zip64_local_header_offset(
    std::span<const std::uint8_t> extra, std::uint32_t uncompressed, std::uint32_t compressed) {
    // Each extra field is a 2-byte id and a 2-byte length followed by its data. A field whose
    // length runs past the end ends the walk.
    std::size_t field_start = 0;
    while (extra.size() - field_start >= 4) {
        const std::uint8_t* field = extra.data() + field_start;
        const std::uint16_t id = le16(field);
        const std::uint16_t length = le16(field + 2);
        if (length > extra.size() - field_start - 4) {
            break;
        }
        if (id == 0x0001) {
            // The sizes come before the offset, uncompressed first. Each takes 8 bytes only when
            // its 32-bit field is 0xFFFFFFFF. For example, with both saturated the offset is at 16
            // and the field needs a length of at least 24.
            std::size_t at = 0;
            for (const std::uint32_t value : {uncompressed, compressed}) {
                if (value == 0xFFFFFFFF) {
                    at += 8;
                }
            }
            if (at + 8 > length) {
                return invalid("ZIP64 extra-data field is the wrong length");
            }
            // The position counts from the start of extra: the field's place, then its 4 header
            // bytes, then the skipped sizes.
            return field_start + 4 + at;
        }
        field_start += 4u + length;
    }
    return invalid("ZIP64 extra-data field is the wrong length");
}

}  // namespace

std::expected<ZipDirectory, std::string> read_zip_directory(platform::FileReader& file) {
    const auto file_size = file.size();
    if (!file_size) {
        return io_error(file_size.error());
    }
    const auto location = locate_directory(file, *file_size);
    if (!location) {
        return std::unexpected(location.error());
    }
    std::vector<std::uint8_t> directory(static_cast<std::size_t>(location->size));
    if (auto read = file.read_exact_at(location->start, directory); !read) {
        return io_error(read.error());
    }
    // Never negative: start is either offset itself (ZIP64) or accepted only when offset <=
    // eocd_offset - size = start.
    const std::uint64_t correction = location->start - location->offset;

    ZipDirectory result;
    result.start = location->start;
    std::vector<ZipDirectoryEntry>& entries = result.entries;
    entries.reserve(static_cast<std::size_t>(location->entries));
    std::size_t at = 0;
    for (std::uint64_t i = 0; i < location->entries; ++i) {
        // at never exceeds directory.size(), so the unsigned difference is the number of bytes
        // left.
        if (directory.size() - at < CDFH_SIZE || !has_signature(&directory[at], CDFH_SIGNATURE)) {
            return invalid("Invalid Central Directory header");
        }
        const std::uint8_t* header = &directory[at];
        const std::size_t name_length = le16(header + 28);
        const std::size_t extra_length = le16(header + 30);
        const std::size_t comment_length = le16(header + 32);
        // For example, a 10-byte name with no extra or comment makes a 56-byte record; the
        // following header is read from at + 56.
        const std::size_t record_size = CDFH_SIZE + name_length + extra_length + comment_length;
        if (directory.size() - at < record_size) {
            return invalid("Invalid Central Directory header");
        }
        ZipDirectoryEntry entry;
        entry.made_by_system = header[5];
        entry.flags = le16(header + 8);
        // Bit 11 of the general-purpose flags marks the name and comment as UTF-8.
        entry.utf8_name = (entry.flags & 0x0800) != 0;
        entry.compression_method = le16(header + 10);
        entry.external_attributes = le32(header + 38);
        entry.stored_name.assign(reinterpret_cast<const char*>(header + CDFH_SIZE), name_length);
        // The whole raw header is kept, including name, extra and comment, so offset_field can
        // point into it.
        entry.record.assign(reinterpret_cast<const char*>(header), record_size);
        std::uint64_t offset = le32(header + 42);
        if (offset == 0xFFFFFFFF) {
            // The uncompressed size sits at +24 and the compressed size at +20; they are passed in
            // the order the ZIP64 field stores them.
            const auto zip64 = zip64_local_header_offset(
                std::span<const std::uint8_t>(header + CDFH_SIZE + name_length, extra_length),
                le32(header + 24), le32(header + 20));
            if (!zip64) {
                return std::unexpected(zip64.error());
            }
            // The position of the 64-bit offset within record, counted from the header's start.
            entry.offset_field = CDFH_SIZE + name_length + *zip64;
            entry.offset_is_zip64 = true;
            offset = le64(header + entry.offset_field);
        }
        // This compares against the stored directory offset, before correction, as the two share
        // the same base.
        if (offset >= location->offset) {
            return invalid("A local file entry can't start after the central directory");
        }
        entry.local_header_offset = offset + correction;
        entries.push_back(std::move(entry));
        at += record_size;
    }
    // The library reads records up to the end record; one more record than the end record
    // announces means the count is damaged.
    if (directory.size() - at >= 4 && has_signature(&directory[at], CDFH_SIGNATURE)) {
        return invalid("Invalid EOCD64: inconsistent number of files");
    }
    return result;
}

}  // namespace vexa::installer

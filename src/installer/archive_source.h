#pragma once

// libarchive glue: handles that free themselves, and reading an archive through a
// platform::FileReader, so that paths never pass through a narrow file API and read
// failures carry the system's error text.

#include <archive.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_reader.h"

namespace vexa::installer {

struct ArchiveReadFree {
    void operator()(struct archive* a) const { archive_read_free(a); }
};
struct ArchiveWriteFree {
    void operator()(struct archive* a) const { archive_write_free(a); }
};
using ArchiveReader = std::unique_ptr<struct archive, ArchiveReadFree>;
using ArchiveWriter = std::unique_ptr<struct archive, ArchiveWriteFree>;

// The error number recorded with a read failure that has no errno of its own.
constexpr int READ_FAILED = -1;

// The library's description of the last failure on a handle.
std::string archive_error_text(struct archive* a);

// Reads the current entry's data to its end and drops it, so that the reader checks it
// as it would while unpacking (a ZIP entry's CRC, for one, is checked only once its data
// has been delivered). Error: the library's text.
std::expected<void, std::string> read_entry_data(struct archive* reader);

// Feeds an archive reader from an open file, in pieces of the given size, with random
// access (seek and skip) for readers that use it. Must outlive the reader's use of it.
class ArchiveSource {
  public:
    ArchiveSource(platform::FileReader file, std::size_t piece_size);

    // Opens reader (formats and filters already chosen) on the file.
    // Error: the library's text, or the system's text of a failed read.
    std::expected<void, std::string> open(struct archive* reader);

  private:
    static la_ssize_t read(struct archive* a, void* self, const void** buffer);
    static la_int64_t seek(struct archive* a, void* self, la_int64_t offset, int whence);
    static la_int64_t skip(struct archive* a, void* self, la_int64_t request);

    platform::FileReader file_;
    std::vector<std::uint8_t> buffer_;
};

}  // namespace vexa::installer

#pragma once

#include <archive.h>

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "installer/zip_directory.h"
#include "platform/file_reader.h"

namespace vexa::installer {

// The archive as the library's seekable ZIP reader is to see it. That reader delivers
// entries in the order of their local headers in the file; this view lays the entries
// out in central-directory order instead, so that they come in that order:
//   - entry i's bytes (its local header, data and whatever follows up to the next local
//     header or the directory) taken from the file, one entry after the other;
//   - the directory's records, unchanged but for each local header's offset, which
//     points into the view;
//   - a ZIP64 end record, its locator and an end record without a comment.
// Data placed before the archive is left out. The file is read by random access in
// pieces of the given size; only the directory is held in memory.
class ZipView {
  public:
    // Error: "invalid Zip archive: {}" or "unsupported Zip archive: {}".
    static std::expected<ZipView, std::string> make(platform::FileReader file,
                                                    const ZipDirectory& directory,
                                                    std::size_t piece_size);

    // Opens reader (formats already chosen) on the view. Must outlive the reader's use.
    // Error: the library's text, or the system's text of a failed read.
    std::expected<void, std::string> open(struct archive* reader);

  private:
    struct Piece {
        std::uint64_t view_start;
        std::uint64_t file_start;
        std::uint64_t size;
    };

    ZipView(platform::FileReader file, std::size_t piece_size)
        : file_(std::move(file)), buffer_(piece_size) {}

    static la_ssize_t read(struct archive* a, void* self, const void** buffer);
    static la_int64_t seek(struct archive* a, void* self, la_int64_t offset, int whence);
    static la_int64_t skip(struct archive* a, void* self, la_int64_t request);

    std::uint64_t size() const { return entries_size_ + tail_.size(); }

    platform::FileReader file_;
    std::vector<std::uint8_t> buffer_;
    std::vector<Piece> pieces_;       // by view_start, back to back from 0
    std::uint64_t entries_size_ = 0;  // where the directory starts in the view
    std::string tail_;                // the directory and the end record
    std::uint64_t position_ = 0;
};

}  // namespace vexa::installer

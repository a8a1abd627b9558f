#pragma once

#include <archive.h>
#include <zlib.h>

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "platform/file_reader.h"

namespace vexa::installer {

// Feeds an archive reader with the decoded bytes of a gzip file: every member, one
// after the other, as gzip itself reads the file. The input is read in pieces of 32 KiB;
// each member's CRC-32 and length are checked (zlib checks them when the member ends).
// After the last member only zero bytes (padding, which gzip ignores too) may follow;
// anything else is "trailing garbage after the last gzip member".
class GzipSource {
  public:
    explicit GzipSource(platform::FileReader file);
    ~GzipSource();
    GzipSource(const GzipSource&) = delete;
    GzipSource& operator=(const GzipSource&) = delete;

    // Opens reader (formats chosen, no filters) on the decoded stream.
    // Error: the gzip or the library's text.
    std::expected<void, std::string> open(struct archive* reader);

    // Decodes what the reader left of the file, so that every member's checksum is
    // checked and nothing but padding follows the last one.
    std::expected<void, std::string> finish();

    // The text of the gzip failure that stopped the reader, or empty.
    const std::string& error() const { return error_; }

  private:
    static la_ssize_t read(struct archive* a, void* self, const void** buffer);
    // Decodes into output_; returns the byte count, 0 at the end of the file.
    std::expected<std::size_t, std::string> decode();

    // Where the input stands: inside a member, just after one (another member or
    // padding may follow), or in the zero padding after the last one.
    enum class Place { Member, AfterMember, Padding };

    platform::FileReader file_;
    z_stream stream_{};
    gz_header header_{};
    bool ready_ = false;
    bool finished_ = false;
    Place place_ = Place::Member;
    std::uint64_t members_ = 0;  // members decoded completely
    std::string error_;
    std::string pending_;  // a failure met after some bytes were decoded, reported next
    std::vector<std::uint8_t> input_;
    std::vector<std::uint8_t> output_;
};

}  // namespace vexa::installer

/*
 * Decodes a gzip file for libarchive, which receives only inflated bytes through the read
 * callback, so the gzip layer's checks happen here. decode runs a state machine over place_:
 * inside a member, just after a member, or in zero padding. After a member it accepts a further
 * member, or zero bytes up to the end of the file, and reports anything else as trailing garbage.
 * A failure waits in pending_ until the bytes decoded before it have been delivered.
 */
#include "installer/gzip_source.h"

#include <algorithm>
#include <span>
#include <string_view>

#include "installer/archive_source.h"

namespace vexa::installer {
namespace {

constexpr std::size_t INPUT_PIECE = 32 * 1024;
constexpr std::size_t OUTPUT_PIECE = 64 * 1024;
// zlib's window bits plus 16: a gzip wrapper, and only that.
constexpr int GZIP_ONLY = 15 + 16;
constexpr std::string_view TRAILING_GARBAGE = "trailing garbage after the last gzip member";

}  // namespace

GzipSource::GzipSource(platform::FileReader file)
    : file_(std::move(file)), input_(INPUT_PIECE), output_(OUTPUT_PIECE) {
    // This is set up once in the constructor. open reports a failed setup as "out of memory", and
    // the destructor's inflateEnd runs either way.
    ready_ =
        inflateInit2(&stream_, GZIP_ONLY) == Z_OK && inflateGetHeader(&stream_, &header_) == Z_OK;
}

GzipSource::~GzipSource() {
    inflateEnd(&stream_);
}

std::expected<void, std::string> GzipSource::open(struct archive* reader) {
    if (!ready_) {
        return std::unexpected("out of memory");
    }
    archive_read_set_callback_data(reader, this);
    archive_read_set_read_callback(reader, &GzipSource::read);
    if (archive_read_open1(reader) != ARCHIVE_OK) {
        // read records its own text in error_, and that text is reported in preference to the
        // library's text for the same failure.
        return std::unexpected(!error_.empty() ? error_ : archive_error_text(reader));
    }
    return {};
}

std::expected<void, std::string> GzipSource::finish() {
    // Decodes to the end of the file, so that the last member's checksum and anything after it are
    // checked even if the archive reader stopped asking for data.
    while (!finished_) {
        const auto count = decode();
        if (!count) {
            return std::unexpected(count.error());
        }
    }
    return {};
}

la_ssize_t GzipSource::read(struct archive* a, void* self, const void** buffer) {
    auto* source = static_cast<GzipSource*>(self);
    const auto count = source->decode();
    if (!count) {
        source->error_ = count.error();
        archive_set_error(a, READ_FAILED, "%s", count.error().c_str());
        return ARCHIVE_FATAL;
    }
    *buffer = source->output_.data();
    return static_cast<la_ssize_t>(*count);
}

std::expected<std::size_t, std::string> GzipSource::decode() {
    // A held failure is returned again on every later call.
    if (!pending_.empty()) {
        return std::unexpected(pending_);
    }
    if (finished_) {
        return 0;
    }
    stream_.next_out = output_.data();
    stream_.avail_out = static_cast<uInt>(output_.size());
    // Bytes decoded before a failure are handed out first; the failure comes next time,
    // so that everything before the damage is unpacked.
    const auto fail = [&](std::string text) -> std::expected<std::size_t, std::string> {
        // Example: 5000 bytes decoded before a corrupt block are returned now, and the next call
        // returns the failure from pending_.
        const std::size_t decoded = output_.size() - stream_.avail_out;
        if (decoded == 0) {
            return std::unexpected(std::move(text));
        }
        pending_ = std::move(text);
        return decoded;
    };
    while (stream_.avail_out != 0) {
        // Input is refilled before the state checks below, so the AfterMember test always has at
        // least one byte to look at.
        if (stream_.avail_in == 0) {
            const auto count = file_.read(input_);
            if (!count) {
                return fail(count.error());
            }
            if (*count == 0) {
                // The end of the file is clean only after a complete member or in padding. Inside
                // a member it is a truncation, or a bad header if no header or member was ever
                // completed.
                if (place_ != Place::Member) {
                    finished_ = true;  // the file ends after a member (or its padding)
                    break;
                }
                return fail(header_.done == 1 || members_ > 0 ? "unexpected end of gzip stream"
                                                              : "invalid gzip header");
            }
            stream_.next_in = input_.data();
            stream_.avail_in = static_cast<uInt>(*count);
        }
        if (place_ == Place::AfterMember) {
            // A zero byte starts padding; anything else must be the next member.
            if (stream_.next_in[0] == 0) {
                place_ = Place::Padding;
            } else {
                if (inflateReset(&stream_) != Z_OK ||
                    inflateGetHeader(&stream_, &header_) != Z_OK) {
                    return fail("invalid gzip header");
                }
                place_ = Place::Member;
            }
        }
        // Once in padding, every remaining byte of the file must be zero, and place_ never leaves
        // Padding, so no member can follow.
        if (place_ == Place::Padding) {
            const std::span<const std::uint8_t> rest(stream_.next_in, stream_.avail_in);
            if (std::ranges::any_of(rest, [](std::uint8_t byte) { return byte != 0; })) {
                return fail(std::string(TRAILING_GARBAGE));
            }
            stream_.next_in += stream_.avail_in;
            stream_.avail_in = 0;
            continue;
        }
        const int result = inflate(&stream_, Z_NO_FLUSH);
        if (result == Z_STREAM_END) {
            // The member is complete and its checksum matched; another member, padding or
            // the end of the file follows.
            ++members_;
            place_ = Place::AfterMember;
            continue;
        }
        if (result == Z_MEM_ERROR) {
            return fail("out of memory");
        }
        // Z_BUF_ERROR only means no progress can be made without more input, which the loop
        // fetches. Every other result is a failure, classified by whether the gzip header had been
        // parsed (header_.done == 1) and by zlib's message.
        if (result != Z_OK && result != Z_BUF_ERROR) {
            const std::string_view message = stream_.msg != nullptr ? stream_.msg : "";
            if (header_.done != 1) {
                // After a complete member, bytes without the gzip magic are no member.
                if (members_ > 0 && message == "incorrect header check") {
                    return fail(std::string(TRAILING_GARBAGE));
                }
                return fail("invalid gzip header");
            }
            if (message == "incorrect data check" || message == "incorrect length check") {
                return fail("corrupt gzip stream does not have a matching checksum");
            }
            return fail("corrupt deflate stream");
        }
    }
    return output_.size() - stream_.avail_out;
}

}  // namespace vexa::installer

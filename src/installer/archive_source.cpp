/*
 * Adapts a platform::FileReader to libarchive's client callbacks. open registers the static read,
 * seek and skip functions with this object as their callback data, so the library pulls pieces of
 * the file into buffer_ and moves within the file when it needs to. Each callback turns a failed
 * file operation into a fatal library status and records the file's error text under READ_FAILED.
 * read_entry_data is separate from the source: it drains the current entry's data so that its
 * checks run.
 */
#include "installer/archive_source.h"

#include <cstdio>

namespace vexa::installer {

std::string archive_error_text(struct archive* a) {
    const char* text = archive_error_string(a);
    // A handle with no recorded message still yields text, so an error result is never built from
    // a null pointer.
    return text != nullptr ? text : "unknown error";
}

ArchiveSource::ArchiveSource(platform::FileReader file, std::size_t piece_size)
    : file_(std::move(file)), buffer_(piece_size) {}

std::expected<void, std::string> ArchiveSource::open(struct archive* reader) {
    archive_read_set_callback_data(reader, this);
    archive_read_set_read_callback(reader, &ArchiveSource::read);
    archive_read_set_seek_callback(reader, &ArchiveSource::seek);
    archive_read_set_skip_callback(reader, &ArchiveSource::skip);
    // Any status other than ARCHIVE_OK fails the open, warnings included.
    if (archive_read_open1(reader) != ARCHIVE_OK) {
        return std::unexpected(archive_error_text(reader));
    }
    return {};
}

la_ssize_t ArchiveSource::read(struct archive* a, void* self, const void** buffer) {
    auto* source = static_cast<ArchiveSource*>(self);
    // Each call refills the whole buffer and overwrites the piece handed out before; a count of 0
    // tells the library the file has ended.
    const auto count = source->file_.read(source->buffer_);
    if (!count) {
        archive_set_error(a, READ_FAILED, "%s", count.error().c_str());
        return ARCHIVE_FATAL;
    }
    *buffer = source->buffer_.data();
    return static_cast<la_ssize_t>(*count);
}

la_int64_t ArchiveSource::seek(struct archive* a, void* self, la_int64_t offset, int whence) {
    auto* source = static_cast<ArchiveSource*>(self);
    // Any whence other than SEEK_SET or SEEK_END is treated as relative to the current position.
    const auto origin = whence == SEEK_SET   ? platform::FileReader::Origin::Start
                        : whence == SEEK_END ? platform::FileReader::Origin::End
                                             : platform::FileReader::Origin::Current;
    const auto position = source->file_.seek(offset, origin);
    if (!position) {
        archive_set_error(a, READ_FAILED, "%s", position.error().c_str());
        return ARCHIVE_FATAL;
    }
    return static_cast<la_int64_t>(*position);
}

la_int64_t ArchiveSource::skip(struct archive* a, void* self, la_int64_t request) {
    auto* source = static_cast<ArchiveSource*>(self);
    const auto here = source->file_.seek(0, platform::FileReader::Origin::Current);
    const auto size = source->file_.size();
    if (!here || !size) {
        archive_set_error(a, READ_FAILED, "%s", (!here ? here : size).error().c_str());
        return ARCHIVE_FATAL;
    }
    // Never skip past the end: the reader then sees the file end where it really is.
    const la_int64_t left = static_cast<la_int64_t>(*size > *here ? *size - *here : 0);
    // Example: size 1000, position 900, request 500 gives left 100, so 100 bytes are skipped and
    // 100 is returned as the amount actually skipped.
    const la_int64_t amount = request < left ? request : left;
    if (auto moved = source->file_.seek(amount, platform::FileReader::Origin::Current); !moved) {
        archive_set_error(a, READ_FAILED, "%s", moved.error().c_str());
        return ARCHIVE_FATAL;
    }
    return amount;
}

std::expected<void, std::string> read_entry_data(struct archive* reader) {
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        const la_ssize_t read = archive_read_data(reader, buffer.data(), buffer.size());
        if (read == 0) {
            return {};
        }
        if (read < 0) {
            return std::unexpected(archive_error_text(reader));
        }
    }
}

}  // namespace vexa::installer

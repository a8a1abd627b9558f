#include "installer/zip_view.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <limits>
#include <span>
#include <utility>

#include "installer/archive_source.h"

namespace vexa::installer {
namespace {

constexpr std::uint32_t SATURATED32 = 0xFFFFFFFF;
constexpr std::uint16_t SATURATED16 = 0xFFFF;

void put16(std::string& out, std::uint16_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>(value >> 8);
}
void put32(std::string& out, std::uint32_t value) {
    put16(out, static_cast<std::uint16_t>(value & 0xFFFF));
    put16(out, static_cast<std::uint16_t>(value >> 16));
}
void put64(std::string& out, std::uint64_t value) {
    put32(out, static_cast<std::uint32_t>(value & 0xFFFFFFFF));
    put32(out, static_cast<std::uint32_t>(value >> 32));
}
void write32_at(std::string& out, std::size_t at, std::uint32_t value) {
    std::string bytes;
    put32(bytes, value);
    out.replace(at, 4, bytes);
}
void write64_at(std::string& out, std::size_t at, std::uint64_t value) {
    std::string bytes;
    put64(bytes, value);
    out.replace(at, 8, bytes);
}

// The ZIP64 end record, its locator and the end record with every field saturated, so
// that counts and offsets of any size take the same way through the library.
void append_end_records(std::string& tail, std::uint64_t entries, std::uint64_t directory_start,
                        std::uint64_t directory_size) {
    const std::uint64_t record_at = directory_start + directory_size;
    tail += "PK\x06\x06";
    put64(tail, 44);  // the record's size after this field
    put16(tail, 45);  // made by: version 4.5
    put16(tail, 45);  // needed: version 4.5
    put32(tail, 0);   // this disk
    put32(tail, 0);   // the directory's disk
    put64(tail, entries);
    put64(tail, entries);
    put64(tail, directory_size);
    put64(tail, directory_start);
    tail += "PK\x06\x07";
    put32(tail, 0);  // the record's disk
    put64(tail, record_at);
    put32(tail, 1);  // disks in all
    tail += "PK\x05\x06";
    put16(tail, 0);
    put16(tail, 0);
    put16(tail, SATURATED16);
    put16(tail, SATURATED16);
    put32(tail, SATURATED32);
    put32(tail, SATURATED32);
    put16(tail, 0);  // no comment
}

}  // namespace

std::expected<ZipView, std::string> ZipView::make(platform::FileReader file,
                                                  const ZipDirectory& directory,
                                                  std::size_t piece_size) {
    ZipView view(std::move(file), piece_size);
    // An entry's bytes reach up to the next local header in the file, or to the directory.
    std::vector<std::uint64_t> starts;
    starts.reserve(directory.entries.size());
    for (const ZipDirectoryEntry& entry : directory.entries) {
        starts.push_back(entry.local_header_offset);
    }
    std::ranges::sort(starts);

    std::uint64_t at = 0;
    view.pieces_.reserve(directory.entries.size());
    std::string& tail = view.tail_;
    for (const ZipDirectoryEntry& entry : directory.entries) {
        const auto next = std::ranges::upper_bound(starts, entry.local_header_offset);
        const std::uint64_t end = next != starts.end() ? *next : directory.start;
        std::string record = entry.record;
        if (entry.offset_is_zip64) {
            write64_at(record, entry.offset_field, at);
        } else if (at < SATURATED32) {
            write32_at(record, entry.offset_field, static_cast<std::uint32_t>(at));
        } else {
            // Only an archive beyond 4 GiB whose directory lists its entries out of order
            // gets here; its record has no room for the larger offset.
            return std::unexpected(
                std::string("unsupported Zip archive: entries listed out of order beyond 4 GiB"));
        }
        tail += record;
        const std::uint64_t size = end - entry.local_header_offset;
        // Entries that follow each other in the file as well make one piece, so that an
        // archive in order is read in whole pieces as the file itself would be.
        if (!view.pieces_.empty() && view.pieces_.back().file_start + view.pieces_.back().size ==
                                         entry.local_header_offset) {
            view.pieces_.back().size += size;
        } else {
            view.pieces_.push_back(Piece{at, entry.local_header_offset, size});
        }
        at += size;
    }
    view.entries_size_ = at;
    append_end_records(tail, directory.entries.size(), at, tail.size());
    return view;
}

std::expected<void, std::string> ZipView::open(struct archive* reader) {
    archive_read_set_callback_data(reader, this);
    archive_read_set_read_callback(reader, &ZipView::read);
    archive_read_set_seek_callback(reader, &ZipView::seek);
    archive_read_set_skip_callback(reader, &ZipView::skip);
    if (archive_read_open1(reader) != ARCHIVE_OK) {
        return std::unexpected(archive_error_text(reader));
    }
    return {};
}

la_ssize_t ZipView::read(struct archive* a, void* self, const void** buffer) {
    auto* view = static_cast<ZipView*>(self);
    const std::uint64_t position = view->position_;
    if (position >= view->size()) {
        *buffer = view->buffer_.data();
        return 0;
    }
    if (position >= view->entries_size_) {
        const auto at = static_cast<std::size_t>(position - view->entries_size_);
        const std::size_t count = std::min(view->buffer_.size(), view->tail_.size() - at);
        *buffer = view->tail_.data() + at;
        view->position_ += count;
        return static_cast<la_ssize_t>(count);
    }
    // The last piece that starts at or before the position holds it.
    const auto piece =
        std::prev(std::ranges::upper_bound(view->pieces_, position, {}, &Piece::view_start));
    const std::uint64_t within = position - piece->view_start;
    const auto count = static_cast<std::size_t>(
        std::min<std::uint64_t>(view->buffer_.size(), piece->size - within));
    const std::span<std::uint8_t> into(view->buffer_.data(), count);
    if (auto done = view->file_.read_exact_at(piece->file_start + within, into); !done) {
        archive_set_error(a, READ_FAILED, "%s", done.error().c_str());
        return ARCHIVE_FATAL;
    }
    *buffer = view->buffer_.data();
    view->position_ += count;
    return static_cast<la_ssize_t>(count);
}

la_int64_t ZipView::seek(struct archive* a, void* self, la_int64_t offset, int whence) {
    auto* view = static_cast<ZipView*>(self);
    const auto base = whence == SEEK_SET   ? std::int64_t{0}
                      : whence == SEEK_END ? static_cast<std::int64_t>(view->size())
                                           : static_cast<std::int64_t>(view->position_);
    if ((offset < 0 && base < -offset) ||
        (offset > 0 && base > std::numeric_limits<std::int64_t>::max() - offset)) {
        archive_set_error(a, READ_FAILED, "seek position out of bounds");
        return ARCHIVE_FATAL;
    }
    view->position_ = static_cast<std::uint64_t>(base + offset);
    return static_cast<la_int64_t>(view->position_);
}

la_int64_t ZipView::skip(struct archive* /*a*/, void* self, la_int64_t request) {
    auto* view = static_cast<ZipView*>(self);
    // Never skip past the end: the reader then sees the end where it really is.
    const std::uint64_t left = view->size() > view->position_ ? view->size() - view->position_ : 0;
    const auto amount =
        request > 0 ? std::min(static_cast<std::uint64_t>(request), left) : std::uint64_t{0};
    view->position_ += amount;
    return static_cast<la_int64_t>(amount);
}

}  // namespace vexa::installer

/*
 * These are the platform-independent parts of FileReader: moving ownership of the handle, closing
 * it on destruction, and reads built on the platform's read and seek. read_exact_at seeks once and
 * then loops over partial reads. read_whole_file appends fixed 16 KiB blocks until a read returns
 * 0.
 */
#include "platform/file_reader.h"

#include <array>

namespace vexa::platform {

FileReader::FileReader(FileReader&& other) noexcept : handle_(other.handle_) {
    // The source is left CLOSED so that its destructor does not close the handle now owned here.
    other.handle_ = CLOSED;
}

FileReader& FileReader::operator=(FileReader&& other) noexcept {
    if (this != &other) {
        // The current handle is closed first. The self-check stops a self-move from closing the
        // handle it would keep.
        close();
        handle_ = other.handle_;
        other.handle_ = CLOSED;
    }
    return *this;
}

FileReader::~FileReader() {
    close();
}

std::expected<void, std::string> FileReader::read_exact_at(std::uint64_t offset,
                                                           std::span<std::uint8_t> buffer) {
    auto moved = seek(static_cast<std::int64_t>(offset), Origin::Start);
    if (!moved) {
        return std::unexpected(moved.error());
    }
    // read may return fewer bytes than asked, so the span is shortened by each count until it is
    // empty.
    while (!buffer.empty()) {
        auto count = read(buffer);
        if (!count) {
            return std::unexpected(count.error());
        }
        // A 0 before the span is full means the file is shorter than offset plus size.
        if (*count == 0) {
            return std::unexpected(end_of_file_text());
        }
        buffer = buffer.subspan(*count);
    }
    return {};
}

std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path) {
    auto reader = FileReader::open(path);
    if (!reader) {
        return std::unexpected(reader.error());
    }
    std::string text;
    std::array<std::uint8_t, 16384> block{};
    for (;;) {
        auto count = reader->read(block);
        if (!count) {
            return std::unexpected(count.error());
        }
        if (*count == 0) {
            return text;
        }
        text.append(reinterpret_cast<const char*>(block.data()), *count);
    }
}

}  // namespace vexa::platform

#include "platform/file_reader.h"

namespace vexa::platform {

FileReader::FileReader(FileReader&& other) noexcept : handle_(other.handle_) {
    other.handle_ = CLOSED;
}

FileReader& FileReader::operator=(FileReader&& other) noexcept {
    if (this != &other) {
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
    while (!buffer.empty()) {
        auto count = read(buffer);
        if (!count) {
            return std::unexpected(count.error());
        }
        if (*count == 0) {
            return std::unexpected(end_of_file_text());
        }
        buffer = buffer.subspan(*count);
    }
    return {};
}

}  // namespace vexa::platform

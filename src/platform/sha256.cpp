#include "platform/sha256.h"

#include <array>

#include "platform/file_reader.h"

namespace vexa::platform {

std::expected<std::string, std::string> sha256_file_hex(const std::filesystem::path& path) {
    auto file = FileReader::open(path);
    if (!file) {
        return std::unexpected(file.error());
    }
    Sha256 digest;
    std::array<std::uint8_t, 8192> block{};
    for (;;) {
        auto count = file->read(block);
        if (!count) {
            return std::unexpected(count.error());
        }
        if (*count == 0) {
            return digest.finish_hex();
        }
        digest.update(std::span(block.data(), *count));
    }
}

}  // namespace vexa::platform

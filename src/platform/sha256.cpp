/*
 * Hashes a file in 65536-byte blocks. Each block read through FileReader goes to Sha256::update,
 * and the running total goes to progress. A zero-byte read ends the loop with the hex digest.
 */
#include "platform/sha256.h"

#include <vector>

#include "platform/file_reader.h"

namespace vexa::platform {

std::expected<std::string, std::string> sha256_file_hex(
    const std::filesystem::path& path, const std::function<void(std::uint64_t read)>& progress) {
    auto file = FileReader::open(path);
    if (!file) {
        return std::unexpected(file.error());
    }
    Sha256 digest;
    std::vector<std::uint8_t> block(std::size_t{1} << 16);
    std::uint64_t read = 0;
    for (;;) {
        auto count = file->read(block);
        // A failed read abandons the partial digest.
        if (!count) {
            return std::unexpected(count.error());
        }
        if (*count == 0) {
            return digest.finish_hex();
        }
        digest.update(std::span(block.data(), *count));
        read += *count;
        if (progress) {
            progress(read);
        }
    }
}

}  // namespace vexa::platform

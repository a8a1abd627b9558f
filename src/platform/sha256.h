#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace vexa::platform {

// Incremental SHA-256 (OpenSSL EVP on POSIX, BCrypt on Windows).
class Sha256 {
  public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::span<const std::uint8_t> bytes);
    // The digest as 64 lowercase hexadecimal digits. Call once.
    std::string finish_hex();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// Digest of a whole file, read through FileReader in blocks of 64 KiB. progress, when
// given, is called with the number of bytes read so far after each block.
// Error: the system error text of the open or read that failed.
std::expected<std::string, std::string> sha256_file_hex(
    const std::filesystem::path& path,
    const std::function<void(std::uint64_t read)>& progress = {});

}  // namespace vexa::platform

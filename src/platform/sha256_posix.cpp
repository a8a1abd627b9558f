#include "platform/sha256.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>

#include "platform/os_error.h"
#include "platform/text.h"

namespace vexa::platform {
namespace {

constexpr std::size_t BLOCK_SIZE = 8192;

}  // namespace

struct Sha256::State {
    EVP_MD_CTX* context = nullptr;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    state_->context = EVP_MD_CTX_new();
    // Only an exhausted heap makes these fail; there is no digest without them.
    if (state_->context == nullptr ||
        EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr) != 1) {
        std::abort();
    }
}

Sha256::~Sha256() {
    EVP_MD_CTX_free(state_->context);
}

void Sha256::update(std::span<const std::uint8_t> bytes) {
    if (!bytes.empty()) {
        EVP_DigestUpdate(state_->context, bytes.data(), bytes.size());
    }
}

std::string Sha256::finish_hex() {
    std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(state_->context, digest.data(), &length);
    return lower_hex(std::span(digest.data(), length));
}

std::expected<std::string, std::string> sha256_file_hex(const std::filesystem::path& path) {
    int fd = -1;
    do {
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return std::unexpected(last_os_error());
    }
    Sha256 digest;
    std::array<std::uint8_t, BLOCK_SIZE> block{};
    for (;;) {
        const ssize_t count = read(fd, block.data(), block.size());
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            const std::string error = last_os_error();
            close(fd);
            return std::unexpected(error);
        }
        if (count == 0) {
            break;
        }
        digest.update(std::span(block.data(), static_cast<std::size_t>(count)));
    }
    close(fd);
    return digest.finish_hex();
}

}  // namespace vexa::platform

/*
 * Sha256 on OpenSSL EVP. State holds the context, which the constructor creates and initialises
 * for SHA-256, update feeds, finish_hex finalises once and the destructor frees.
 */
#include "platform/sha256.h"

#include <openssl/evp.h>

#include <array>
#include <cstdlib>

#include "platform/text.h"

namespace vexa::platform {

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
    // EVP_DigestFinal_ex sets length to the digest size, 32 for SHA-256, so 64 hex digits come
    // back.
    unsigned int length = 0;
    EVP_DigestFinal_ex(state_->context, digest.data(), &length);
    return lower_hex(std::span(digest.data(), length));
}

}  // namespace vexa::platform

#include "platform/sha256.h"

#include <windows.h>
// windows.h first: bcrypt.h depends on it.
#include <bcrypt.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

#include "platform/text.h"

namespace vexa::platform {
namespace {

constexpr std::size_t DIGEST_SIZE = 32;

bool succeeded(NTSTATUS status) {
    return status >= 0;
}

}  // namespace

struct Sha256::State {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    // Only an exhausted heap makes these fail; there is no digest without them.
    if (!succeeded(
            BCryptOpenAlgorithmProvider(&state_->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) ||
        !succeeded(BCryptCreateHash(state_->algorithm, &state_->hash, nullptr, 0, nullptr, 0, 0))) {
        std::abort();
    }
}

Sha256::~Sha256() {
    if (state_->hash != nullptr) {
        BCryptDestroyHash(state_->hash);
    }
    if (state_->algorithm != nullptr) {
        BCryptCloseAlgorithmProvider(state_->algorithm, 0);
    }
}

void Sha256::update(std::span<const std::uint8_t> bytes) {
    // BCryptHashData takes a 32-bit length: feed very large spans in pieces.
    while (!bytes.empty()) {
        const std::size_t piece = std::min<std::size_t>(bytes.size(), 1U << 30);
        BCryptHashData(state_->hash, const_cast<PUCHAR>(bytes.data()), static_cast<ULONG>(piece),
                       0);
        bytes = bytes.subspan(piece);
    }
}

std::string Sha256::finish_hex() {
    std::array<std::uint8_t, DIGEST_SIZE> digest{};
    BCryptFinishHash(state_->hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
    return lower_hex(digest);
}

}  // namespace vexa::platform

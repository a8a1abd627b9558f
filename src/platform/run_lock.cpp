// The portable half of RunLock: ownership moves, the destructor releases.

#include "platform/run_lock.h"

#include <utility>

namespace vexa::platform {

RunLock::RunLock(RunLock&& other) noexcept : handle_(std::exchange(other.handle_, NONE)) {}

RunLock& RunLock::operator=(RunLock&& other) noexcept {
    if (this != &other) {
        release();
        handle_ = std::exchange(other.handle_, NONE);
    }
    return *this;
}

RunLock::~RunLock() {
    release();
}

}  // namespace vexa::platform

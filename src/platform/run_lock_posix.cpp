#include "platform/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/os_error.h"

namespace vexa::platform {
namespace {

// flock, repeated when a signal interrupts it.
int lock_file_descriptor(int fd, int operation) {
    int rc = 0;
    do {
        rc = flock(fd, operation);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

}  // namespace

void RunLock::release() noexcept {
    if (handle_ != NONE) {
        // Closing the only descriptor of the open file releases the flock.
        ::close(static_cast<int>(handle_));
        handle_ = NONE;
    }
}

std::expected<RunLock, std::string> RunLock::acquire(std::string_view /*name*/,
                                                     const std::filesystem::path& lock_file,
                                                     const std::function<void()>& on_wait) {
    std::error_code ec;
    std::filesystem::create_directories(lock_file.parent_path(), ec);
    if (ec) {
        return std::unexpected(error_code_text(ec));
    }
    int fd = -1;
    do {
        // Close-on-exec: a started client must not carry the lock away with it.
        fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return std::unexpected(last_os_error());
    }
    RunLock lock(fd);
    if (lock_file_descriptor(fd, LOCK_EX | LOCK_NB) == 0) {
        return lock;
    }
    if (errno != EWOULDBLOCK) {
        return std::unexpected(last_os_error());
    }
    if (on_wait) {
        on_wait();
    }
    if (lock_file_descriptor(fd, LOCK_EX) != 0) {
        return std::unexpected(last_os_error());
    }
    return lock;
}

}  // namespace vexa::platform

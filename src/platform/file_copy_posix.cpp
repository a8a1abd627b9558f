/*
 * Copies a regular file on POSIX through descriptors opened relative to the folder posix::reach
 * gives, so long paths work. copy_file_replacing first opens the source and checks that it is a
 * regular file. It then creates or truncates the target with the source's mode and streams the
 * bytes through copy_bytes, reporting progress along the way. Finally it sets the mode again and
 * closes the target explicitly, so a failure from close is still reported.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "platform/file_copy.h"
#include "platform/os_error.h"
#include "platform/path_walk_posix.h"

namespace vexa::platform {
namespace {

namespace fs = std::filesystem;
using posix::Fd;

// Opens path, of any length, with flags.
std::expected<Fd, int> open_path(const fs::path& path, int flags, mode_t mode = 0) {
    // An error from reach is passed on as its errno-style code. errno is read straight after the
    // failed open, before anything can change it.
    auto at = posix::reach(path);
    if (!at) {
        return std::unexpected(at.error());
    }
    Fd fd(posix::open_at(at->dir(), at->name.c_str(), flags, mode));
    if (!fd) {
        return std::unexpected(errno);
    }
    return fd;
}

std::expected<void, int> copy_bytes(int from, int to,
                                    const std::function<void(std::uint64_t)>& progress) {
    // The copy uses 64 KiB blocks. progress is called once per block with the running total, for
    // example 65536, then 131072, then the final size.
    std::array<char, 65536> block{};
    std::uint64_t copied = 0;
    for (;;) {
        const ssize_t count = ::read(from, block.data(), block.size());
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(errno);
        }
        if (count == 0) {
            return {};
        }
        // write may accept fewer bytes than asked, so this loop resumes from done until the whole
        // block is written. EINTR retries the same write.
        for (ssize_t done = 0; done < count;) {
            const ssize_t written =
                ::write(to, block.data() + done, static_cast<std::size_t>(count - done));
            if (written < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return std::unexpected(errno);
            }
            done += written;
        }
        copied += static_cast<std::uint64_t>(count);
        if (progress) {
            progress(copied);
        }
    }
}

}  // namespace

std::expected<void, std::string> copy_file_replacing(
    const fs::path& source, const fs::path& target,
    const std::function<void(std::uint64_t copied)>& progress) {
    const auto fail = [](int code) { return std::unexpected(os_error_text(code)); };
    auto from = open_path(source, O_RDONLY | O_CLOEXEC);
    if (!from) {
        return fail(from.error());
    }
    struct stat info {};
    if (::fstat(from->get(), &info) != 0) {
        return fail(errno);
    }
    if (!S_ISREG(info.st_mode)) {
        // A folder gives EISDIR, and any other non-regular file, such as a device or a pipe, gives
        // EINVAL.
        return fail(S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
    }
    // The 07777 mask keeps the set-id and sticky bits along with the permission bits.
    const mode_t mode = info.st_mode & 07777;
    auto to = open_path(target, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (!to) {
        return fail(to.error());
    }
    if (auto copied = copy_bytes(from->get(), to->get(), progress); !copied) {
        return fail(copied.error());
    }
    // The permission bits as the source has them, whatever the umask or an older file.
    if (::fchmod(to->get(), mode) != 0) {
        return fail(errno);
    }
    // EINTR from close is not treated as a failure.
    if (::close(to->release()) != 0 && errno != EINTR) {
        return fail(errno);
    }
    return {};
}

}  // namespace vexa::platform

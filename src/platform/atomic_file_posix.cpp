#include "platform/atomic_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os_error.h"
#include "platform/path_walk_posix.h"

namespace vexa::platform {
namespace {

namespace fs = std::filesystem;

std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t count = write(fd, bytes.data(), bytes.size());
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(last_os_error());
        }
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
    return {};
}

// The rename itself is durable only once the folder's entry is on disk. The new
// contents are already in place for every reader, so a failure here is not reported.
void sync_folder(const fs::path& folder) {
    auto at = posix::reach(folder.empty() ? fs::path(".") : folder);
    if (!at) {
        return;
    }
    const posix::Fd fd(
        posix::open_at(at->dir(), at->name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) {
        fsync(fd.get());
    }
}

}  // namespace

fs::path atomic_temporary_path(const fs::path& path) {
    // One name per process: two launchers saving at the same moment never write into
    // each other's temporary file.
    fs::path temporary = path;
    temporary += ".";
    temporary += std::to_string(getpid());
    temporary += ".tmp";
    return temporary;
}

std::expected<void, std::string> write_file_atomically(const fs::path& path,
                                                       std::string_view bytes) {
    // Both names are reached folder by folder, so a path of any length works.
    const fs::path temporary = atomic_temporary_path(path);
    auto at = posix::reach(path);
    auto temporary_at = posix::reach(temporary);
    if (!at || !temporary_at) {
        return std::unexpected(os_error_text(!at ? at.error() : temporary_at.error()));
    }
    const int fd = posix::open_at(temporary_at->dir(), temporary_at->name.c_str(),
                                  O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        return std::unexpected(last_os_error());
    }
    auto written = write_all(fd, bytes);
    if (written && fsync(fd) != 0) {
        written = std::unexpected(last_os_error());
    }
    if (close(fd) != 0 && written) {
        written = std::unexpected(last_os_error());
    }
    if (written && renameat(temporary_at->dir(), temporary_at->name.c_str(), at->dir(),
                            at->name.c_str()) != 0) {
        written = std::unexpected(last_os_error());
    }
    if (!written) {
        unlinkat(temporary_at->dir(), temporary_at->name.c_str(), 0);
        return written;
    }
    sync_folder(path.parent_path());
    return {};
}

}  // namespace vexa::platform

/*
 * POSIX side of FileWriter: the handle field holds a file descriptor, opened relative to the
 * folder posix::reach arrives at, written in full, flushed with fsync and closed once.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_writer.h"
#include "platform/os_error.h"
#include "platform/path_walk_posix.h"

namespace vexa::platform {

std::expected<FileWriter, std::string> FileWriter::create(const std::filesystem::path& path) {
    // A long path is reached folder by folder; the file is opened in the last one.
    auto at = posix::reach(path);
    if (!at) {
        return std::unexpected(os_error_text(at.error()));
    }
    // 0666 is narrowed by the process umask; O_CLOEXEC keeps the descriptor out of programs
    // started with exec.
    const int fd =
        posix::open_at(at->dir(), at->name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        return std::unexpected(last_os_error());
    }
    return FileWriter(fd);
}

std::expected<void, std::string> FileWriter::write(std::span<const std::uint8_t> bytes) {
    if (handle_ == CLOSED) {
        return std::unexpected(os_error_text(EBADF));
    }
    const int fd = static_cast<int>(handle_);
    // A short write leaves the rest of the span: writing 10 bytes of which 4 go through continues
    // with the last 6.
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            // An interrupted call wrote nothing, so it is simply tried again.
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(last_os_error());
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return {};
}

std::expected<void, std::string> FileWriter::sync() {
    if (handle_ == CLOSED) {
        return std::unexpected(os_error_text(EBADF));
    }
    if (::fsync(static_cast<int>(handle_)) != 0) {
        return std::unexpected(last_os_error());
    }
    return {};
}

std::expected<void, std::string> FileWriter::close() {
    if (handle_ == CLOSED) {
        return {};
    }
    const int fd = static_cast<int>(handle_);
    // Marked closed before the call, so a failing close is never tried a second time by the
    // destructor.
    handle_ = CLOSED;
    // The descriptor is released even when close reports an error; never retry it.
    if (::close(fd) != 0 && errno != EINTR) {
        return std::unexpected(last_os_error());
    }
    return {};
}

}  // namespace vexa::platform

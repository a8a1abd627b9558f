/*
 * POSIX implementation of FileReader, with the raw descriptor stored in handle_. open reaches the
 * path folder by folder and opens it read-only and close-on-exec. read, seek and size each return
 * EBADF text on a closed reader and otherwise turn errno into the system text.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_reader.h"
#include "platform/os_error.h"
#include "platform/path_walk_posix.h"

namespace vexa::platform {

std::expected<FileReader, std::string> FileReader::open(const std::filesystem::path& path) {
    // A long path is reached folder by folder; the file is opened in the last one.
    auto at = posix::reach(path);
    if (!at) {
        return std::unexpected(os_error_text(at.error()));
    }
    const int fd = posix::open_at(at->dir(), at->name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::unexpected(last_os_error());
    }
    return FileReader(fd);
}

void FileReader::close() noexcept {
    if (handle_ != CLOSED) {
        ::close(static_cast<int>(handle_));
        handle_ = CLOSED;
    }
}

std::expected<std::size_t, std::string> FileReader::read(std::span<std::uint8_t> buffer) {
    if (handle_ == CLOSED) {
        return std::unexpected(os_error_text(EBADF));
    }
    for (;;) {
        // A short count is returned as it is, and callers such as read_exact_at loop for the rest.
        // EINTR repeats the call; any other error ends it.
        const ssize_t count = ::read(static_cast<int>(handle_), buffer.data(), buffer.size());
        if (count >= 0) {
            return static_cast<std::size_t>(count);
        }
        if (errno != EINTR) {
            return std::unexpected(last_os_error());
        }
    }
}

std::string FileReader::end_of_file_text() {
    // read reports the end of the file as 0, not as an error, so ENODATA only supplies a system
    // text for read_exact_at's short file.
    return os_error_text(ENODATA);
}

std::expected<std::uint64_t, std::string> FileReader::seek(std::int64_t offset, Origin origin) {
    if (handle_ == CLOSED) {
        return std::unexpected(os_error_text(EBADF));
    }
    // Start maps to SEEK_SET, End to SEEK_END, and Current to SEEK_CUR.
    const int whence = origin == Origin::Start ? SEEK_SET
                       : origin == Origin::End ? SEEK_END
                                               : SEEK_CUR;
    const off_t position = ::lseek(static_cast<int>(handle_), static_cast<off_t>(offset), whence);
    // lseek returns -1 on failure, for example when the resulting position would be negative.
    if (position < 0) {
        return std::unexpected(last_os_error());
    }
    return static_cast<std::uint64_t>(position);
}

std::expected<std::uint64_t, std::string> FileReader::size() {
    if (handle_ == CLOSED) {
        return std::unexpected(os_error_text(EBADF));
    }
    struct stat info {};
    if (::fstat(static_cast<int>(handle_), &info) != 0) {
        return std::unexpected(last_os_error());
    }
    // st_size is the file's length in bytes, whatever the current position.
    return static_cast<std::uint64_t>(info.st_size);
}

}  // namespace vexa::platform

#include "platform/path_walk_posix.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace vexa::platform::posix {
namespace {

#ifdef O_PATH
constexpr int FOLDER_FLAGS = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int FOLDER_FLAGS = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// The longest text one system call takes as a path, its terminating NUL not counted.
constexpr std::size_t LONGEST = PATH_MAX - 1;

}  // namespace

Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

Fd::~Fd() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

int Fd::release() {
    return std::exchange(fd_, -1);
}

int PathAt::dir() const {
    return folder ? folder.get() : AT_FDCWD;
}

int open_at(int dir, const char* name, int flags, unsigned mode) {
    int fd = -1;
    do {
        fd = ::openat(dir, name, flags, static_cast<mode_t>(mode));
    } while (fd < 0 && errno == EINTR);
    return fd;
}

std::expected<PathAt, int> reach(const std::filesystem::path& path) {
    const std::string& text = path.native();
    PathAt at;
    std::size_t start = 0;
    while (text.size() - start > LONGEST) {
        // The longest run of whole names that one call takes; a single name longer than
        // that cannot be reached by any call.
        const std::size_t cut = text.rfind('/', start + LONGEST);
        if (cut == std::string::npos || cut < start) {
            return std::unexpected(ENAMETOOLONG);
        }
        // "/" alone when the path starts at the root.
        const std::string step =
            cut == start ? text.substr(start, 1) : text.substr(start, cut - start);
        Fd next(open_at(at.dir(), step.c_str(), FOLDER_FLAGS));
        if (!next) {
            return std::unexpected(errno);
        }
        at.folder = std::move(next);
        start = cut + 1;
        while (start < text.size() && text[start] == '/') {
            ++start;
        }
    }
    at.name = start < text.size() ? text.substr(start) : std::string(".");
    return at;
}

std::expected<Fd, int> open_folder(const std::filesystem::path& path) {
    auto at = reach(path);
    if (!at) {
        return std::unexpected(at.error());
    }
    Fd folder(open_at(at->dir(), at->name.c_str(), FOLDER_FLAGS));
    if (!folder) {
        return std::unexpected(errno);
    }
    return folder;
}

}  // namespace vexa::platform::posix

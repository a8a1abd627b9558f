#pragma once

// Reaching a path of any length on POSIX without changing the working folder. The
// system refuses a path of PATH_MAX bytes or more in one call (ENAMETOOLONG), so a long
// path is reached in steps: folders opened one after the other with openat, each step
// a relative path shorter than PATH_MAX, and the last step left to a *at call
// (unlinkat, mkdirat, openat, renameat, fstatat, readlinkat, symlinkat) on the folder
// reached. Only for the platform's own POSIX files.

#include <expected>
#include <filesystem>
#include <string>

namespace vexa::platform::posix {

// An open file descriptor, closed when the object goes.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd();

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release();

  private:
    int fd_ = -1;
};

// A place as a folder and a path relative to it that one system call takes.
struct PathAt {
    Fd folder;         // none: the path is taken as given (absolute or from the working folder)
    std::string name;  // shorter than PATH_MAX

    int dir() const;
};

// Opens the folders on the way to path in steps until the rest is short enough for one
// call; a short path comes back as it is. Links on the way are followed, as the system
// follows them in a path; the last part is left to the caller. Error: the errno value.
std::expected<PathAt, int> reach(const std::filesystem::path& path);

// Opens the folder at path, of any length, for the *at calls (O_PATH where the system
// has it: search permission suffices). Links on the way and at path are followed.
// Error: the errno value.
std::expected<Fd, int> open_folder(const std::filesystem::path& path);

// open/openat with EINTR repeated.
int open_at(int dir, const char* name, int flags, unsigned mode = 0);

}  // namespace vexa::platform::posix

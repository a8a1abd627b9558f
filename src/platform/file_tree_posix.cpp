#include "platform/file_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/os_error.h"
#include "platform/path_walk_posix.h"

// Every operation reaches its path through posix::reach, so that a path longer than
// PATH_MAX works as a short one does, and the working folder is never changed.

namespace vexa::platform {
namespace {

namespace fs = std::filesystem;
using posix::Fd;
using posix::open_at;

std::unexpected<std::string> failure(int code) {
    return std::unexpected(os_error_text(code));
}

std::unexpected<std::string> last_failure() {
    return std::unexpected(last_os_error());
}

// The names in the open folder fd, "." and ".." left out; fd itself stays open.
std::expected<std::vector<std::string>, int> folder_names(int fd) {
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        return std::unexpected(errno);
    }
    DIR* folder = ::fdopendir(copy);
    if (folder == nullptr) {
        const int code = errno;
        ::close(copy);
        return std::unexpected(code);
    }
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(folder);
        if (entry == nullptr) {
            break;
        }
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    const int code = errno;
    ::closedir(folder);
    if (code != 0) {
        return std::unexpected(code);
    }
    return names;
}

// Makes the folder name in dir readable, writable and searchable for its owner, so that
// a tree unpacked with restrictive folder modes can still be emptied.
std::expected<void, int> open_up(int dir, const char* name, mode_t mode) {
    constexpr mode_t OWNER_ALL = S_IRWXU;
    if ((mode & OWNER_ALL) != OWNER_ALL &&
        ::fchmodat(dir, name, (mode & 07777) | OWNER_ALL, 0) != 0) {
        return std::unexpected(errno);
    }
    return {};
}

std::expected<Fd, int> open_real_folder(int dir, const char* name) {
    Fd fd(open_at(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        return std::unexpected(errno);
    }
    return fd;
}

// Removes the real folder top.name (not a link) in top.dir() and everything below it.
// The walk holds one folder open at a time, whatever the depth: it goes down by name
// (O_NOFOLLOW, so a link is never entered) and back up through "..", and keeps only the
// names still to visit on each level.
std::expected<void, int> remove_folder(const posix::PathAt& top, mode_t mode) {
    struct Level {
        std::string name;  // in the folder above
        std::vector<std::string> pending;
    };
    if (auto opened = open_up(top.dir(), top.name.c_str(), mode); !opened) {
        return opened;
    }
    auto current = open_real_folder(top.dir(), top.name.c_str());
    if (!current) {
        return std::unexpected(current.error());
    }
    auto names = folder_names(current->get());
    if (!names) {
        return std::unexpected(names.error());
    }
    std::vector<Level> levels;
    levels.push_back({top.name, std::move(*names)});
    Fd folder = std::move(*current);
    while (!levels.empty()) {
        Level& level = levels.back();
        if (!level.pending.empty()) {
            const std::string child = std::move(level.pending.back());
            level.pending.pop_back();
            struct stat info {};
            if (::fstatat(folder.get(), child.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT) {
                    continue;
                }
                return std::unexpected(errno);
            }
            if (!S_ISDIR(info.st_mode)) {
                if (::unlinkat(folder.get(), child.c_str(), 0) != 0 && errno != ENOENT) {
                    return std::unexpected(errno);
                }
                continue;
            }
            if (auto opened = open_up(folder.get(), child.c_str(), info.st_mode); !opened) {
                return opened;
            }
            auto below = open_real_folder(folder.get(), child.c_str());
            if (!below) {
                return std::unexpected(below.error());
            }
            auto below_names = folder_names(below->get());
            if (!below_names) {
                return std::unexpected(below_names.error());
            }
            folder = std::move(*below);
            levels.push_back({child, std::move(*below_names)});
            continue;
        }
        // Empty now: back to the folder above, which removes it.
        const std::string name = std::move(level.name);
        levels.pop_back();
        if (levels.empty()) {
            folder = Fd();
            if (::unlinkat(top.dir(), top.name.c_str(), AT_REMOVEDIR) != 0) {
                return std::unexpected(errno);
            }
            break;
        }
        Fd above(open_at(folder.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!above) {
            return std::unexpected(errno);
        }
        folder = std::move(above);
        if (::unlinkat(folder.get(), name.c_str(), AT_REMOVEDIR) != 0) {
            return std::unexpected(errno);
        }
    }
    return {};
}

// The place of path and what lies there, a link itself not followed; nothing when there
// is nothing at path.
struct Found {
    posix::PathAt at;
    struct stat info {};
};

std::expected<std::optional<Found>, std::string> look_at(const fs::path& path) {
    Found found;
    auto at = posix::reach(path);
    if (!at) {
        return at.error() == ENOENT ? std::expected<std::optional<Found>, std::string>()
                                    : failure(at.error());
    }
    found.at = std::move(*at);
    if (::fstatat(found.at.dir(), found.at.name.c_str(), &found.info, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? std::expected<std::optional<Found>, std::string>()
                               : last_failure();
    }
    return found;
}

}  // namespace

std::expected<void, std::string> remove_tree(const fs::path& path) {
    auto found = look_at(path);
    if (!found || !*found) {
        return found ? std::expected<void, std::string>() : std::unexpected(found.error());
    }
    Found& place = **found;
    if (S_ISLNK(place.info.st_mode)) {
        if (::unlinkat(place.at.dir(), place.at.name.c_str(), 0) != 0 && errno != ENOENT) {
            return last_failure();
        }
        return {};
    }
    if (!S_ISDIR(place.info.st_mode)) {
        return failure(ENOTDIR);
    }
    if (auto removed = remove_folder(place.at, place.info.st_mode); !removed) {
        return failure(removed.error());
    }
    return {};
}

std::expected<EntryKind, std::string> entry_kind(const fs::path& path) {
    const auto found = look_at(path);
    if (!found) {
        return std::unexpected(found.error());
    }
    if (!*found) {
        return EntryKind::Missing;
    }
    const mode_t mode = (*found)->info.st_mode;
    if (S_ISLNK(mode)) {
        return EntryKind::Link;
    }
    return S_ISDIR(mode) ? EntryKind::Folder : EntryKind::Other;
}

std::expected<std::vector<fs::path>, std::string> folder_entries(const fs::path& folder) {
    auto at = posix::reach(folder);
    if (!at) {
        return failure(at.error());
    }
    const Fd opened(open_at(at->dir(), at->name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!opened) {
        return last_failure();
    }
    auto names = folder_names(opened.get());
    if (!names) {
        return failure(names.error());
    }
    return std::vector<fs::path>(names->begin(), names->end());
}

std::string not_a_folder_text() {
    return os_error_text(ENOTDIR);
}

std::expected<void, std::string> rename_entry(const fs::path& from, const fs::path& to) {
    auto from_at = posix::reach(from);
    if (!from_at) {
        return failure(from_at.error());
    }
    auto to_at = posix::reach(to);
    if (!to_at) {
        return failure(to_at.error());
    }
    if (::renameat(from_at->dir(), from_at->name.c_str(), to_at->dir(), to_at->name.c_str()) != 0) {
        return last_failure();
    }
    return {};
}

std::expected<void, std::string> remove_link(const fs::path& path) {
    auto found = look_at(path);
    if (!found || !*found) {
        return found ? std::expected<void, std::string>() : std::unexpected(found.error());
    }
    const Found& place = **found;
    if (S_ISLNK(place.info.st_mode) && ::unlinkat(place.at.dir(), place.at.name.c_str(), 0) != 0 &&
        errno != ENOENT) {
        return last_failure();
    }
    return {};
}

std::expected<void, std::string> create_folders(const fs::path& path) {
    // Name by name from the root (or the working folder), each one opened without
    // following a link; a missing one is made.
#ifdef O_PATH
    constexpr int FLAGS = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#else
    constexpr int FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#endif
    Fd folder;
    const auto dir = [&] { return folder ? folder.get() : AT_FDCWD; };
    if (path.has_root_directory()) {
        folder = Fd(open_at(AT_FDCWD, "/", FLAGS));
        if (!folder) {
            return last_failure();
        }
    }
    for (const fs::path& part : path.relative_path()) {
        const std::string& name = part.native();
        if (name.empty() || name == ".") {
            continue;
        }
        Fd next(open_at(dir(), name.c_str(), FLAGS));
        if (!next && errno == ENOENT) {
            // Made here, or by someone else in the meantime: either way a folder now.
            if (::mkdirat(dir(), name.c_str(), 0777) != 0 && errno != EEXIST) {
                return last_failure();
            }
            next = Fd(open_at(dir(), name.c_str(), FLAGS));
        }
        if (!next) {
            // A link opened with O_NOFOLLOW is refused as ELOOP, or as ENOTDIR with O_PATH.
            return failure(errno == ELOOP ? ENOTDIR : errno);
        }
        folder = std::move(next);
    }
    return {};
}

std::expected<void, std::string> remove_file(const fs::path& path) {
    auto at = posix::reach(path);
    if (!at) {
        return at.error() == ENOENT ? std::expected<void, std::string>() : failure(at.error());
    }
    if (::unlinkat(at->dir(), at->name.c_str(), 0) != 0 && errno != ENOENT) {
        return last_failure();
    }
    return {};
}

}  // namespace vexa::platform

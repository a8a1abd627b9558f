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

std::expected<void, std::string> move_into_place(const fs::path& temporary, const fs::path& path) {
    // Both names are reached folder by folder, so a path of any length works.
    auto at = posix::reach(path);
    auto temporary_at = posix::reach(temporary);
    if (!at || !temporary_at) {
        return std::unexpected(os_error_text(!at ? at.error() : temporary_at.error()));
    }
    if (renameat(temporary_at->dir(), temporary_at->name.c_str(), at->dir(), at->name.c_str()) !=
        0) {
        return std::unexpected(last_os_error());
    }
    sync_folder(path.parent_path());
    return {};
}

}  // namespace vexa::platform

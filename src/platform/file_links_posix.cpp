/*
 * POSIX link creation on paths reached through posix::reach, so a link's name may lie deeper than
 * PATH_MAX allows. The symbolic link's text is stored exactly as given.
 */
#include <fcntl.h>
#include <unistd.h>

#include "platform/file_links.h"
#include "platform/os_error.h"
#include "platform/path_walk_posix.h"

namespace vexa::platform {

namespace fs = std::filesystem;

std::expected<void, std::string> create_symlink(const fs::path& destination, const fs::path& link) {
    auto at = posix::reach(link);
    if (!at) {
        return std::unexpected(os_error_text(at.error()));
    }
    // destination is written as the link's text without being reached or checked, so it may name
    // nothing.
    if (::symlinkat(destination.c_str(), at->dir(), at->name.c_str()) != 0) {
        return std::unexpected(last_os_error());
    }
    return {};
}

std::expected<void, std::string> create_hard_link(const fs::path& existing, const fs::path& link) {
    // Both ends are reached separately, so either one may be a long path.
    auto from = posix::reach(existing);
    if (!from) {
        return std::unexpected(os_error_text(from.error()));
    }
    auto at = posix::reach(link);
    if (!at) {
        return std::unexpected(os_error_text(at.error()));
    }
    // A link at existing is linked itself, as link(2) does on Linux.
    if (::linkat(from->dir(), from->name.c_str(), at->dir(), at->name.c_str(), 0) != 0) {
        return std::unexpected(last_os_error());
    }
    return {};
}

}  // namespace vexa::platform

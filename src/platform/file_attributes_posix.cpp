/*
 * These are the POSIX versions of the attribute calls. One reads the umask without changing it.
 * The others set permission bits or a modification time on a path reached through posix::reach, so
 * each system call works on a folder and a name within it rather than on a full path.
 * apply_entry_mode is simply apply_unix_permissions here.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "platform/file_attributes.h"
#include "platform/os_error.h"
#include "platform/path_walk_posix.h"

namespace vexa::platform {

std::uint32_t file_creation_mask() {
    // Linux reports the mask in /proc/self/status ("Umask:\t0022"). Reading it there
    // avoids umask(0)/umask(old), which would briefly change the mask for every thread.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("Umask:")) {
            try {
                // The value after "Umask:" is octal and stoul skips the leading tab, so "\t0022"
                // gives 022 (18). A malformed value throws, which ends the search.
                return static_cast<std::uint32_t>(std::stoul(line.substr(6), nullptr, 8)) & 0777;
            } catch (const std::exception&) {
                break;
            }
        }
    }
    // When the file or the Umask line is missing or unreadable, 022 is taken as the mask.
    return 022;
}

std::expected<void, std::string> apply_unix_permissions(const std::filesystem::path& path,
                                                        std::uint32_t mode, std::uint32_t mask) {
    auto at = posix::reach(path);
    if (!at) {
        return std::unexpected(os_error_text(at.error()));
    }
    // For example, mode 0100755 with mask 022 gives 0755, and mode 0666 with mask 027 gives 0640.
    // Flags 0 means a link at the name is followed.
    if (::fchmodat(at->dir(), at->name.c_str(), static_cast<mode_t>(mode & 0777 & ~mask), 0) != 0) {
        return std::unexpected(last_os_error());
    }
    return {};
}

std::expected<void, std::string> apply_entry_mode(const std::filesystem::path& path,
                                                  std::uint32_t mode, std::uint32_t mask) {
    return apply_unix_permissions(path, mode, mask);
}

std::expected<void, std::string> set_modification_time(const std::filesystem::path& path,
                                                       std::int64_t seconds,
                                                       std::uint32_t nanoseconds) {
    auto at = posix::reach(path);
    if (!at) {
        return std::unexpected(os_error_text(at.error()));
    }
    timespec times[2] = {};
    // UTIME_OMIT leaves the access time as it is, so only times[1], the modification time, is set.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(seconds);
    times[1].tv_nsec = static_cast<long>(nanoseconds);
    // AT_SYMLINK_NOFOLLOW stamps a link itself rather than its destination.
    if (::utimensat(at->dir(), at->name.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::unexpected(last_os_error());
    }
    return {};
}

}  // namespace vexa::platform

#include <sys/stat.h>

#include <fstream>
#include <string>

#include "platform/file_attributes.h"
#include "platform/os_error.h"

namespace vexa::platform {

std::uint32_t file_creation_mask() {
    // Linux reports the mask in /proc/self/status ("Umask:\t0022"). Reading it there
    // avoids umask(0)/umask(old), which would briefly change the mask for every thread.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("Umask:")) {
            try {
                return static_cast<std::uint32_t>(std::stoul(line.substr(6), nullptr, 8)) & 0777;
            } catch (const std::exception&) {
                break;
            }
        }
    }
    return 022;
}

std::expected<void, std::string> apply_unix_permissions(const std::filesystem::path& path,
                                                        std::uint32_t mode, std::uint32_t mask) {
    if (::chmod(path.c_str(), static_cast<mode_t>(mode & 0777 & ~mask)) != 0) {
        return std::unexpected(last_os_error());
    }
    return {};
}

}  // namespace vexa::platform

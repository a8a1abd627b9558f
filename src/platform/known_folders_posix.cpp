#include "platform/known_folders.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/os_error.h"

namespace vexa::platform {
namespace {

namespace fs = std::filesystem;

// An environment variable that names an absolute folder; unset, empty or relative
// values do not count (the XDG base directory rules).
std::optional<fs::path> absolute_from_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value != '/') {
        return std::nullopt;
    }
    return fs::path(value);
}

// $XDG_* when it names an absolute folder, else $HOME joined with the fallback.
std::optional<fs::path> xdg_folder(const char* variable, std::string_view fallback) {
    if (auto folder = absolute_from_env(variable)) {
        return folder;
    }
    if (auto home = absolute_from_env("HOME")) {
        return *home / fs::path(fallback);
    }
    return std::nullopt;
}

}  // namespace

std::optional<fs::path> known_folder(KnownFolder folder) {
    switch (folder) {
        case KnownFolder::Profile:
            return absolute_from_env("HOME");
        case KnownFolder::LocalAppData:
            return xdg_folder("XDG_DATA_HOME", ".local/share");
        case KnownFolder::RoamingAppData:
            return xdg_folder("XDG_CONFIG_HOME", ".config");
        case KnownFolder::Desktop:
            return xdg_folder("XDG_DESKTOP_DIR", "Desktop");
    }
    return std::nullopt;
}

std::expected<fs::path, std::string> current_exe_path() {
    // readlink does not say whether the name was cut short: grow until it fits.
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) {
            return std::unexpected(last_os_error());
        }
        if (static_cast<std::size_t>(length) < buffer.size()) {
            return fs::path(std::string(buffer.data(), static_cast<std::size_t>(length)));
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::expected<fs::path, std::string> final_path(const fs::path& path) {
    char* resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        return std::unexpected(last_os_error());
    }
    fs::path result(resolved);
    std::free(resolved);
    return result;
}

}  // namespace vexa::platform

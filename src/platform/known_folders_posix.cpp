#include "platform/known_folders.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/os_error.h"
#include "platform/path_walk_posix.h"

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

// realpath for a path (or a result) longer than PATH_MAX, which realpath refuses: the
// names are resolved one by one, each reached through posix::reach, links replaced by
// their text. Error: the system error text.
std::expected<fs::path, std::string> resolve_long(const fs::path& path) {
    constexpr int MOST_LINKS = 40;  // as the system allows in one path
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    if (ec) {
        return std::unexpected(error_code_text(ec));
    }
    // The names still to resolve, the next one last.
    std::vector<std::string> rest;
    const auto push_names = [&](const fs::path& names) {
        std::vector<std::string> parts;
        for (const fs::path& part : names.relative_path()) {
            parts.push_back(part.native());
        }
        rest.insert(rest.end(), parts.rbegin(), parts.rend());
    };
    push_names(absolute);
    std::string resolved;  // empty: the root
    int links = 0;
    while (!rest.empty()) {
        const std::string name = std::move(rest.back());
        rest.pop_back();
        if (name.empty() || name == ".") {
            continue;
        }
        if (name == "..") {
            resolved.erase(resolved.empty() ? 0 : resolved.rfind('/'));
            continue;
        }
        const std::string candidate = resolved + "/" + name;
        auto at = posix::reach(candidate);
        if (!at) {
            return std::unexpected(os_error_text(at.error()));
        }
        struct stat info {};
        if (::fstatat(at->dir(), at->name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            return std::unexpected(last_os_error());
        }
        if (!S_ISLNK(info.st_mode)) {
            if (!rest.empty() && !S_ISDIR(info.st_mode)) {
                return std::unexpected(os_error_text(ENOTDIR));
            }
            resolved = candidate;
            continue;
        }
        if (++links > MOST_LINKS) {
            return std::unexpected(os_error_text(ELOOP));
        }
        std::string text(static_cast<std::size_t>(info.st_size) + 1, '\0');
        const ssize_t length = ::readlinkat(at->dir(), at->name.c_str(), text.data(), text.size());
        if (length < 0) {
            return std::unexpected(last_os_error());
        }
        text.resize(static_cast<std::size_t>(length));
        if (text.starts_with('/')) {
            resolved.clear();
        }
        push_names(fs::path(text));
    }
    return fs::path(resolved.empty() ? "/" : resolved);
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
        if (errno == ENAMETOOLONG) {
            return resolve_long(path);
        }
        return std::unexpected(last_os_error());
    }
    fs::path result(resolved);
    std::free(resolved);
    return result;
}

}  // namespace vexa::platform

/*
 * Turns any Win32 path into the absolute "\\?\" form and back. long_path makes a relative path
 * absolute through std::filesystem::absolute and splits off the drive, or the UNC server and
 * share, as the root. It then rebuilds the rest through reduced_names, so "." and ".." are
 * resolved lexically before the prefix turns off the system's own cleaning. long_path_root_length
 * measures the root of such a result, and without_long_prefix removes the prefix for display. All
 * three functions share the prefix constants.
 */
#include "platform/long_path_win.h"

#include <algorithm>
#include <string_view>
#include <system_error>
#include <vector>

namespace vexa::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::wstring_view VERBATIM_PREFIX = L"\\\\?\\";
constexpr std::wstring_view DEVICE_PREFIX = L"\\\\.\\";
// UNC_PREFIX begins with VERBATIM_PREFIX, so the functions below test UNC_PREFIX first; otherwise
// "UNC" would be read as the first name.
constexpr std::wstring_view UNC_PREFIX = L"\\\\?\\UNC\\";

bool is_separator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

// The names of text between separators, "." dropped and ".." taking the name before it
// away (never more than there are: a root has no parent), joined with "\".
std::wstring reduced_names(std::wstring_view text) {
    std::vector<std::wstring_view> names;
    std::size_t at = 0;
    // The bound is <= so that the text after the last separator is read too. An empty text or a
    // trailing separator yields an empty name, which is skipped like a doubled separator. Example:
    // "a\b\..\.\c\" keeps a and c, giving "a\c".
    while (at <= text.size()) {
        std::size_t end = at;
        while (end < text.size() && !is_separator(text[end])) {
            ++end;
        }
        const std::wstring_view name = text.substr(at, end - at);
        if (name == L"..") {
            if (!names.empty()) {
                names.pop_back();
            }
        } else if (!name.empty() && name != L".") {
            names.push_back(name);
        }
        at = end + 1;
    }
    std::wstring joined;
    for (const std::wstring_view name : names) {
        if (!joined.empty()) {
            joined += L'\\';
        }
        joined += name;
    }
    return joined;
}

}  // namespace

std::wstring long_path(const fs::path& path) {
    std::wstring text = path.native();
    if (text.starts_with(VERBATIM_PREFIX) || text.starts_with(DEVICE_PREFIX)) {
        return text;
    }
    const auto is_unc = [](const std::wstring& t) {
        return t.size() >= 2 && is_separator(t[0]) && is_separator(t[1]);
    };
    bool unc = is_unc(text);
    const bool drive = text.size() >= 3 && text[1] == L':' && is_separator(text[2]);
    if (!unc && !drive) {
        // Relative to the current folder, to the named drive's current folder ("C:x") or
        // to the current drive ("\x"): GetFullPathNameW underneath.
        std::error_code ec;
        const fs::path absolute = fs::absolute(path, ec);
        if (ec) {
            // When fs::absolute fails, the text comes back unchanged and without the prefix.
            return text;
        }
        text = absolute.native();
        unc = is_unc(text);
        // An absolute result that is neither UNC nor drive-rooted is returned as absolute gave it.
        if (!unc && (text.size() < 3 || text[1] != L':' || !is_separator(text[2]))) {
            return text;
        }
    }
    if (unc) {
        // "\\server\share" is the root; a ".." never climbs out of the share.
        const std::wstring_view names = std::wstring_view(text).substr(2);
        std::size_t end = 0;
        // Part 0 scans the server name; part 1 steps over the separator and scans the share. With
        // "\\srv\share\a\..\b", root is "srv\share" and below is "b", giving
        // "\\?\UNC\srv\share\b". A text holding only a server stops after part 0.
        for (int part = 0; part < 2 && end < names.size(); ++part) {
            end = part == 0 ? 0 : end + 1;
            while (end < names.size() && !is_separator(names[end])) {
                ++end;
            }
        }
        std::wstring root(names.substr(0, end));
        std::ranges::replace(root, L'/', L'\\');
        const std::wstring below = reduced_names(names.substr(end));
        return std::wstring(UNC_PREFIX) + root + (below.empty() ? L"" : L"\\" + below);
    }
    // "C:\" with the reduced names below it.
    return std::wstring(VERBATIM_PREFIX) + text.substr(0, 2) + L"\\" +
           reduced_names(std::wstring_view(text).substr(3));
}

std::size_t long_path_root_length(std::wstring_view text) {
    if (text.starts_with(UNC_PREFIX)) {
        // Past "server\" and "share\".
        std::size_t at = UNC_PREFIX.size();
        for (int part = 0; part < 2; ++part) {
            // Example: "\\?\UNC\srv\share\x" gives 18. Without a separator after the share, the
            // whole text counts as root.
            const std::size_t separator = text.find(L'\\', at);
            if (separator == std::wstring_view::npos) {
                return text.size();
            }
            at = separator + 1;
        }
        return at;
    }
    if (!text.starts_with(VERBATIM_PREFIX)) {
        return 0;
    }
    const std::wstring_view rest = text.substr(VERBATIM_PREFIX.size());
    if (rest.size() >= 2 && rest[1] == L':') {
        // "\\?\C:\x" gives 7, while a bare "\\?\C:" gives 6, because min caps the count at what is
        // present.
        return VERBATIM_PREFIX.size() + std::min<std::size_t>(rest.size(), 3);
    }
    return VERBATIM_PREFIX.size();
}

std::wstring without_long_prefix(std::wstring text) {
    if (text.starts_with(UNC_PREFIX)) {
        return L"\\\\" + text.substr(UNC_PREFIX.size());
    }
    if (text.starts_with(VERBATIM_PREFIX)) {
        return text.substr(VERBATIM_PREFIX.size());
    }
    return text;
}

}  // namespace vexa::platform

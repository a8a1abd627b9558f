#pragma once

// Internal to the platform layer's Windows side.

#include <filesystem>
#include <string>
#include <string_view>

namespace vexa::platform {

// The form of path every Win32 file call of the platform layer is given: absolute with
// the "\\?\" prefix, which lifts the MAX_PATH (260 character) limit. Since the prefix
// also turns off the system's own cleaning of the path, that is done here first: a
// relative path is made absolute against the current folder, "/" becomes "\", "." and
// ".." are reduced lexically and a trailing separator is dropped. "C:\x" becomes
// "\\?\C:\x" and "\\server\share\x" becomes "\\?\UNC\server\share\x"; a path that
// already starts with "\\?\" or "\\.\" is taken as it is.
std::wstring long_path(const std::filesystem::path& path);

// The length of the root of a path in "\\?\" form, its trailing separator included:
// 7 for "\\?\C:\...", the part up to and with the separator after the share for
// "\\?\UNC\server\share\...", 4 for any other "\\?\" path; 0 without the prefix.
std::size_t long_path_root_length(std::wstring_view text);

// The path without a "\\?\" prefix, as it is shown and handed back to callers:
// "\\?\C:\x" -> "C:\x" and "\\?\UNC\server\share\x" -> "\\server\share\x".
std::wstring without_long_prefix(std::wstring text);

}  // namespace vexa::platform

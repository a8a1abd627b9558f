#pragma once

// How manifest URLs are resolved against the update server's base URL, and the platform
// the launcher looks up. The base URL itself is fixed per launcher executable when it is
// built (main/base_url.h).

#include <string>
#include <string_view>

namespace vexa::version_check {

// The only platform the launcher looks up in either manifest.
inline constexpr std::string_view PLATFORM_KEY = "win-x64";

// The manifests' names below the base URL.
inline constexpr std::string_view VERSION_MANIFEST_NAME = "version.json";
inline constexpr std::string_view LAUNCHER_MANIFEST_NAME = "launcher-version.json";

// A url beginning with "http" (case-sensitive) as it is; anything else appended to
// base_url after a "/", as plain text.
std::string resolve_url(std::string_view url, std::string_view base_url);

}  // namespace vexa::version_check

#pragma once

// Where the update server lies and how manifest URLs are resolved against it.

#include <string>
#include <string_view>

#include "vexa/build_config.h"

namespace vexa::version_check {

// The server's base URL, fixed at build time; https, no trailing slash.
inline constexpr std::string_view UPDATE_BASE_URL = VEXA_BUILD_UPDATE_BASE_URL;

// The only platform the launcher looks up in either manifest.
inline constexpr std::string_view PLATFORM_KEY = "win-x64";

// A url beginning with "http" (case-sensitive) as it is; anything else appended to
// base_url after a "/", as plain text.
std::string resolve_url(std::string_view url, std::string_view base_url);

}  // namespace vexa::version_check

#pragma once

#include <string_view>

namespace vexa::config {

// Window title, application name, install folder name, base of the executable and
// shortcut names.
inline constexpr std::string_view PRODUCT_NAME = "ZELVORANT VEXA Client";

// The launcher's own version: shown in the window and written to the state file.
inline constexpr std::string_view LAUNCHER_VERSION = "1.0.5";

}  // namespace vexa::config

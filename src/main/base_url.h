#pragma once

#include <string_view>

namespace vexa::main {

// The update server's base URL, fixed when the executable is built (each launcher
// executable links its own definition, generated from base_url.cpp.in).
std::string_view configured_update_base_url();

}  // namespace vexa::main

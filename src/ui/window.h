#pragma once

#include <expected>
#include <string>

#include "base/status.h"
#include "ui/image.h"

namespace vexa::ui {

// Opens the launcher window and runs it until it closes. Error: "UI error: {}" with
// the toolkit's message.
std::expected<void, std::string> run_window(base::StatusHandle status, RgbaImage image);

// run_window with the logo built into the program. Error: "Cannot load icon: {}", or
// run_window's.
std::expected<void, std::string> run_launcher_window(base::StatusHandle status);

}  // namespace vexa::ui

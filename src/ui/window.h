#pragma once

#include <expected>
#include <string>

#include "main/status.h"
#include "ui/image.h"

namespace vexa::ui {

// Opens the launcher window and runs it until it closes. Error: "UI error: {}" with
// the toolkit's message.
std::expected<void, std::string> run_window(main::StatusHandle status, RgbaImage image);

}  // namespace vexa::ui

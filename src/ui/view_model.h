#pragma once

#include <string>

#include "main/status.h"

namespace vexa::ui {

// What the window shows for one status snapshot. The renderer draws exactly this and
// decides nothing itself.
struct ViewModel {
    enum class StatusArea { Progress, Error };
    enum class Indicator { Spinner, Bar };

    // The worker asked for the close: the window closes and draws nothing.
    bool close = false;

    std::string title;   // the product name
    std::string footer;  // "Launcher v<version>"

    StatusArea area = StatusArea::Progress;
    // Error: the error text. Progress: the status line.
    std::string text;

    // Progress only: a spinner while there is no measurable progress, else a bar.
    Indicator indicator = Indicator::Spinner;
    float bar_fraction = 0.0F;  // 0 to 1
    std::string bar_text;       // whole percent, rounded down: "45%"
};

ViewModel view_model(const main::StatusSnapshot& snapshot);

}  // namespace vexa::ui

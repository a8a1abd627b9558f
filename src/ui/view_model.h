#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"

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

    bool operator==(const ViewModel&) const = default;
};

ViewModel view_model(const base::StatusSnapshot& snapshot);

// Whether the view moves by itself and so needs a frame on every poll: the spinner
// turns, and an unfinished bar is drawn animated. A full bar and the error view are still.
bool animates(const ViewModel& view);

// Decides, poll by poll, whether the window draws a frame. Drawing costs far more than
// polling, so a frame is drawn only when the picture on screen could differ from the
// last one: the first frames, a changed view, input (the pointer, buttons, keys, focus,
// an exposed window) or an animation. A few frames follow every change and every input,
// because the toolkit settles some states (hover, press, keyboard focus) a frame later.
class RedrawSchedule {
  public:
    static constexpr int SETTLE_FRAMES = 3;

    // Called once per poll with the current view and whether input arrived since the
    // previous poll. True: draw this view now (it becomes the last drawn one).
    bool frame_due(const ViewModel& view, bool input);

  private:
    bool drawn_any_ = false;
    ViewModel last_drawn_;
    int settle_frames_left_ = 0;
};

// Fits wrapped lines into the `max_lines` that the layout has room for (at least one).
// When lines have to be dropped, the last line kept ends with "..." and gives up
// characters from its end (whole UTF-8 characters, then the blanks before the cut)
// until `fits` accepts it, so the cut is visible and the line stays within its width.
std::vector<std::string> clip_lines(const std::vector<std::string_view>& lines,
                                    std::size_t max_lines,
                                    const std::function<bool(std::string_view)>& fits);

}  // namespace vexa::ui

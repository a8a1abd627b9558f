/*
 * Turns a status snapshot into the view the window draws, decides poll by poll whether a frame is
 * needed, and cuts wrapped text down to a line budget. view_model checks close first, then the
 * error, then progress. RedrawSchedule keeps the last drawn view and a settle countdown across
 * calls. clip_lines shortens its last line at UTF-8 boundaries with last_character_start.
 */
#include "ui/view_model.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "config/product.h"

namespace vexa::ui {

ViewModel view_model(const base::StatusSnapshot& snapshot) {
    ViewModel view;
    // A close request returns before the title and footer are set, so they stay empty.
    if (snapshot.close_requested) {
        view.close = true;
        return view;
    }
    view.title = config::PRODUCT_NAME;
    view.footer = fmt::format("Launcher v{}", config::LAUNCHER_VERSION);

    // An error leaves the indicator and bar fields at their defaults.
    if (snapshot.error) {
        view.area = ViewModel::StatusArea::Error;
        view.text = *snapshot.error;
        return view;
    }

    view.area = ViewModel::StatusArea::Progress;
    view.text = snapshot.status_text;
    // Negative means "no measurable progress". NaN is no fraction either, so it gets the
    // spinner too rather than a bar with a meaningless percentage.
    if (std::isnan(snapshot.progress) || snapshot.progress < 0.0F) {
        view.indicator = ViewModel::Indicator::Spinner;
        return view;
    }
    // Values above 1 are stored unchanged by the worker; the bar treats them as full.
    const float fraction = snapshot.progress > 1.0F ? 1.0F : snapshot.progress;
    view.indicator = ViewModel::Indicator::Bar;
    view.bar_fraction = fraction;
    // Single-precision product, fractional part dropped: 0.456 shows 45%, 0.999 shows 99%.
    view.bar_text = fmt::format("{}%", static_cast<int>(fraction * 100.0F));
    return view;
}

bool animates(const ViewModel& view) {
    if (view.close || view.area != ViewModel::StatusArea::Progress) {
        return false;
    }
    // A full bar and the error view return false, so frames stop once the settle frames run out.
    return view.indicator == ViewModel::Indicator::Spinner || view.bar_fraction < 1.0F;
}

bool RedrawSchedule::frame_due(const ViewModel& view, bool input) {
    // The first call always counts as a change. After that, any field that differs, such as a new
    // bar_text, counts too.
    const bool changed = !drawn_any_ || view != last_drawn_;
    if (changed || input) {
        // Trace: a change draws and sets 3, the next three still polls draw while counting 2, 1,
        // 0, and the fifth still poll draws only if the view animates.
        settle_frames_left_ = SETTLE_FRAMES;
    } else if (settle_frames_left_ > 0) {
        --settle_frames_left_;
    } else if (!animates(view)) {
        return false;
    }
    if (changed) {
        last_drawn_ = view;
        drawn_any_ = true;
    }
    return true;
}

namespace {

// Where the UTF-8 character that ends at `end` begins.
std::size_t last_character_start(std::string_view text, std::size_t end) {
    std::size_t at = end - 1;
    // The mask test finds continuation bytes of the form 10xxxxxx. For "aé" (61 C3 A9) with end 3,
    // it steps from index 2 back to the lead byte C3 at index 1.
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0U) == 0x80U) {
        --at;
    }
    return at;
}

}  // namespace

std::vector<std::string> clip_lines(const std::vector<std::string_view>& lines,
                                    std::size_t max_lines,
                                    const std::function<bool(std::string_view)>& fits) {
    // A budget of zero is treated as one line.
    max_lines = std::max<std::size_t>(max_lines, 1);
    if (lines.size() <= max_lines) {
        return {lines.begin(), lines.end()};
    }
    std::vector<std::string> kept(lines.begin(),
                                  lines.begin() + static_cast<std::ptrdiff_t>(max_lines));
    constexpr std::string_view ELLIPSIS = "...";
    const std::string_view last = lines[max_lines - 1];
    std::size_t length = last.size();
    while (true) {
        std::size_t cut = length;
        while (cut > 0 && (last[cut - 1] == ' ' || last[cut - 1] == '\t')) {
            --cut;
        }
        std::string candidate(last.substr(0, cut));
        candidate += ELLIPSIS;
        // At cut 0 the line becomes "..." alone even when fits rejects it, which ends the loop.
        // Every other pass shrinks length, because the returned start is below cut.
        if (cut == 0 || fits(candidate)) {
            kept.back() = std::move(candidate);
            return kept;
        }
        length = last_character_start(last, cut);
    }
}

}  // namespace vexa::ui

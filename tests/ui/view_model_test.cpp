/*
 * Tests the launcher window's view logic. view_model turns a base::StatusSnapshot into what is
 * drawn: the close flag, the text area, and a spinner or a bar with its fraction and percentage.
 * animates says whether that view moves by itself. RedrawSchedule decides, poll by poll, whether a
 * frame is drawn. clip_lines fits text lines into a line count and width. Each table row is one
 * parameterised case, named after its name field. A schedule case feeds all its polls into one
 * RedrawSchedule, so each expected result depends on the polls before it.
 */
#include "ui/view_model.h"

#include <cmath>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace vexa::ui {
namespace {

using Area = ViewModel::StatusArea;
using Indicator = ViewModel::Indicator;

// One row: a snapshot and the view expected from it. fraction and bar_text are checked only for a
// Bar in the Progress area, and only close is checked when close is set.
struct Case {
    const char* name;
    base::StatusSnapshot snapshot;
    // Expected view.
    bool close;
    Area area;
    std::string text;
    Indicator indicator;
    float fraction;
    std::string bar_text;
};

std::ostream& operator<<(std::ostream& os, const Case& c) {
    return os << c.name;
}

// Arguments follow the StatusSnapshot member order: status text, optional error, progress, close.
// A progress of -1 gives the spinner in these cases.
base::StatusSnapshot snap(std::string status, std::optional<std::string> error, float progress,
                          bool close = false) {
    return {std::move(status), std::move(error), progress, close};
}

// Non-finite progress must not reach the bar as is: NaN counts as no fraction (spinner), and
// infinity counts as a full bar.
constexpr float NAN_F = std::numeric_limits<float>::quiet_NaN();
constexpr float INF_F = std::numeric_limits<float>::infinity();

// The percentage is truncated, not rounded: 0.456 shows 45% and 0.999 shows 99%, so 100% appears
// only at 1 or above. Progress above 1 is clamped to 1, and 0 already counts as a bar. An error
// replaces the status text and moves to the Error area, while close overrides both.
const Case CASES[] = {
    {"initial_spinner", snap("Checking for updates...", {}, -1.0F), false, Area::Progress,
     "Checking for updates...", Indicator::Spinner, 0.0F, ""},
    {"zero_is_a_bar", snap("Downloading Java Runtime (1/3)...", {}, 0.0F), false, Area::Progress,
     "Downloading Java Runtime (1/3)...", Indicator::Bar, 0.0F, "0%"},
    {"fraction_rounds_down", snap("s", {}, 0.456F), false, Area::Progress, "s", Indicator::Bar,
     0.456F, "45%"},
    {"just_below_one", snap("s", {}, 0.999F), false, Area::Progress, "s", Indicator::Bar, 0.999F,
     "99%"},
    {"one_is_full", snap("s", {}, 1.0F), false, Area::Progress, "s", Indicator::Bar, 1.0F, "100%"},
    {"above_one_counts_as_one", snap("s", {}, 1.7F), false, Area::Progress, "s", Indicator::Bar,
     1.0F, "100%"},
    {"infinity_counts_as_one", snap("s", {}, INF_F), false, Area::Progress, "s", Indicator::Bar,
     1.0F, "100%"},
    {"nan_is_no_fraction", snap("s", {}, NAN_F), false, Area::Progress, "s", Indicator::Spinner,
     0.0F, ""},
    {"error_hides_progress", snap("Installing Backend...", "Cannot unpack", 0.6F), false,
     Area::Error, "Cannot unpack", Indicator::Spinner, 0.0F, ""},
    {"error_with_close_closes", snap("s", "Cannot unpack", 0.6F, true), true, Area::Progress, "",
     Indicator::Spinner, 0.0F, ""},
    {"close_alone_closes", snap("Starting application...", {}, -1.0F, true), true, Area::Progress,
     "", Indicator::Spinner, 0.0F, ""},
};

class ViewModelTest : public testing::TestWithParam<Case> {};

TEST_P(ViewModelTest, ShowsWhatTheSnapshotSays) {
    const Case& c = GetParam();
    const ViewModel view = view_model(c.snapshot);
    EXPECT_EQ(view.close, c.close);
    // A closing view draws nothing, so its other fields carry no expectation.
    if (c.close) {
        return;  // nothing is drawn
    }
    // Title and footer are compared to literal text, whatever the snapshot holds.
    EXPECT_EQ(view.title, "ZELVORANT VEXA Client");
    EXPECT_EQ(view.footer, "Launcher v1.0.5");
    EXPECT_EQ(view.area, c.area);
    EXPECT_EQ(view.text, c.text);
    if (c.area == Area::Progress) {
        EXPECT_EQ(view.indicator, c.indicator);
        if (c.indicator == Indicator::Bar) {
            EXPECT_FLOAT_EQ(view.bar_fraction, c.fraction);
            EXPECT_EQ(view.bar_text, c.bar_text);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Snapshots, ViewModelTest, testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// Only a spinner and a bar below 1 animate, including an empty bar at 0. A full or clamped bar and
// an error view are still.
TEST(ViewModelAnimates, OnlyTheSpinnerAndAnUnfinishedBarMove) {
    struct Still {
        const char* name;
        base::StatusSnapshot snapshot;
        bool animates;
    };
    const Still cases[] = {
        {"spinner", snap("Checking for updates...", {}, -1.0F), true},
        {"empty_bar", snap("s", {}, 0.0F), true},
        {"unfinished_bar", snap("s", {}, 0.999F), true},
        {"full_bar", snap("s", {}, 1.0F), false},
        {"overfull_bar", snap("s", {}, 1.7F), false},
        {"error", snap("s", "Cannot unpack", -1.0F), false},
    };
    // The case name is streamed into each failure, since all cases share one test.
    for (const Still& c : cases) {
        EXPECT_EQ(animates(view_model(c.snapshot)), c.animates) << c.name;
    }
}

// The decisions of one window, poll by poll: (view, input since the last poll) and
// whether a frame is drawn.
struct Poll {
    // Turned into a view by view_model before each frame_due call.
    base::StatusSnapshot snapshot;
    // Whether there was user input since the previous poll.
    bool input;
    // The expected result of frame_due for this poll.
    bool drawn;
};

struct ScheduleCase {
    const char* name;
    std::vector<Poll> polls;
};

std::ostream& operator<<(std::ostream& os, const ScheduleCase& c) {
    return os << c.name;
}

// ERROR_VIEW and FULL_BAR are still views, and SPINNER animates. Each schedule uses them to tell
// the settling rule apart from continuous drawing.
const base::StatusSnapshot ERROR_VIEW = snap("Installing Backend...", "Cannot unpack", 0.6F);
const base::StatusSnapshot FULL_BAR = snap("Installing Backend...", {}, 1.0F);
const base::StatusSnapshot SPINNER = snap("Checking for updates...", {}, -1.0F);

// A first poll, a changed picture or input each cause four drawn frames: that poll and the next
// three. After that nothing is drawn while the picture stays the same and still. Views that
// animate draw on every poll, and a bar that reaches 1 then settles like a still view. A change of
// status text under an unchanged full bar counts as a change, while 1.0 followed by 1.7 does not.
const ScheduleCase SCHEDULES[] = {
    {"still_view_draws_its_first_frames_then_stops",
     {{ERROR_VIEW, false, true},
      {ERROR_VIEW, false, true},
      {ERROR_VIEW, false, true},
      {ERROR_VIEW, false, true},
      {ERROR_VIEW, false, false},
      {ERROR_VIEW, false, false}}},
    {"input_draws_and_settles",
     {{FULL_BAR, false, true},
      {FULL_BAR, false, true},
      {FULL_BAR, false, true},
      {FULL_BAR, false, true},
      {FULL_BAR, false, false},
      {FULL_BAR, true, true},
      {FULL_BAR, false, true},
      {FULL_BAR, false, true},
      {FULL_BAR, false, true},
      {FULL_BAR, false, false}}},
    {"changed_view_draws_and_settles",
     {{ERROR_VIEW, false, true},
      {ERROR_VIEW, false, true},
      {ERROR_VIEW, false, true},
      {ERROR_VIEW, false, true},
      {ERROR_VIEW, false, false},
      {snap("Installing Backend...", "Cannot unpack!", 0.6F), false, true},
      {snap("Installing Backend...", "Cannot unpack!", 0.6F), false, true},
      {snap("Installing Backend...", "Cannot unpack!", 0.6F), false, true},
      {snap("Installing Backend...", "Cannot unpack!", 0.6F), false, true},
      {snap("Installing Backend...", "Cannot unpack!", 0.6F), false, false}}},
    {"status_text_change_under_a_full_bar_draws",
     {{FULL_BAR, false, true},
      {FULL_BAR, false, true},
      {FULL_BAR, false, true},
      {FULL_BAR, false, true},
      {FULL_BAR, false, false},
      {snap("Installing Application...", {}, 1.0F), false, true}}},
    {"spinner_draws_every_poll",
     {{SPINNER, false, true},
      {SPINNER, false, true},
      {SPINNER, false, true},
      {SPINNER, false, true},
      {SPINNER, false, true},
      {SPINNER, false, true},
      {SPINNER, false, true}}},
    {"bar_moves_until_full",
     {{snap("s", {}, 0.5F), false, true},
      {snap("s", {}, 0.5F), false, true},
      {snap("s", {}, 0.5F), false, true},
      {snap("s", {}, 0.5F), false, true},
      {snap("s", {}, 0.5F), false, true},
      {snap("s", {}, 1.0F), false, true},
      {snap("s", {}, 1.0F), false, true},
      {snap("s", {}, 1.0F), false, true},
      {snap("s", {}, 1.0F), false, true},
      {snap("s", {}, 1.0F), false, false}}},
    // A progress value that the bar shows the same way (above 1 is full) is no change.
    {"same_picture_is_no_change",
     {{snap("s", {}, 1.0F), false, true},
      {snap("s", {}, 1.0F), false, true},
      {snap("s", {}, 1.0F), false, true},
      {snap("s", {}, 1.0F), false, true},
      {snap("s", {}, 1.7F), false, false}}},
};

class RedrawScheduleTest : public testing::TestWithParam<ScheduleCase> {};

TEST_P(RedrawScheduleTest, DrawsOnlyWhenThePictureCanChange) {
    // A fresh schedule per case, so the first poll of every case is drawn.
    RedrawSchedule schedule;
    const auto& polls = GetParam().polls;
    for (std::size_t i = 0; i < polls.size(); ++i) {
        // The poll index in the message shows which step of the sequence went wrong.
        EXPECT_EQ(schedule.frame_due(view_model(polls[i].snapshot), polls[i].input), polls[i].drawn)
            << "poll " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Polls, RedrawScheduleTest, testing::ValuesIn(SCHEDULES),
                         [](const auto& info) { return std::string(info.param.name); });

// A monospace stand-in for the font: every byte is one unit wide, except that a UTF-8
// character counts once.
std::size_t units(std::string_view text) {
    // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx). So "\xC5\x81" is one
    // unit, and a cut can only fall between whole characters in these checks.
    std::size_t n = 0;
    for (const char c : text) {
        n += (static_cast<unsigned char>(c) & 0xC0U) != 0x80U ? 1 : 0;
    }
    return n;
}

struct ClipCase {
    const char* name;
    std::vector<std::string_view> lines;
    std::size_t max_lines;
    std::size_t width;  // units a line may take
    std::vector<std::string> expected;
};

std::ostream& operator<<(std::ostream& os, const ClipCase& c) {
    return os << c.name;
}

// At most max_lines lines are kept, and at least one even when max_lines is 0. When lines are left
// over, "..." is added to the last kept line, which loses characters from its end until fits
// accepts it. Blanks before the cut are dropped as well. Example at width 18: "Backend: could ..."
// fits, but its blank goes, giving "Backend: could...". When even the ellipsis does not fit at
// width 2, it is kept alone.
const ClipCase CLIPS[] = {
    {"fitting_text_is_unchanged",
     {"Cannot unpack", "the archive"},
     2,
     13,
     {"Cannot unpack", "the archive"}},
    {"ellipsis_replaces_the_end_of_the_last_kept_line",
     {"Failed to download", "Backend: could not", "resolve host"},
     2,
     18,
     {"Failed to download", "Backend: could..."}},
    {"room_left_on_the_line_keeps_it_whole", {"aaaa", "bb", "cc"}, 2, 8, {"aaaa", "bb..."}},
    {"blanks_before_the_cut_are_dropped", {"aaaa", "bb  cccc", "dd"}, 2, 7, {"aaaa", "bb..."}},
    {"whole_utf8_characters_are_dropped",
     {"x", "\xC5\x81\xC5\x81\xC5\x81\xC5\x81", "y"},
     2,
     5,
     {"x", "\xC5\x81\xC5\x81..."}},
    {"no_room_keeps_at_least_one_line", {"aaaa", "bbbb"}, 0, 4, {"a..."}},
    {"nothing_fits_leaves_the_ellipsis", {"aaaa", "bbbb"}, 1, 2, {"..."}},
};

class ClipLinesTest : public testing::TestWithParam<ClipCase> {};

TEST_P(ClipLinesTest, KeepsTheLinesThatFitAndMarksTheCut) {
    const ClipCase& c = GetParam();
    // The only width measure clip_lines gets; here a line fits when its units are at most c.width.
    const auto fits = [&](std::string_view line) { return units(line) <= c.width; };
    EXPECT_EQ(clip_lines(c.lines, c.max_lines, fits), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Lines, ClipLinesTest, testing::ValuesIn(CLIPS),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vexa::ui

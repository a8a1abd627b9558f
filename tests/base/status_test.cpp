/*
 * Tests the shared launcher status: its first snapshot, that an error keeps the status text and
 * progress, the observer's view of every write, and whole texts under a concurrent writer. It also
 * tests the two download reporters that turn byte counts into a progress fraction. Each test makes
 * its own status with make_status, so no state carries between tests.
 */
#include "base/status.h"

#include <cstdint>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

namespace vexa::base {
namespace {

TEST(LauncherStatus, StartsCheckingWithBusyIndicator) {
    const auto snapshot = make_status()->snapshot();
    EXPECT_EQ(snapshot.status_text, "Checking for updates...");
    EXPECT_FALSE(snapshot.error.has_value());
    // Progress starts at -1, which the test name ties to a busy indicator rather than a fraction.
    EXPECT_EQ(snapshot.progress, -1.0F);
    EXPECT_FALSE(snapshot.close_requested);
}

TEST(LauncherStatus, ErrorLeavesStatusAndProgressInPlace) {
    auto status = make_status();
    status->set_status("Installing Backend...");
    status->set_progress(1.3F);
    // Setting an error touches neither the text nor the progress; only request_close sets
    // close_requested.
    status->set_error("Failed to install Backend: boom");
    const auto snapshot = status->snapshot();
    EXPECT_EQ(snapshot.status_text, "Installing Backend...");
    EXPECT_EQ(snapshot.error, "Failed to install Backend: boom");
    EXPECT_EQ(snapshot.progress, 1.3F);  // stored unclamped
    EXPECT_FALSE(snapshot.close_requested);
    status->request_close();
    EXPECT_TRUE(status->snapshot().close_requested);
}

TEST(LauncherStatus, ObserverSeesEveryWriteInOrder) {
    auto status = make_status();
    std::vector<std::string> seen;
    status->set_observer([&](const StatusEvent& event) {
        switch (event.kind) {
            case StatusEvent::Kind::Status:
                seen.push_back("status:" + event.text);
                break;
            case StatusEvent::Kind::Error:
                seen.push_back("error:" + event.text);
                break;
            case StatusEvent::Kind::Progress:
                // std::to_string prints a float with six decimals, hence progress:0.500000 below.
                seen.push_back("progress:" + std::to_string(event.progress));
                break;
            case StatusEvent::Kind::Close:
                seen.push_back("close");
                break;
        }
    });
    status->set_status("a");
    status->set_progress(0.5F);
    status->set_error("e");
    status->request_close();
    EXPECT_EQ(seen,
              (std::vector<std::string>{"status:a", "progress:0.500000", "error:e", "close"}));
}

// The writer alternates texts of different lengths, so a torn read would show a mix of a and b or
// a wrong length. The reader may also run before the first write and see the initial text.
TEST(LauncherStatus, ConcurrentWritersAndReaderSeeWholeTexts) {
    auto status = make_status();
    const std::string a(200, 'a');
    const std::string b(300, 'b');
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) {
            status->set_status(i % 2 == 0 ? a : b);
        }
    });
    for (int i = 0; i < 2000; ++i) {
        const auto text = status->snapshot().status_text;
        ASSERT_TRUE(text == a || text == b || text == "Checking for updates...");
    }
    writer.join();
}

struct ComponentCase {
    std::uint64_t before;
    std::uint64_t all;
    std::uint64_t received;
    float expected;  // negative: unchanged from the initial -1
};

class ComponentReporter : public ::testing::TestWithParam<ComponentCase> {};

// The reporter posts (before + received) / all as the fraction for the whole run: 300 + 200 over
// 1000 gives 0.5.
TEST_P(ComponentReporter, PostsRunWideFraction) {
    const auto& c = GetParam();
    auto status = make_status();
    auto reporter = component_download_reporter(status, c.before, c.all);
    reporter(c.received, /*total ignored*/ 12345);
    EXPECT_FLOAT_EQ(status->snapshot().progress, c.expected);
}

// When all is 0 nothing is posted. The last case shows the sum saturating: 2^64 - 1 plus 5 stays
// 2^64 - 1, and divided by all = 1 it is stored as that value's float.
INSTANTIATE_TEST_SUITE_P(
    Cases, ComponentReporter,
    ::testing::Values(ComponentCase{300, 1000, 200, 0.5F},  // the bar spans the whole run
                      ComponentCase{0, 200, 100, 0.5F},     // first of jre/backend/app 100/50/50
                      ComponentCase{100, 200, 50, 0.75F},   // second completes
                      ComponentCase{0, 0, 50, -1.0F},       // all sizes 0: unchanged
                      ComponentCase{900, 1000, 300, 1.2F},  // sizes may lie: stored above 1
                      ComponentCase{
                          std::numeric_limits<std::uint64_t>::max(), 1, 5,
                          static_cast<float>(std::numeric_limits<std::uint64_t>::max())}));

TEST(LauncherReporter, DividesReceivedByTotalAndIgnoresUnknownTotal) {
    auto status = make_status();
    auto reporter = launcher_download_reporter(status);
    // A total of 0 means unknown, so the progress stays where it was: -1 at first, and 0.25 later.
    reporter(50, 0);
    EXPECT_EQ(status->snapshot().progress, -1.0F);
    reporter(250, 1000);
    EXPECT_FLOAT_EQ(status->snapshot().progress, 0.25F);
    reporter(300, 0);
    EXPECT_FLOAT_EQ(status->snapshot().progress, 0.25F);
}

// The reporter keeps its own reference to the status. The status therefore outlives the caller's
// handle and is freed only when the reporter is.
TEST(Reporter, HoldsItsOwnHandle) {
    auto status = make_status();
    std::weak_ptr<LauncherStatus> weak = status;
    auto reporter = launcher_download_reporter(status);
    status.reset();
    EXPECT_FALSE(weak.expired());
    reporter(1, 2);
    EXPECT_FLOAT_EQ(weak.lock()->snapshot().progress, 0.5F);
    reporter = nullptr;
    EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace vexa::base

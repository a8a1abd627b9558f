#include "platform/run_lock.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/known_folders.h"
#include "platform/process.h"
#include "platform/spawn.h"
#include "support/env.h"
#include "support/temp_folder.h"

namespace vexa::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The helper process: this test program started again with a filter that selects
// RunLockChild.Run and with these variables naming its folder and what it does there.
constexpr const char* CHILD_FOLDER = "VEXA_RUN_LOCK_CHILD_FOLDER";
constexpr const char* CHILD_MODE = "VEXA_RUN_LOCK_CHILD_MODE";

// Each test folder gives its own lock name, so tests never meet a real launcher's lock
// or each other's.
std::string lock_name(const fs::path& folder) {
    return "vexa run lock test " + folder.filename().string();
}

fs::path lock_file(const fs::path& folder) {
    return folder / "data folder" / "launcher.lock";
}

// Waits for a file that another process writes; false after two minutes (a helper that
// never started), so a broken test ends instead of hanging.
bool wait_for_file(const fs::path& path) {
    for (int i = 0; i < 1200; ++i) {
        if (fs::exists(path)) {
            return true;
        }
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

void start_child(const fs::path& folder, const std::string& mode) {
    const auto self = current_exe_path();
    ASSERT_TRUE(self.has_value()) << self.error();
    SpawnRequest request;
    request.program = *self;
    request.arguments = {"--gtest_filter=RunLockChild.Run"};
    request.environment_overrides = {{CHILD_FOLDER, folder.string()}, {CHILD_MODE, mode}};
    request.mode = DetachMode::NoWindow;
    const auto started = spawn_detached(request);
    ASSERT_TRUE(started.has_value()) << started.error();
}

// Mode "hold": takes the lock, writes "started", waits for "stop" and ends the process
// while still holding the lock. Mode "idle": writes "started" and waits for "stop"; it
// was started while the parent held the lock.
TEST(RunLockChild, Run) {
    const auto folder_text = test::get_env(CHILD_FOLDER);
    const auto mode = test::get_env(CHILD_MODE);
    if (!folder_text || !mode) {
        GTEST_SKIP() << "helper process only";
    }
    const fs::path folder(*folder_text);
    std::optional<RunLock> held;
    if (*mode == "hold") {
        auto lock = RunLock::acquire(lock_name(folder), lock_file(folder), {});
        if (!lock) {
            exit_process_now(3);
        }
        held = std::move(*lock);
    }
    test::write_file(folder / "started", "");
    // Ends on "stop", or when the test has already removed its folder.
    for (int i = 0; i < 1200 && fs::exists(folder) && !fs::exists(folder / "stop"); ++i) {
        std::this_thread::sleep_for(100ms);
    }
    exit_process_now(0);
}

TEST(RunLock, FreeLockIsTakenAtOnceAndItsFolderCreated) {
    const test::TempFolder folder;
    bool waited = false;
    auto lock = RunLock::acquire(lock_name(folder.path()), lock_file(folder.path()),
                                 [&] { waited = true; });
    ASSERT_TRUE(lock.has_value()) << lock.error();
    EXPECT_FALSE(waited);
#ifndef _WIN32
    EXPECT_TRUE(fs::is_regular_file(lock_file(folder.path())));
#endif
}

TEST(RunLock, SecondHolderWaitsUntilTheFirstReleases) {
    const test::TempFolder folder;
    std::mutex mutex;
    std::condition_variable changed;
    bool first_holds = false;
    bool release_first = false;

    // The first holder takes and releases the lock on its own thread (a Windows mutex
    // belongs to the thread that took it).
    std::thread first([&] {
        auto lock = RunLock::acquire(lock_name(folder.path()), lock_file(folder.path()), {});
        EXPECT_TRUE(lock.has_value()) << lock.error();
        std::unique_lock guard(mutex);
        first_holds = true;
        changed.notify_all();
        changed.wait(guard, [&] { return release_first; });
    });
    {
        std::unique_lock guard(mutex);
        changed.wait(guard, [&] { return first_holds; });
    }

    bool waited = false;
    auto second = RunLock::acquire(lock_name(folder.path()), lock_file(folder.path()), [&] {
        waited = true;
        const std::lock_guard guard(mutex);
        release_first = true;
        changed.notify_all();
    });
    first.join();
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_TRUE(waited);

    // Released by destruction: the next taker does not wait.
    second = std::unexpected(std::string("released"));
    bool waited_again = false;
    auto third = RunLock::acquire(lock_name(folder.path()), lock_file(folder.path()),
                                  [&] { waited_again = true; });
    ASSERT_TRUE(third.has_value()) << third.error();
    EXPECT_FALSE(waited_again);
}

TEST(RunLock, OtherProcessWaitsUntilTheHolderEnds) {
    const test::TempFolder folder;
    start_child(folder.path(), "hold");
    ASSERT_TRUE(wait_for_file(folder.path() / "started"));

    bool waited = false;
    auto lock = RunLock::acquire(lock_name(folder.path()), lock_file(folder.path()), [&] {
        waited = true;
        // The holder ends its process without releasing the lock itself.
        test::write_file(folder.path() / "stop", "");
    });
    ASSERT_TRUE(lock.has_value()) << lock.error();
    EXPECT_TRUE(waited);
}

TEST(RunLock, StartedProcessDoesNotInheritIt) {
    const test::TempFolder folder;
    {
        auto lock = RunLock::acquire(lock_name(folder.path()), lock_file(folder.path()), {});
        ASSERT_TRUE(lock.has_value()) << lock.error();
        start_child(folder.path(), "idle");
        ASSERT_TRUE(wait_for_file(folder.path() / "started"));
    }
    // The child still runs; had it inherited the lock, this would wait for it to end.
    bool waited = false;
    auto lock = RunLock::acquire(lock_name(folder.path()), lock_file(folder.path()), [&] {
        waited = true;
        test::write_file(folder.path() / "stop", "");
    });
    test::write_file(folder.path() / "stop", "");
    ASSERT_TRUE(lock.has_value()) << lock.error();
    EXPECT_FALSE(waited);
}

}  // namespace
}  // namespace vexa::platform

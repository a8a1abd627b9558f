/*
 * Death tests for exit_process_now. They check that it ends the process with the given code
 * without running atexit handlers, and that it works from a detached thread while the main thread
 * sleeps forever.
 */
#include "platform/process.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

namespace vexa::platform {
namespace {

void announce_at_exit() {
    std::fputs("atexit handler ran\n", stderr);
}

TEST(ExitProcessNow, EndsWithCodeAndSkipsExitHandlers) {
    EXPECT_EXIT(
        {
            std::atexit(announce_at_exit);
            exit_process_now(7);
        },
        ::testing::ExitedWithCode(7), "^$");
}

TEST(ExitProcessNow, WorksFromAnotherThreadWhileMainWaits) {
    EXPECT_EXIT(
        {
            std::thread([] { exit_process_now(0); }).detach();
            for (;;) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vexa::platform

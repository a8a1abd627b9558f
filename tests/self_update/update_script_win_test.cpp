// Windows only, under Wine: the real hand-over. apply_launcher_update writes the batch
// script and starts it through cmd.exe from the system folder; the script waits, copies
// the new build over a stand-in launcher, starts it and deletes itself. The new build is
// the client stand-in, which writes a record when it runs; the old one is another
// program. The folder's name holds a blank, a single quote and "%".

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/text.h"
#include "self_update/self_update.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

namespace vexa::self_update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A program of the build tree, reached under Wine through drive Z:.
fs::path build_program(const char* path) {
    const std::string text = path[0] == '/' ? std::string("Z:") + path : std::string(path);
    return platform::path_from_utf8(text);
}

bool wait_until(const auto& condition) {
    for (int i = 0; i < 600; ++i) {  // at most 30 s
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

TEST(ApplyLauncherUpdateUnderCmd, SwapsRestartsAndDeletesItself) {
    const test::TempFolder temp(" it's 50% off");
    const fs::path current = temp.path() / "Programs" / "ZELVORANT VEXA Client.exe";
    const fs::path new_file = temp.path() / "data" / "temp" / "launcher_update_tmp";
    const fs::path script = temp.path() / "data" / "temp" / "launcher_update.bat";
    const fs::path record = temp.path() / "restarted.txt";
    fs::create_directories(current.parent_path());
    fs::create_directories(new_file.parent_path());
    fs::copy_file(build_program(VEXA_OLD_BUILD), current);
    fs::copy_file(build_program(VEXA_NEW_BUILD), new_file);
    test::ScopedEnv env;
    env.set("VEXA_CLIENT_RECORD", platform::path_text(record));

    ASSERT_EQ(apply_launcher_update(new_file, current, script),
              (std::expected<void, std::string>{}));

    ASSERT_TRUE(wait_until([&] { return fs::exists(record); }))
        << "the replaced launcher was not started";
    EXPECT_EQ(test::read_file(current), test::read_file(new_file));
    EXPECT_TRUE(wait_until([&] { return !fs::exists(script); })) << "the script is still there";
}

}  // namespace
}  // namespace vexa::self_update

// The POSIX stand-in's update script run for real by /bin/sh: it swaps the launcher's
// file, restarts it in a session of its own and deletes itself.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "self_update/update_script.h"
#include "stand_in_launcher.h"
#include "support/shell.h"
#include "support/temp_folder.h"

namespace vexa::self_update {
namespace {

namespace fs = std::filesystem;

struct RunCase {
    std::string name;
    bool new_build_present;  // without it the copy fails and the old build restarts
    std::string restarted_build;
};

class PosixUpdateScriptRun : public ::testing::TestWithParam<RunCase> {};

TEST_P(PosixUpdateScriptRun, SwapsRestartsAndDeletesItself) {
    const RunCase& c = GetParam();
    // Blanks, a single quote and "%" in every path.
    test::TempFolder temp(" it's 50% off");
    const fs::path marker = temp.path() / "restarted";
    const fs::path current = temp.path() / "ZELVORANT VEXA Client.exe";
    const fs::path new_file = temp.path() / "temp dir" / "launcher_update_tmp";
    const fs::path script = temp.path() / "temp dir" / "launcher_update.sh";

    const std::string old_build = test::stand_in_launcher("old", marker);
    const std::string new_build = test::stand_in_launcher("new", marker);
    test::write_file(current, old_build);
    fs::permissions(current, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    fs::create_directories(new_file.parent_path());
    if (c.new_build_present) {
        test::write_file(new_file, new_build);  // as downloaded: not executable
    }
    test::write_file(script, update_script_text(new_file, current, script));

    const std::string command = "/bin/sh " + test::shell_quote(script.native());
    EXPECT_EQ(std::system(command.c_str()), 0);

    EXPECT_FALSE(fs::exists(script));
    EXPECT_EQ(test::read_file(current), c.new_build_present ? new_build : old_build);
    EXPECT_NE(fs::status(current).permissions() & fs::perms::owner_exec, fs::perms::none);
    const std::string record = test::wait_for_marker(marker);
    std::istringstream fields(record);
    std::string build;
    long pid = 0;
    long session = -1;
    fields >> build >> pid >> session;
    EXPECT_EQ(build, c.restarted_build) << record;
    EXPECT_EQ(session, pid) << "the restarted launcher leads a session of its own: " << record;
}

INSTANTIATE_TEST_SUITE_P(Cases, PosixUpdateScriptRun,
                         ::testing::Values(RunCase{"new_build", true, "new"},
                                           RunCase{"copy_fails", false, "old"}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vexa::self_update

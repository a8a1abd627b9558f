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
#include "support/shell.h"
#include "support/temp_folder.h"

namespace vexa::self_update {
namespace {

namespace fs = std::filesystem;

// A stand-in launcher: writes "<build> <pid> <session id>" to the marker (through a
// temporary name, so the marker appears whole).
std::string stand_in(const std::string& build, const fs::path& marker) {
    const std::string target = test::shell_quote(marker.native());
    const std::string temporary = test::shell_quote(marker.native() + ".tmp");
    // The session id is the fourth field after the command name in /proc/<pid>/stat.
    std::string text = "#!/bin/sh\n";
    text += "read -r stat < /proc/$$/stat\n";
    text += "stat=${stat##*) }\n";
    text += "set -- $stat\n";
    text += "echo \"" + build + " $$ $4\" > " + temporary + "\n";
    text += "mv " + temporary + " " + target + "\n";
    return text;
}

// The marker's contents once it appears; empty if it never does.
std::string wait_for_marker(const fs::path& marker) {
    for (int i = 0; i < 600 && !fs::exists(marker); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return test::read_file(marker);
}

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

    const std::string old_build = stand_in("old", marker);
    const std::string new_build = stand_in("new", marker);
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
    const std::string record = wait_for_marker(marker);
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

// Self-install and the shortcuts with real files in sandbox folders (HOME and the XDG
// folders stand for the Windows known folders). The running executable is this test
// program: self_install copies it and starts the copy for real. A copy started that way
// finds VEXA_RELAUNCH_RECORD in its environment, writes down how it was started and ends
// (see main at the end), so no test runs twice.

#include "installer/self_install.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include "base/logging.h"
#include "config/state.h"
#include "installer/shell_link.h"
#include "platform/known_folders.h"
#include "platform/os_error.h"
#include "support/scoped_env.h"
#include "support/shell.h"
#include "support/temp_folder.h"

namespace vexa::installer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Name of the environment variable that SetUp points at relaunch_record() and that main checks
// first; the started copy inherits it, and that is how it knows to write the record instead of
// running the tests.
constexpr const char* RELAUNCH_RECORD = "VEXA_RELAUNCH_RECORD";
// File names the tests expect self_install and create_shortcuts to use for the installed copy and
// for both shortcuts.
const std::string EXE_NAME = "ZELVORANT VEXA Client.exe";
const std::string LINK_NAME = "ZELVORANT VEXA Client.lnk";

fs::path this_program() {
    // Dereferenced without a check: every test that uses it needs the platform layer to resolve
    // the running executable.
    return *platform::current_exe_path();
}

// "key=value" lines the relaunched copy wrote; empty if it never did.
std::map<std::string, std::string> wait_for_relaunch_record(const fs::path& record) {
    // Generous: a sanitizer build of this program starts slowly on a loaded machine.
    for (int i = 0; i < 1200 && !fs::exists(record); ++i) {
        // At most 1200 polls of 50 ms, about 60 seconds, before the record is read anyway.
        std::this_thread::sleep_for(50ms);
    }
    std::map<std::string, std::string> fields;
    std::istringstream lines(test::read_file(record));
    for (std::string line; std::getline(lines, line);) {
        // Only the first '=' splits, so a value such as a path containing '=' is kept whole; lines
        // without one are ignored.
        const std::size_t eq = line.find('=');
        if (eq != std::string::npos) {
            fields[line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    return fields;
}

// The values lnkinfo shows for a key ("<tabs>Key<tabs>: value"), in order.
std::vector<std::string> lnkinfo_values(const fs::path& link, const std::string& key) {
    // The report is written beside the link and removed afterwards, so lnkinfo output never stays
    // in the desktop or start-menu folder that other checks expect to be empty or exact.
    const fs::path report = link.parent_path() / "lnkinfo.txt";
    const std::string command = "lnkinfo " + test::shell_quote(link.native()) + " > " +
                                test::shell_quote(report.native()) + " 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << test::read_file(report);
    std::vector<std::string> values;
    std::istringstream lines(test::read_file(report));
    for (std::string line; std::getline(lines, line);) {
        const std::size_t colon = line.find(':');
        // For "\tRelative path\t\t: ./x.exe", start is 1 and colon is 15; end is the last
        // character before the colon that is not a tab or blank, so the key is "Relative path" and
        // the value is "./x.exe".
        const std::size_t start = line.find_first_not_of('\t');
        // This skips lines with no colon and lines whose colon comes before any text. npos from an
        // all-tab line is also larger than colon.
        if (colon == std::string::npos || start >= colon) {
            continue;
        }
        const std::size_t end = line.find_last_not_of("\t ", colon - 1);
        if (line.substr(start, end + 1 - start) == key) {
            // The value begins two characters past the colon, after ": ". It is clamped so that a
            // line ending at the colon gives an empty value instead of throwing.
            values.push_back(line.substr(std::min(line.size(), colon + 2)));
        }
    }
    fs::remove(report);
    return values;
}

class SelfInstallTest : public ::testing::Test {
  protected:
    void SetUp() override {
        home_ = folder_.path() / "home dir";
        fs::create_directories(home_);
        env_.set("HOME", home_.string());
        // With the XDG variables unset, the install folder, the start menu and the desktop all
        // derive from HOME, so every test starts inside its own sandbox unless it sets one of them
        // again.
        env_.set("XDG_DATA_HOME", std::nullopt);
        env_.set("XDG_CONFIG_HOME", std::nullopt);
        env_.set("XDG_DESKTOP_DIR", std::nullopt);
        // The copy that self_install starts inherits this, so it writes its record into this
        // test's folder.
        env_.set(RELAUNCH_RECORD, relaunch_record().string());
        // A user's desktop and start-menu folders exist; tests that need them missing
        // remove them.
        fs::create_directories(desktop());
        fs::create_directories(start_menu());

        // Installer log lines are collected into log_ with the program's own formatter, so
        // installer_events() can compare them against exact texts.
        sink_ = std::make_shared<spdlog::sinks::ostream_sink_mt>(log_);
        sink_->set_formatter(base::make_log_formatter());
        base::logger(base::TARGET_INSTALLER)->sinks().push_back(sink_);
    }

    // The sink is taken off the shared installer logger, so later tests do not write into this
    // fixture's stream after it is destroyed.
    void TearDown() override { std::erase(base::logger(base::TARGET_INSTALLER)->sinks(), sink_); }

    fs::path relaunch_record() const { return folder_.path() / "relaunched.txt"; }
    fs::path install_dir() const {
        // Equals $XDG_DATA_HOME/Programs/ZELVORANT VEXA Client with the default data folder.
        // InstallFolderThatCannotBeCreated shows the same layout under a set XDG_DATA_HOME.
        return home_ / ".local" / "share" / "Programs" / "ZELVORANT VEXA Client";
    }
    fs::path install_exe() const { return install_dir() / EXE_NAME; }
    fs::path desktop() const { return home_ / "Desktop"; }
    fs::path start_menu() const {
        // The default XDG config folder stands for APPDATA here: with HOME unset, the start-menu
        // lookup fails with "Cannot determine APPDATA".
        return home_ / ".config" / "Microsoft" / "Windows" / "Start Menu" / "Programs";
    }
    fs::path state_file() const { return home_ / ".zelvorant-vexa-client" / "state.json"; }

    // The launcher runs as its installed copy: install_exe is a link to this program, the
    // way a link to the install folder would name the same file.
    void run_from_install_location() {
        fs::create_directories(install_dir());
        // A symlink, not a copy, so the outcome tests can check that self_install left it
        // untouched (still a link) when it does not install.
        fs::create_symlink(this_program(), install_exe());
    }

    // The bytes a shortcut to exe, started in its folder, must have.
    static std::string link_bytes(const fs::path& exe) {
        // The working folder passed is the exe's own folder, matching how self_install and
        // create_shortcuts are expected to write both shortcuts.
        const auto bytes = shell_link_bytes_to_existing(exe, exe.parent_path());
        EXPECT_TRUE(bytes.has_value()) << bytes.error();
        // On failure the expectation above already fails, and the empty string makes the byte
        // comparison fail as well.
        return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
    }

    std::vector<std::string> installer_events() const {
        std::vector<std::string> events;
        std::istringstream lines(log_.str());
        for (std::string line; std::getline(lines, line);) {
            // Every line in log_ must be an installer INFO line; any other line fails the test
            // rather than being skipped.
            const std::size_t at = line.find("INFO vexa_launcher::installer: ");
            EXPECT_NE(at, std::string::npos) << line;
            if (at != std::string::npos) {
                // 31 is the length of "INFO vexa_launcher::installer: ", so only the message text
                // is kept.
                events.push_back(line.substr(at + 31));
            }
        }
        return events;
    }

    test::TempFolder folder_{" self-install"};
    fs::path home_;
    test::ScopedEnv env_;
    std::ostringstream log_;
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

// ---- the outcomes ------------------------------------------------------------------

struct OutcomeCase {
    std::string name;
    bool from_install_location;
    // Three states matter: nullopt (no record), false and true; only true at the install location
    // gives AlreadyInstalled.
    std::optional<bool> recorded;  // `installed` in the state before the call
    SelfInstallOutcome outcome;
};

class SelfInstallOutcomes : public SelfInstallTest,
                            public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(SelfInstallOutcomes, CopiesRecordsLinksAndRelaunchesAsTheTableSays) {
    const OutcomeCase& c = GetParam();
    if (c.from_install_location) {
        run_from_install_location();
    } else {
        // An older launcher is installed already: it is replaced without any comparison.
        test::write_file(install_exe(), "older launcher build");
    }
    config::LocalState state;
    state.installed = c.recorded;
    // A field self_install does not set, so the state read back from disk at the end must keep it
    // too.
    state.app_version = "2026.12.1";

    // Kept to show that AlreadyInstalled changes nothing in memory.
    const config::LocalState before = state;

    const auto outcome = self_install(state, state_file());
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
    EXPECT_EQ(*outcome, c.outcome);

    // The record, in memory and on disk; a record already there is left as it is.
    if (c.outcome == SelfInstallOutcome::AlreadyInstalled) {
        EXPECT_EQ(state, before);
        // AlreadyInstalled neither rewrites nor creates the state file.
        EXPECT_FALSE(fs::exists(state_file()));
    } else {
        EXPECT_EQ(state.installed, std::optional<bool>(true));
        EXPECT_EQ(state.install_path, install_exe().string());
        EXPECT_EQ(config::load_state(state_file()), state);
    }

    // Both shortcuts lead to the installed copy, started in its folder.
    EXPECT_EQ(test::read_file(desktop() / LINK_NAME), link_bytes(install_exe()));
    EXPECT_EQ(test::read_file(start_menu() / LINK_NAME), link_bytes(install_exe()));

    std::vector<std::string> expected_events;
    // The copy event appears only when the program ran from elsewhere; at the install location
    // nothing is copied.
    if (!c.from_install_location) {
        expected_events.push_back("Installed launcher to " + install_exe().string());
    }
    expected_events.push_back("Created desktop shortcut: " + (desktop() / LINK_NAME).string());
    expected_events.push_back("Created start menu shortcut: " +
                              (start_menu() / LINK_NAME).string());
    EXPECT_EQ(installer_events(), expected_events);

    if (c.outcome != SelfInstallOutcome::Relaunched) {
        // Outcomes other than Relaunched never copy, so the link made by run_from_install_location
        // is still there.
        EXPECT_TRUE(fs::is_symlink(install_exe()));  // untouched
        EXPECT_FALSE(fs::exists(relaunch_record()));
        return;
    }
    // In the Relaunched rows the "older launcher build" text was overwritten with this program's
    // bytes.
    EXPECT_EQ(test::read_file(install_exe()), test::read_file(this_program()));
    // The copy was started from install_exe, without arguments, in a session of its own,
    // in this process's current folder.
    const auto relaunched = wait_for_relaunch_record(relaunch_record());
    // The fields come from main's record branch: arguments is argc - 1, and session_leader is 1
    // when getsid(0) equals getpid().
    EXPECT_EQ(relaunched, (std::map<std::string, std::string>{
                              {"exe", install_exe().string()},
                              {"arguments", "0"},
                              {"session_leader", "1"},
                              {"cwd", fs::current_path().string()},
                          }));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SelfInstallOutcomes,
    ::testing::Values(OutcomeCase{"first_start_from_downloads", false, std::nullopt,
                                  SelfInstallOutcome::Relaunched},
                      OutcomeCase{"elsewhere_whatever_the_state_says", false, true,
                                  SelfInstallOutcome::Relaunched},
                      OutcomeCase{"install_location_record_missing", true, std::nullopt,
                                  SelfInstallOutcome::MarkedInstalled},
                      OutcomeCase{"install_location_record_false", true, false,
                                  SelfInstallOutcome::MarkedInstalled},
                      OutcomeCase{"install_location_recorded", true, true,
                                  SelfInstallOutcome::AlreadyInstalled}),
    [](const auto& info) { return info.param.name; });

TEST_F(SelfInstallTest, ShortcutOfTheCopyReadsBackAsALinkToIt) {
    config::LocalState state;
    // A default state started outside the install location always installs and relaunches, as in
    // the first row of the outcome table.
    ASSERT_EQ(self_install(state, state_file()), SelfInstallOutcome::Relaunched);
    // Waiting lets the started copy finish its record before the sandbox folder is removed with
    // the fixture.
    wait_for_relaunch_record(relaunch_record());
    // The working directory stored in the link is the install folder in its Wine drive form, as
    // lnkinfo reports it.
    const std::string folder = *wine_drive_path(install_dir().native());
    for (const fs::path& link : {desktop() / LINK_NAME, start_menu() / LINK_NAME}) {
        EXPECT_EQ(lnkinfo_values(link, "Relative path"), std::vector<std::string>{"./" + EXE_NAME});
        EXPECT_EQ(lnkinfo_values(link, "Working directory"), std::vector<std::string>{folder});
        const auto names = lnkinfo_values(link, "Long name");
        ASSERT_FALSE(names.empty());
        // "Long name" appears once per stored path item; the last one is the executable itself.
        EXPECT_EQ(names.back(), EXE_NAME);
    }
}

TEST_F(SelfInstallTest, AnotherSpellingOfTheInstallLocationCountsAsIt) {
    run_from_install_location();
    // "." components, doubled and trailing separators, and a link to the profile folder.
    const fs::path linked_home = folder_.path() / "linked home";
    fs::create_directory_symlink(home_, linked_home);
    // This resolves to the same install folder as home_/.local/share. The comparison must
    // therefore see through ".", doubled and trailing separators and the linked folder, or it
    // would copy and relaunch.
    env_.set("XDG_DATA_HOME", linked_home.string() + "/./.local//share/");
    config::LocalState state;
    state.installed = true;
    EXPECT_EQ(self_install(state, state_file()), SelfInstallOutcome::AlreadyInstalled);
    // No record means no copy was started.
    EXPECT_FALSE(fs::exists(relaunch_record()));
}

// ---- failures of self_install ------------------------------------------------------

TEST_F(SelfInstallTest, InstallFolderThatCannotBeCreated) {
    // The local application-data folder is a file.
    test::write_file(folder_.path() / "data-file", "x");
    // Creating Programs/... below a regular file fails with ENOTDIR.
    env_.set("XDG_DATA_HOME", (folder_.path() / "data-file").string());
    config::LocalState state;
    const auto outcome = self_install(state, state_file());
    ASSERT_FALSE(outcome.has_value());
    const fs::path dir = folder_.path() / "data-file" / "Programs" / "ZELVORANT VEXA Client";
    EXPECT_EQ(outcome.error(), (InstallError{InstallError::Kind::Failed,
                                             "Cannot create install dir " + dir.string() + ": " +
                                                 platform::os_error_text(ENOTDIR)}));
    // Creating the install folder comes before the record and the shortcuts, so none of them exist
    // after this failure.
    EXPECT_EQ(state, config::LocalState{});
    EXPECT_FALSE(fs::exists(state_file()));
    EXPECT_FALSE(fs::exists(desktop() / LINK_NAME));
}

TEST_F(SelfInstallTest, InstalledCopyStillRunningIsNotReplaced) {
    // Another launcher runs from install_exe: its file cannot be written.
    fs::create_directories(install_dir());
    // A real executable is needed so that it can be started; while it runs, Linux refuses to open
    // its file for writing (ETXTBSY).
    fs::copy_file("/bin/sleep", install_exe());
    const fs::path pid_file = folder_.path() / "pid";
    const std::string start = test::shell_quote(install_exe().native()) + " 60 & echo $! > " +
                              test::shell_quote(pid_file.native());
    ASSERT_EQ(std::system(start.c_str()), 0);
    const pid_t running = static_cast<pid_t>(std::stol(test::read_file(pid_file)));
    // The file is busy only once the shell's child runs it (bounded wait).
    const fs::path running_exe = "/proc/" + std::to_string(running) + "/exe";
    // Polls at most 200 times, 50 ms apart (about 10 seconds), until /proc/<pid>/exe names
    // install_exe; only then is the file busy. If it never does, the test goes on and the error
    // check below fails.
    for (int i = 0; i < 200; ++i) {
        std::error_code ec;
        if (fs::read_symlink(running_exe, ec) == install_exe()) {
            break;
        }
        std::this_thread::sleep_for(50ms);
    }

    config::LocalState state;
    const auto outcome = self_install(state, state_file());
    // The process is killed only after the call, so the file stays busy throughout self_install.
    kill(running, SIGKILL);

    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().message, "Cannot copy launcher to " + install_exe().string() + ": " +
                                           platform::os_error_text(ETXTBSY));
    // The failed copy left the running file's bytes as they were, and nothing after the copy step
    // ran: no state file and no log events.
    EXPECT_EQ(test::read_file(install_exe()), test::read_file("/bin/sleep"));
    EXPECT_FALSE(fs::exists(state_file()));
    EXPECT_TRUE(installer_events().empty());
}

TEST_F(SelfInstallTest, FailedRelaunchKeepsTheCopyAndTheRecord) {
    // The file is still open for writing when it is to be started (Linux refuses to
    // execute it then), as a virus scanner might hold it on Windows.
    test::write_file(install_exe(), "");
    // The open write handle does not stop the copy, which succeeds, but it makes starting the file
    // fail with ETXTBSY.
    std::ofstream writer(install_exe(), std::ios::binary | std::ios::app);
    config::LocalState state;
    const auto outcome = self_install(state, state_file());
    writer.close();

    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().message, "Cannot relaunch from " + install_exe().string() + ": " +
                                           platform::os_error_text(ETXTBSY));
    EXPECT_EQ(test::read_file(install_exe()), test::read_file(this_program()));
    // Copy, record and both shortcuts all come before the relaunch, so a failed start keeps them
    // all.
    EXPECT_EQ(config::load_state(state_file()).installed, std::optional<bool>(true));
    EXPECT_EQ(installer_events().size(), 3U);  // installed, two shortcuts
}

TEST_F(SelfInstallTest, UndeterminedLocalAppDataEndsTheRun) {
    env_.set("HOME", std::nullopt);
    config::LocalState state;
    EXPECT_EQ(self_install(state, state_file()),
              std::unexpected(InstallError{InstallError::Kind::FolderUnknown,
                                           "Cannot determine LOCALAPPDATA"}));
}

TEST_F(SelfInstallTest, ShortcutFailuresAreNotReported) {
    run_from_install_location();
    fs::remove(desktop());
    config::LocalState state;
    // The shortcut error is swallowed: self_install still reports MarkedInstalled.
    EXPECT_EQ(self_install(state, state_file()), SelfInstallOutcome::MarkedInstalled);
    // The failed desktop shortcut also skipped the start-menu one.
    EXPECT_FALSE(fs::exists(desktop()));
    EXPECT_FALSE(fs::exists(start_menu() / LINK_NAME));
    EXPECT_TRUE(installer_events().empty());
}

// ---- create_shortcuts --------------------------------------------------------------

struct ShortcutCase {
    std::string name;
    bool desktop_folder;
    bool start_menu_folder;
    bool desktop_link_there;  // a file of the same name pointing elsewhere
    bool start_menu_link_expected;
    // When set, this gives the exact error text expected, built in the test body from this word
    // and the link path.
    std::string error;  // "desktop", "start menu" or none
};

class CreateShortcuts : public SelfInstallTest,
                        public ::testing::WithParamInterface<ShortcutCase> {};

TEST_P(CreateShortcuts, WritesOnlyMissingLinksIntoExistingFolders) {
    const ShortcutCase& c = GetParam();
    const fs::path exe = folder_.path() / "Programs dir" / EXE_NAME;
    test::write_file(exe, "launcher");
    const std::string elsewhere = "a link the user made to something else";
    if (!c.desktop_folder) {
        fs::remove(desktop());
    }
    if (!c.start_menu_folder) {
        fs::remove(start_menu());
    }
    if (c.desktop_link_there) {
        test::write_file(desktop() / LINK_NAME, elsewhere);
    }

    const auto made = create_shortcuts(exe);

    const fs::path desktop_link = desktop() / LINK_NAME;
    const fs::path start_menu_link = start_menu() / LINK_NAME;
    std::vector<std::string> events;
    if (c.error.empty()) {
        EXPECT_TRUE(made.has_value()) << made.error().message;
    } else {
        ASSERT_FALSE(made.has_value());
        // The error names the first link that could not be written. A missing folder is never
        // created, so writing the file fails with ENOENT.
        const fs::path link = c.error == "desktop" ? desktop_link : start_menu_link;
        EXPECT_EQ(made.error(),
                  (InstallError{InstallError::Kind::Failed,
                                "Cannot create " + c.error + " shortcut: io: Cannot create file " +
                                    link.string() + ": " + platform::os_error_text(ENOENT)}));
    }
    // A file already at the desktop link path is kept byte for byte and logs no event, but the
    // call still goes on to the start menu.
    if (c.desktop_link_there) {
        EXPECT_EQ(test::read_file(desktop_link), elsewhere);
    } else if (c.desktop_folder) {
        EXPECT_EQ(test::read_file(desktop_link), link_bytes(exe));
        events.push_back("Created desktop shortcut: " + desktop_link.string());
    }
    if (c.start_menu_link_expected) {
        EXPECT_EQ(test::read_file(start_menu_link), link_bytes(exe));
        events.push_back("Created start menu shortcut: " + start_menu_link.string());
    } else {
        EXPECT_FALSE(fs::exists(start_menu_link));
    }
    // No folder is ever created for a shortcut.
    EXPECT_EQ(fs::exists(desktop()), c.desktop_folder);
    EXPECT_EQ(fs::exists(start_menu()), c.start_menu_folder);
    EXPECT_EQ(installer_events(), events);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CreateShortcuts,
    ::testing::Values(ShortcutCase{"both_written", true, true, false, true, ""},
                      ShortcutCase{"existing_desktop_link_kept", true, true, true, true, ""},
                      ShortcutCase{"no_desktop_folder_skips_start_menu", false, true, false, false,
                                   "desktop"},
                      ShortcutCase{"no_start_menu_folder", true, false, false, false, "start menu"},
                      ShortcutCase{"existing_desktop_link_no_start_menu_folder", true, false, true,
                                   false, "start menu"}),
    [](const auto& info) { return info.param.name; });

TEST_F(SelfInstallTest, AnythingAtTheShortcutPathIsLeftAlone) {
    const fs::path exe = folder_.path() / EXE_NAME;
    test::write_file(exe, "launcher");
    // A dangling link still counts as something at the path, so create_shortcuts leaves it and
    // reports success.
    fs::create_symlink(folder_.path() / "gone.lnk", desktop() / LINK_NAME);  // dangling
    fs::create_directory(start_menu() / LINK_NAME);
    // Neither occupied path produces a log event, because nothing is written.
    EXPECT_TRUE(create_shortcuts(exe).has_value());
    EXPECT_TRUE(fs::is_symlink(desktop() / LINK_NAME));
    EXPECT_TRUE(fs::is_directory(start_menu() / LINK_NAME));
    EXPECT_TRUE(installer_events().empty());
}

TEST_F(SelfInstallTest, ShortcutErrors) {
    const fs::path missing = folder_.path() / "nowhere" / EXE_NAME;
    const struct {
        fs::path exe;
        std::string message;
    } cases[] = {
        {EXE_NAME, "Cannot determine install directory"},
        {missing, "Cannot create shell link: io: Cannot read file information of " +
                      missing.string() + ": " + platform::os_error_text(ENOENT)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(create_shortcuts(c.exe),
                  std::unexpected(InstallError{InstallError::Kind::Failed, c.message}))
            << c.exe;
    }
    // Neither error writes a partial link into either folder.
    EXPECT_TRUE(fs::is_empty(desktop()));
    EXPECT_TRUE(fs::is_empty(start_menu()));
}

TEST_F(SelfInstallTest, UndeterminedShortcutFoldersEndTheRunWhenTheyAreReached) {
    const fs::path exe = folder_.path() / EXE_NAME;
    test::write_file(exe, "launcher");
    const fs::path desktop_elsewhere = folder_.path() / "desk";
    fs::create_directory(desktop_elsewhere);
    // With HOME unset, each folder lookup fails unless an XDG variable names it. The three calls
    // below show the order: desktop lookup, desktop link, start-menu lookup.
    env_.set("HOME", std::nullopt);

    // No desktop folder at all.
    EXPECT_EQ(create_shortcuts(exe),
              std::unexpected(InstallError{InstallError::Kind::FolderUnknown,
                                           "Cannot determine Desktop path"}));
    // The desktop shortcut is written, then the start-menu folder is looked up.
    env_.set("XDG_DESKTOP_DIR", desktop_elsewhere.string());
    EXPECT_EQ(create_shortcuts(exe), std::unexpected(InstallError{InstallError::Kind::FolderUnknown,
                                                                  "Cannot determine APPDATA"}));
    // The desktop link was written before the APPDATA lookup failed, and it is not undone.
    EXPECT_TRUE(fs::exists(desktop_elsewhere / LINK_NAME));
    // A failed desktop shortcut ends the call before the start-menu folder is looked up.
    fs::remove(desktop_elsewhere / LINK_NAME);
    // The desktop folder is now named but absent, so writing the link fails with kind Failed, and
    // the start-menu folder is never looked up.
    env_.set("XDG_DESKTOP_DIR", (desktop_elsewhere / "missing").string());
    const auto made = create_shortcuts(exe);
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error().kind, InstallError::Kind::Failed);
    EXPECT_TRUE(made.error().message.starts_with("Cannot create desktop shortcut: io: "))
        << made.error().message;
}

}  // namespace
}  // namespace vexa::installer

// A copy of this program started by self_install records how it was started and ends;
// otherwise the tests run.
int main(int argc, char** argv) {
    // Only a copy started by self_install inherits the variable; the test program itself, started
    // normally, goes on to the tests.
    if (const char* record = std::getenv(vexa::installer::RELAUNCH_RECORD)) {
        namespace fs = std::filesystem;
        // Written under another name first, then renamed, so wait_for_relaunch_record, which waits
        // only for the final name to exist, never reads half a record.
        const fs::path partial = std::string(record) + ".partial";
        {
            std::ofstream out(partial);
            out << "exe=" << vexa::platform::current_exe_path().value_or("?").string() << "\n"
                << "arguments=" << (argc - 1) << "\n"
                << "session_leader=" << (getsid(0) == getpid() ? 1 : 0) << "\n"
                << "cwd=" << fs::current_path().string() << "\n";
        }
        fs::rename(partial, record);
        // The copy exits here without running any test, so no test runs twice.
        return 0;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

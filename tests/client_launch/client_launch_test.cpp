/*
 * Runs launch_client and start_client against sandboxed profiles in which HOME points into a
 * temporary folder. At the client's executable path sits the probe program, a folder or nothing.
 * SetUp builds the profile and the environment for each LaunchCase. The tests then either read
 * what the probe recorded through release_probe_and_read, or compare the error text with
 * expected_error. The second test also collects the status events posted by start_client and what
 * it writes to standard error.
 */
#include "client_launch/client_launch.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/status.h"
#include "client_launch/probe_record.h"
#include "platform/os_error.h"
#include "platform/text.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

namespace vexa::client_launch {
namespace {

namespace fs = std::filesystem;

// What SetUp puts at the client's executable path: the probe, the probe plus a runtime and a
// backend file, nothing, or a folder.
enum class AtClient { Probe, ProbeWithComponents, Nothing, Folder };
// Started means a probe record is expected; each other value picks an error text in
// expected_error.
enum class Outcome { Started, NotFound, NotLaunchable, NoHome };

struct LaunchCase {
    const char* name;
    std::optional<std::string> profile;  // folder name of HOME inside the test folder; none: unset
    AtClient at_client;
    Outcome outcome;
    bool unicode_paths = true;  // false: the paths cannot be given as Unicode text
    friend void PrintTo(const LaunchCase& c, std::ostream* out) { *out << c.name; }
};

// The profile names hold blanks and bytes beyond ASCII. ProfileNotUnicode is the one case marked
// as having paths that cannot be given as Unicode text.
const LaunchCase CASES[] = {
    {"ClientAndComponents", "Zo\xC3\xAB \xC5\x81ukasz \xE6\xB5\x8B\xE8\xAF\x95",
     AtClient::ProbeWithComponents, Outcome::Started},
    {"RuntimeAndBackendMissing", "ana", AtClient::Probe, Outcome::Started},
    {"ProfileNotUnicode", "bad\xFFname", AtClient::Probe, Outcome::Started, false},
    {"NothingAtClient", "ana maria", AtClient::Nothing, Outcome::NotFound},
    {"FolderAtClient", "ana maria", AtClient::Folder, Outcome::NotLaunchable},
    {"HomeUnset", std::nullopt, AtClient::Nothing, Outcome::NoHome},
};

// A sandboxed profile: HOME points into a fresh folder, and the launcher's own
// environment holds a stale VEXA_HOME and a variable that must reach the client as is.
class ClientLaunch : public ::testing::TestWithParam<LaunchCase> {
  protected:
    void SetUp() override {
        const LaunchCase& c = GetParam();
        // The probe folder is made in every case, HOME unset included, so a started probe always
        // has a place to wait for go and to write its record.
        probe_dir_ = folder_.path() / "probe";
        fs::create_directory(probe_dir_);
        if (c.profile) {
            home_ = folder_.path() / *c.profile;
            env_.set("HOME", home_.native());
        } else {
            // With HOME unset, home_ stays empty, so data and client_exe_ below become relative
            // paths that are never created.
            env_.set("HOME", std::nullopt);
        }
        // The launcher must replace this stale VEXA_HOME and must pass VEXA_LAUNCH_KEPT through
        // unchanged, as expect_client_started checks.
        env_.set("VEXA_HOME", "/stale/home");
        env_.set("VEXA_LAUNCH_KEPT", "kept \xC5\x81ukasz");
        env_.set("VEXA_PROBE_DIR", probe_dir_.native());

        const fs::path data = home_ / ".zelvorant-vexa-client";
        client_exe_ = data / "app" / "ZELVORANT VEXA Client.exe";
        // Only the app folder is made here; the runtime and backend files exist only in the
        // ProbeWithComponents case.
        if (c.profile) {
            fs::create_directories(client_exe_.parent_path());
        }
        switch (c.at_client) {
            case AtClient::ProbeWithComponents:
                fs::create_directories(data / "jre" / "bin");
                std::ofstream(data / "jre" / "bin" / "java.exe") << "runtime";
                fs::create_directories(data / "java");
                std::ofstream(data / "java" / "electron-backend.jar") << "backend";
                // Falls through, so the components case also copies the probe to the client path.
                [[fallthrough]];
            case AtClient::Probe:
                fs::copy_file(VEXA_PROBE_PATH, client_exe_);
                break;
            case AtClient::Folder:
                // A folder where the executable should be makes the start fail with EACCES, which
                // matches the NotLaunchable text.
                fs::create_directory(client_exe_);
                break;
            case AtClient::Nothing:
                break;
        }
    }

    // The error text launch_client gives for the case.
    std::string expected_error() const {
        // Builds the text from client_exe_, so it relies on SetUp having run. For Started it
        // returns an empty string, which no test compares.
        switch (GetParam().outcome) {
            case Outcome::NotFound:
                return "Application not found: " + client_exe_.native();
            case Outcome::NotLaunchable:
                return "Failed to launch " + client_exe_.native() + ": " +
                       platform::os_error_text(EACCES);
            case Outcome::NoHome:
                return "Cannot determine home directory";
            case Outcome::Started:
                break;
        }
        return {};
    }

    // What the client received, checked against the locations of the sandboxed profile.
    void expect_client_started() const {
        // Creates go so the already started probe can continue, then waits for its record; an
        // empty result means no client ran.
        const auto record = test::release_probe_and_read(probe_dir_);
        ASSERT_TRUE(record.has_value()) << "the client did not start";
        const fs::path data = home_ / ".zelvorant-vexa-client";
        const auto text = [&](const fs::path& path) {
            // When the case's paths cannot be given as Unicode text, the client must receive these
            // variables empty rather than missing.
            return GetParam().unicode_paths ? path.native() : std::string();
        };
        // A one-element vector fails if the stale VEXA_HOME survived beside the new one. The
        // runtime and backend paths are expected even in RuntimeAndBackendMissing, where those
        // files do not exist.
        EXPECT_EQ(record->values_of("VEXA_HOME"), std::vector<std::string>{text(data)});
        EXPECT_EQ(record->values_of("VEXA_JRE_PATH"),
                  std::vector<std::string>{text(data / "jre" / "bin" / "java.exe")});
        EXPECT_EQ(record->values_of("VEXA_JAR_PATH"),
                  std::vector<std::string>{text(data / "java" / "electron-backend.jar")});
        EXPECT_EQ(record->values_of("VEXA_LAUNCH_KEPT"),
                  std::vector<std::string>{"kept \xC5\x81ukasz"});
        // HOME is compared as native bytes in every case, including the one whose paths are not
        // Unicode text.
        EXPECT_EQ(record->values_of("HOME"), std::vector<std::string>{home_.native()});
        EXPECT_TRUE(record->arguments.empty());
        EXPECT_EQ(record->session_leader, true);
    }

    test::TempFolder folder_;
    test::ScopedEnv env_;
    fs::path probe_dir_;
    fs::path home_;
    fs::path client_exe_;
};

TEST_P(ClientLaunch, LaunchClientStartsTheClientOrNamesTheFailure) {
    const auto result = launch_client();
    if (GetParam().outcome == Outcome::Started) {
        ASSERT_TRUE(result.has_value()) << result.error();
        expect_client_started();
    } else {
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), expected_error());
    }
}

TEST_P(ClientLaunch, StartClientPostsTheStatusAndClosesOnlyAfterAStart) {
    const base::StatusHandle status = base::make_status();
    std::vector<base::StatusEvent> events;
    status->set_observer([&](const base::StatusEvent& event) { events.push_back(event); });

    ::testing::internal::CaptureStderr();
    start_client(status);
    const std::string standard_error = ::testing::internal::GetCapturedStderr();

    using Kind = base::StatusEvent::Kind;
    const Outcome outcome = GetParam().outcome;
    // NoHome is reported before any status is posted, so the failure is the single event.
    if (outcome == Outcome::NoHome) {
        // The message goes to standard error and into the window, and nothing else.
        ASSERT_EQ(events.size(), 1U);
        EXPECT_EQ(events[0].kind, Kind::Error);
        EXPECT_EQ(events[0].text, "Cannot determine home directory");
        EXPECT_EQ(standard_error, "Cannot determine home directory\n");
        return;
    }
    EXPECT_EQ(standard_error, "");
    // In every other case the order is fixed: a Status event, a Progress event of -1.0, then Close
    // or Error.
    ASSERT_EQ(events.size(), 3U);
    EXPECT_EQ(events[0].kind, Kind::Status);
    EXPECT_EQ(events[0].text, "Starting application...");
    EXPECT_EQ(events[1].kind, Kind::Progress);
    EXPECT_EQ(events[1].progress, -1.0F);
    // The snapshot still holds the status text and the progress after the final event.
    const base::StatusSnapshot snapshot = status->snapshot();
    EXPECT_EQ(snapshot.status_text, "Starting application...");
    EXPECT_EQ(snapshot.progress, -1.0F);
    if (outcome == Outcome::Started) {
        EXPECT_EQ(events[2].kind, Kind::Close);
        EXPECT_FALSE(snapshot.error.has_value());
        expect_client_started();
    } else {
        EXPECT_EQ(events[2].kind, Kind::Error);
        // The error is launch_client's text behind a fixed prefix, for example "Failed to start
        // application: Application not found: " followed by the client path.
        EXPECT_EQ(events[2].text, "Failed to start application: " + expected_error());
        EXPECT_FALSE(snapshot.close_requested);
    }
}

// Each case's name field becomes its test name.
INSTANTIATE_TEST_SUITE_P(Cases, ClientLaunch, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vexa::client_launch

// The launcher's self-update on the POSIX stand-in: the download from a real HTTPS server
// on loopback into the sandboxed data folder, the hand-over to the update script run for
// real (it swaps a stand-in launcher and starts it again), and the guard file.

#include "self_update/self_update.h"

#include <cerrno>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/os_error.h"
#include "platform/sha256.h"
#include "self_update/update_attempt.h"
#include "stand_in_launcher.h"
#include "support/https_server.h"
#include "support/scoped_env.h"
#include "support/shell.h"
#include "support/temp_folder.h"

namespace vexa::self_update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Relative update urls are resolved against server_.url(BASE_PATH); absolute ones ignore it.
constexpr std::string_view BASE_PATH = "/software/updates/zelvorant/vexa-client-electron";

// Hex SHA-256 of the bytes, used as the published digest the downloaded build is checked against.
std::string sha256_of(std::string_view bytes) {
    platform::Sha256 digest;
    digest.update({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    return digest.finish_hex();
}

class LauncherDownload : public ::testing::Test {
  protected:
    void SetUp() override {
        // HOME is set before the client is made, so the data folder and its temp file land under
        // the temporary folder, as download_file() expects.
        env_.set("HOME", folder_.path().string());
        for (const char* name : {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) {
            // The proxy variables are removed while the fixture lives, so a proxy in the
            // surrounding environment cannot stand between the client and the loopback server.
            env_.set(name, std::nullopt);
        }
        auto client = downloader::make_http_client({});
        ASSERT_TRUE(client.has_value()) << client.error();
        client_ = std::move(*client);
        // Only Progress events are kept, in arrival order, so tests can check the first and last
        // values reported.
        status_->set_observer([this](const base::StatusEvent& event) {
            if (event.kind == base::StatusEvent::Kind::Progress) {
                progress_.push_back(event.progress);
            }
        });
    }

    fs::path download_file() const {
        return folder_.path() / ".zelvorant-vexa-client" / "temp" / "launcher_update_tmp";
    }

    // Members are built in this order and destroyed in reverse, so the folder and environment
    // outlast the server and the client.
    test::TempFolder folder_;
    test::ScopedEnv env_;
    test::ScopedTestCa ca_;
    test::HttpsServer server_;
    std::shared_ptr<downloader::HttpClient> client_;
    base::StatusHandle status_ = base::make_status();
    std::vector<float> progress_;
};

TEST_F(LauncherDownload, RelativeUrlLandsInTheTemporaryFolderWithTheBar) {
    const std::string build(300 * 1024, 'n');
    server_.serve(std::string(BASE_PATH) + "/launcher/vexa-launcher.exe", build,
                  test::HttpsServer::Length::Declared, 200, 100 * 1024);
    // The url here is relative, and the digest and the size of 300 KiB match the served bytes.
    const version_check::LauncherUpdate update{"launcher/vexa-launcher.exe", sha256_of(build),
                                               build.size()};
    const auto downloaded =
        download_launcher_update(*client_, update, server_.url(BASE_PATH), status_);
    ASSERT_TRUE(downloaded.has_value()) << downloaded.error();
    EXPECT_EQ(*downloaded, download_file());
    EXPECT_EQ(test::read_file(download_file()), build);
    ASSERT_FALSE(progress_.empty());
    // Progress ends at exactly 1.0 and starts below it, so at least one report came before
    // completion.
    EXPECT_EQ(progress_.back(), 1.0F);
    EXPECT_LT(progress_.front(), 1.0F);
}

TEST_F(LauncherDownload, UnknownLengthLeavesTheBarAlone) {
    const std::string build = "launcher build";
    server_.serve("/elsewhere/launcher", build, test::HttpsServer::Length::Chunked);
    // An absolute url is taken as it is.
    const version_check::LauncherUpdate update{server_.url("/elsewhere/launcher"), sha256_of(build),
                                               0};
    const auto downloaded = download_launcher_update(*client_, update, "https://unused", status_);
    ASSERT_TRUE(downloaded.has_value()) << downloaded.error();
    EXPECT_EQ(test::read_file(download_file()), build);
    EXPECT_TRUE(progress_.empty());
    // No progress event is sent, and the snapshot still holds -1, the value for no bar.
    EXPECT_EQ(status_->snapshot().progress, -1.0F);
}

TEST_F(LauncherDownload, DownloaderErrorsComeBackUnchanged) {
    server_.serve(std::string(BASE_PATH) + "/launcher.exe", "tampered");
    server_.serve(std::string(BASE_PATH) + "/gone.exe", "", test::HttpsServer::Length::Declared,
                  404);
    const std::string published = sha256_of("published build");
    const struct {
        std::string url;
        std::string error;
    } cases[] = {
        {"launcher.exe",
         "SHA256 mismatch: expected " + published + ", got " + sha256_of("tampered")},
        {"gone.exe", "Download returned HTTP 404 Not Found"},
    };
    for (const auto& c : cases) {
        // 15 is the length of "published build". The tampered body fails the digest check, and the
        // 404 fails before any check, both with the downloader's own text.
        const auto downloaded = download_launcher_update(*client_, {c.url, published, 15},
                                                         server_.url(BASE_PATH), status_);
        EXPECT_EQ(downloaded, std::unexpected(c.error)) << c.url;
    }
}

// ---- the hand-over ------------------------------------------------------------------

TEST(ApplyLauncherUpdate, ScriptSwapsTheLauncherRestartsItAndDeletesItself) {
    // Blanks, a single quote and "%" in every path.
    test::TempFolder temp(" it's 50% off");
    // Blanks, a single quote and "%" in each path test how the written script quotes them.
    const fs::path marker = temp.path() / "restarted";
    const fs::path current = temp.path() / "Programs" / "ZELVORANT VEXA Client.exe";
    const fs::path new_file = temp.path() / "data" / "temp" / "launcher_update_tmp";
    const fs::path script = temp.path() / "data" / "temp" / "launcher_update.sh";
    const std::string new_build = test::stand_in_launcher("new", marker);
    test::write_file(current, test::stand_in_launcher("old", marker));
    fs::permissions(current, fs::perms(0755));
    test::write_file(new_file, new_build);  // as downloaded: not executable
    test::write_file(script, "an older script, replaced");

    // Success is returned once the script is started; the swap and restart happen in the script,
    // so the test waits for the marker.
    ASSERT_EQ(apply_launcher_update(new_file, current, script),
              (std::expected<void, std::string>{}));

    std::istringstream fields(test::wait_for_marker(marker));
    std::string build;
    long pid = 0;
    long session = -1;
    fields >> build >> pid >> session;
    EXPECT_EQ(build, "new");
    EXPECT_EQ(session, pid) << "the restarted launcher leads a session of its own";
    EXPECT_EQ(test::read_file(current), new_build);
    EXPECT_EQ(test::read_file(new_file), new_build);  // stays for the next download
    // The script deletes itself as its last step, just after starting the launcher.
    for (int i = 0; i < 100 && fs::exists(script); ++i) {
        // Polls every 50 ms, up to 100 times, about five seconds in all.
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_FALSE(fs::exists(script));
}

TEST(ApplyLauncherUpdate, ScriptThatCannotBeWritten) {
    test::TempFolder temp;
    const fs::path script = temp.path() / "missing folder" / "launcher_update.sh";
    // The script's folder does not exist, and the error carries the system's text for ENOENT.
    EXPECT_EQ(apply_launcher_update(temp.path() / "new", temp.path() / "current", script),
              std::unexpected("Cannot write update script: " + platform::os_error_text(ENOENT)));
    // apply_launcher_update does not create the missing folder.
    EXPECT_FALSE(fs::exists(script.parent_path()));
}

// ---- the guard file -----------------------------------------------------------------

TEST(UpdateAttempt, RemembersOneDigestUntilForgotten) {
    test::TempFolder temp;
    const fs::path file = temp.path() / "launcher_update_attempt";
    const std::string a(64, 'a');
    const std::string b(64, 'b');
    // With no guard file, no digest counts as a repeat.
    EXPECT_FALSE(repeats_last_attempt(file, a));  // no file

    ASSERT_TRUE(remember_attempt(file, a).has_value());
    EXPECT_EQ(test::read_file(file), a);
    const struct {
        std::string digest;
        bool repeats;
    } cases[] = {
        {a, true}, {b, false}, {std::string(64, 'A'), false}, {a + "\n", false}, {"", false}};
    for (const auto& c : cases) {
        EXPECT_EQ(repeats_last_attempt(file, c.digest), c.repeats) << c.digest;
    }

    // A second remember_attempt replaces the stored digest rather than adding to it.
    ASSERT_TRUE(remember_attempt(file, b).has_value());
    EXPECT_FALSE(repeats_last_attempt(file, a));
    EXPECT_TRUE(repeats_last_attempt(file, b));
    forget_attempt(file);
    EXPECT_FALSE(fs::exists(file));
    forget_attempt(file);  // nothing there: nothing happens
    // remember_attempt reports failure when the guard file's folder does not exist.
    EXPECT_FALSE(remember_attempt(temp.path() / "missing" / "file", a).has_value());
}

}  // namespace
}  // namespace vexa::self_update

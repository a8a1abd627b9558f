// The update run against a real HTTPS server on loopback, with real archives, a sandboxed
// HOME and a real client process. The status sequence is observed through the status
// observer, with the time of each write: the run's pauses are checked as lower bounds
// only, never as upper ones. The launcher of these runs is this test program, installed
// the way a user's launcher is: the install location names it (a link), so the
// maintenance phase finds it installed and never starts another copy, and the server
// publishes its own digest.

#include "main/update_run.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <spdlog/sinks/ostream_sink.h>
#include "support/temp_folder.h"

#include "base/logging.h"
#include "base/paths.h"
#include "config/locations.h"
#include "config/state.h"
#include "platform/file_reader.h"
#include "platform/known_folders.h"
#include "platform/run_lock.h"
#include "platform/sha256.h"
#include "support/https_server.h"
#include "support/scoped_env.h"

namespace vexa::main {
namespace {

using namespace base;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view BASE_PATH = "/software/updates/zelvorant/vexa-client-electron";

using test::read_file;
using test::write_file;

// The same hex form is used to build the manifests and to check what the run recorded in its
// state, so the two always compare equal for the same bytes.
std::string sha256_of(std::string_view bytes) {
    platform::Sha256 digest;
    digest.update({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    return digest.finish_hex();
}

// std::system gives 0 only when the shell command ends with status 0, so any failing tool step is
// reported with the full command.
void run_checked(const std::string& command) {
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// The client: records the three variables it received, then ends.
constexpr std::string_view CLIENT_SCRIPT =
    "#!/bin/sh\n"
    "out=\"$VEXA_HOME/../client-record\"\n"
    "printf 'VEXA_HOME=%s\\nVEXA_JRE_PATH=%s\\nVEXA_JAR_PATH=%s\\n' \"$VEXA_HOME\" "
    "\"$VEXA_JRE_PATH\" \"$VEXA_JAR_PATH\" > \"$out.tmp\"\n"
    "mv \"$out.tmp\" \"$out.txt\"\n";

// One release: the three components built with python3's zipfile and GNU tar.
struct Release {
    // S bytes in all. After it is written, python reopens the zip and sets a one-byte comment only
    // when its size is odd, so S is even and S / 2 is exact.
    std::string jre_zip;      // bin/java.exe, padded to an even size
    // S / 2 bytes. The progress fractions in the first-install test then come out as exact
    // decimals.
    std::string backend_jar;  // half the runtime's size
    std::string app_targz;    // "ZELVORANT VEXA Client.exe", mode 0755
};

// Builds the sources under work/release-src, packs them with python3 and GNU tar, and keeps the
// archives' bytes for serving. The same release is built anew for every test.
Release make_release(const fs::path& work) {
    Release release;
    const fs::path src = work / "release-src";
    write_file(src / "jre" / "bin" / "java.exe", "#!/bin/sh\necho java\n");
    write_file(src / "app" / "ZELVORANT VEXA Client.exe", CLIENT_SCRIPT);
    // The executable bit travels in the tar entry. The unpacked client is then run as it is.
    fs::permissions(src / "app" / "ZELVORANT VEXA Client.exe", fs::perms(0755));
    const fs::path zip = work / "jre.zip";
    // The cd makes the entry's name bin/java.exe, relative to the jre folder, so it unpacks to
    // jre/bin/java.exe below the destination.
    run_checked("cd '" + (src / "jre").string() +
                "' && python3 -c \"import zipfile,os,sys\n"
                "z=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED)\n"
                "z.write('bin/java.exe')\n"
                "z.close()\n"
                "z=zipfile.ZipFile(sys.argv[1],'a')\n"
                "z.comment=b'' if os.path.getsize(sys.argv[1])%2==0 else b'x'\n"
                "z.close()\" '" +
                zip.string() + "'");
    const fs::path targz = work / "app.tar.gz";
    run_checked("tar -czf '" + targz.string() + "' -C '" + (src / "app").string() +
                "' 'ZELVORANT VEXA Client.exe'");
    release.jre_zip = read_file(zip);
    release.app_targz = read_file(targz);
    // Filler bytes: the backend is a plain file, and only its size and digest matter.
    release.backend_jar = std::string(release.jre_zip.size() / 2, 'j');
    return release;
}

// One manifest entry together with the bytes served for it. The manifest's sha256 is computed from
// bytes. size is kept apart from bytes.size(), so a manifest may claim any size.
struct Component {
    std::string id;
    std::string url;
    std::string bytes;
    std::string type;
    std::string destination;
    std::uint64_t size;  // as the manifest claims
};

// Each component's version is "1." followed by its index. With the standard list, jre is 1.0,
// backend 1.1 and app 1.2, which is what the log and state checks expect. Only the named platform
// key holds components.
std::string manifest_json(const std::vector<Component>& components,
                          std::string_view platform = "win-x64") {
    std::ostringstream out;
    out << R"({"version": "2026.12.1", "releaseDate": null, "platforms": {")" << platform
        << R"(": {"components": [)";
    for (std::size_t i = 0; i < components.size(); ++i) {
        const auto& c = components[i];
        // The index also chooses the separator: no comma before the first entry.
        out << (i ? "," : "") << R"({"id": ")" << c.id << R"(", "version": "1.)" << i
            << R"(", "url": ")" << c.url << R"(", "sha256": ")" << sha256_of(c.bytes)
            << R"(", "size": )" << c.size << R"(, "type": ")" << c.type << R"(", "destination": ")"
            << c.destination << R"("})";
    }
    // Closes the components array, the platform object, platforms and the root object.
    out << "]}}}";
    return out.str();
}

// Members are built in declaration order. folder_ exists before root_ binds to its path, and the
// server and CA are destroyed before env_ restores the environment and folder_ goes.
class UpdateRun : public ::testing::Test {
  protected:
    // HOME points into the temporary folder, and the XDG variables are cleared. The data folder,
    // the start menu and the desktop checked below are then expected under home_.
    void SetUp() override {
        home_ = root_ / "home";
        fs::create_directories(home_);
        env_.set("HOME", home_.string());
        env_.set("XDG_DATA_HOME", std::nullopt);
        env_.set("XDG_CONFIG_HOME", std::nullopt);
        env_.set("XDG_DESKTOP_DIR", std::nullopt);
        // Proxy variables are cleared, so each request goes straight to the loopback server. One
        // test sets HTTPS_PROXY again through env_, which restores it afterwards.
        for (const char* name :
             {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"}) {
            env_.set(name, std::nullopt);
        }
        release_ = make_release(root_);
        log_sink_ = std::make_shared<spdlog::sinks::ostream_sink_mt>(log_);
        log_sink_->set_formatter(make_log_formatter());
        // All three targets write into log_. Tests match lines of vexa_launcher::version_check and
        // vexa_launcher::installer as well as plain vexa_launcher.
        for (auto target : {TARGET_LAUNCHER, TARGET_VERSION_CHECK, TARGET_INSTALLER}) {
            logger(target)->sinks().push_back(log_sink_);
        }
        // Comes last, once HOME and the XDG variables are set as the run will see them.
        install_this_program();
    }

    // The user's desktop and start menu, and the launcher at its install location.
    void install_this_program() {
        // The desktop and start menu folders exist beforehand, so the maintenance phase can put
        // its .lnk shortcuts there.
        fs::create_directories(home_ / "Desktop");
        fs::create_directories(start_menu());
        const auto program = platform::current_exe_path();
        ASSERT_TRUE(program.has_value()) << program.error();
        const fs::path install_exe = *config::install_exe();
        fs::create_directories(install_exe.parent_path());
        // The install location is a symbolic link to the running test binary, so the normalized
        // paths compared next are equal.
        fs::create_symlink(*program, install_exe);
        // Never run a copy of the tests, never replace this program.
        ASSERT_EQ(base::normalize_path(install_exe), base::normalize_path(*program));
        // publish() serves this digest as the launcher's. The maintenance phase then finds the
        // published launcher already running and downloads nothing.
        const auto digest = platform::sha256_file_hex(*program);
        ASSERT_TRUE(digest.has_value()) << digest.error();
        own_digest_ = *digest;
    }

    // The loggers are shared and outlive the fixture. Removing the sink keeps later tests from
    // writing into this fixture's log_.
    void TearDown() override {
        for (auto target : {TARGET_LAUNCHER, TARGET_VERSION_CHECK, TARGET_INSTALLER}) {
            auto& sinks = logger(target)->sinks();
            std::erase(sinks, log_sink_);
        }
    }

    fs::path data_dir() const { return home_ / ".zelvorant-vexa-client"; }
    // The client script writes to $VEXA_HOME/../client-record.txt. VEXA_HOME is data_dir(), so the
    // record lands directly in home_.
    fs::path client_record() const { return home_ / "client-record.txt"; }
    // Under home_/.config, as the run is expected to place the start menu once XDG_CONFIG_HOME is
    // cleared.
    fs::path start_menu() const {
        return home_ / ".config" / "Microsoft" / "Windows" / "Start Menu" / "Programs";
    }

    // An archive unpacked into jre, a plain file written to java/electron-backend.jar, and an
    // archive unpacked into app. The claimed sizes are S, S / 2 and S / 2, a total of 2S.
    std::vector<Component> standard_components() const {
        return {
            {"jre", "components/jre.zip", release_.jre_zip, "archive", "jre",
             release_.jre_zip.size()},
            {"backend", "components/electron-backend.jar", release_.backend_jar, "file",
             "java/electron-backend.jar", release_.backend_jar.size()},
            // The manifest size of the last item only weighs in the total.
            {"app", "components/app.tar.gz", release_.app_targz, "archive", "app",
             release_.backend_jar.size()},
        };
    }

    // The launcher manifest of the release: this program's own digest unless told.
    void publish_launcher(std::string sha256, std::string_view url = "launcher/vexa-launcher.exe",
                          std::string_view platform = "win-x64") {
        // The version 1.0.6 and the size 1024 are fixed. The tests vary only the digest, the url
        // and the platform key.
        server_.serve(std::string(BASE_PATH) + "/launcher-version.json",
                      R"({"version": "1.0.6", "platforms": {")" + std::string(platform) +
                          R"(": {"url": ")" + std::string(url) + R"(", "sha256": ")" + sha256 +
                          R"(", "size": 1024}}})");
    }

    // Serves the launcher manifest with this program's digest, the release manifest and every
    // component's bytes. Tests call it again to change what is served, and rely on the later serve
    // of a path replacing the earlier one.
    void publish(const std::vector<Component>& components, std::string_view platform = "win-x64") {
        publish_launcher(own_digest_);
        server_.serve(std::string(BASE_PATH) + "/version.json",
                      manifest_json(components, platform));
        for (const auto& c : components) {
            server_.serve(std::string(BASE_PATH) + "/" + c.url, c.bytes);
        }
    }

    // Runs the flow in-process; returns what was posted, one line per write, from the
    // component phase's first status on. What the maintenance phase posted before it is
    // kept in maintenance_events_. hook, when given, sees every write after it was
    // recorded, on the worker's side of the status.
    std::vector<std::string> run(std::string base_url = {},
                                 std::function<void(const std::string&)> hook = {}) {
        // Empty means the loopback server. Unreachable tests pass an https base on port 1 instead.
        if (base_url.empty()) {
            base_url = server_.url(BASE_PATH);
        }
        // A fresh status per run, so each run's snapshot and observed writes stand alone.
        auto status = make_status();
        std::vector<std::string> events;
        event_times_.clear();
        // The time is pushed before the line, one time per write. event_times_[i] therefore always
        // belongs to events[i], which pause_between relies on. events and hook are captured by
        // reference and live until run returns.
        status->set_observer([this, &events, &hook](const StatusEvent& event) {
            event_times_.push_back(std::chrono::steady_clock::now());
            switch (event.kind) {
                case StatusEvent::Kind::Status:
                    events.push_back("status: " + event.text);
                    break;
                case StatusEvent::Kind::Error:
                    events.push_back("error: " + event.text);
                    break;
                case StatusEvent::Kind::Progress: {
                    std::ostringstream p;
                    p << "progress: " << event.progress;
                    events.push_back(p.str());
                    break;
                }
                case StatusEvent::Kind::Close:
                    events.push_back("close");
                    break;
            }
            // The hook sees the line just recorded. A hook that throws, or releases a lock, does
            // so from inside the status write.
            if (hook) {
                hook(events.back());
            }
        });
        // A connection is given up on after 5 s and a request after 30 s, so a stalled run ends
        // within those limits.
        RunSettings settings{base_url, {}};
        settings.http.connect_timeout = 5s;
        settings.http.request_timeout = 30s;
        update_run(status, settings);
        // Kept for the tests that check the final error, status text or close request after the
        // run.
        last_snapshot_ = status->snapshot();
        maintenance_events_.clear();
        // The first "Checking for updates..." marks where the component phase starts. Everything
        // before it is the maintenance phase's. The times are cut by the same count to keep the
        // indexes aligned. Without that status, as when HOME is unset, nothing is split and
        // maintenance_events_ stays empty.
        const auto components =
            std::find(events.begin(), events.end(), "status: Checking for updates...");
        if (components != events.end()) {
            maintenance_events_.assign(events.begin(), components);
            event_times_.erase(event_times_.begin(),
                               event_times_.begin() + (components - events.begin()));
            events.erase(events.begin(), components);
        }
        return events;
    }

    // How often a text occurs in the log.
    std::size_t logged(std::string_view text) const {
        const std::string log = log_.str();
        std::size_t count = 0;
        // The search moves on by one byte, so overlapping matches count too: "aa" occurs twice in
        // "aaa". The tests' texts are long enough that this never inflates a count.
        for (std::size_t at = 0; (at = log.find(text, at)) != std::string::npos; ++at) {
            ++count;
        }
        return count;
    }

    // The messages logged at info level with the target vexa_launcher, in order, from the
    // log's byte offset `from` on.
    std::vector<std::string> launcher_info(std::size_t from = 0) const {
        // The mark ends in ": " right after vexa_launcher, so lines of the
        // vexa_launcher::installer and vexa_launcher::version_check targets never match. The
        // leading space ties the match to the INFO level.
        static constexpr std::string_view MARK = " INFO vexa_launcher: ";
        std::vector<std::string> found;
        // Tests pass the log's size taken before a run, so only that run's lines are read.
        std::istringstream lines(log_.str().substr(from));
        for (std::string line; std::getline(lines, line);) {
            if (const auto at = line.find(MARK); at != std::string::npos) {
                found.push_back(line.substr(at + MARK.size()));
            }
        }
        return found;
    }

    std::string started_client_event() const {
        return "Started the client " + (data_dir() / "app" / "ZELVORANT VEXA Client.exe").string();
    }

    // The client runs detached: wait (bounded) for its record.
    std::string wait_for_client() {
        // At most 200 waits of 50 ms, about 10 s. The script writes to a .tmp file and renames it,
        // so once the .txt exists it is complete.
        for (int i = 0; i < 200 && !fs::exists(client_record()); ++i) {
            std::this_thread::sleep_for(50ms);
        }
        return read_file(client_record());
    }

    // Three lines in the order and format of the script's printf.
    std::string expected_client_record() const {
        return "VEXA_HOME=" + data_dir().string() +
               "\nVEXA_JRE_PATH=" + (data_dir() / "jre" / "bin" / "java.exe").string() +
               "\nVEXA_JAR_PATH=" + (data_dir() / "java" / "electron-backend.jar").string() + "\n";
    }

    // Progress lines are dropped, so status comparisons don't depend on how many progress writes a
    // download made.
    static std::vector<std::string> statuses(const std::vector<std::string>& events) {
        std::vector<std::string> out;
        for (const auto& e : events) {
            if (e.starts_with("status: ") || e.starts_with("error: ") || e == "close") {
                out.push_back(e);
            }
        }
        return out;
    }

    // Milliseconds from the first write `from` of the last run to the first write `to`
    // after it.
    std::int64_t pause_between(const std::vector<std::string>& events, const std::string& from,
                               const std::string& to) const {
        // The second search starts at the first match, so to must come at or after from. If from
        // is missing, both finds end at end(), and the failure is reported.
        const auto first = std::find(events.begin(), events.end(), from);
        const auto second = std::find(first, events.end(), to);
        if (second == events.end()) {
            ADD_FAILURE() << "no \"" << from << "\" followed by \"" << to << "\"";
            // -1 is below every bound the tests check with EXPECT_GE, so a missing pair can never
            // pass as a long enough pause.
            return -1;
        }
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   event_times_.at(static_cast<std::size_t>(second - events.begin())) -
                   event_times_.at(static_cast<std::size_t>(first - events.begin())))
            .count();
    }

    // The progress values posted after the given status line and before the next one.
    static std::vector<std::string> progress_after(const std::vector<std::string>& events,
                                                   const std::string& status_line) {
        std::vector<std::string> found;
        // A missing status yields a one-line marker instead of an empty list. A test expecting no
        // progress then fails visibly rather than passing.
        auto at = std::find(events.begin(), events.end(), status_line);
        if (at == events.end()) {
            return {"(status not posted)"};
        }
        // Only the run of progress lines directly after the status is taken; the first other line
        // ends it.
        for (++at; at != events.end() && at->starts_with("progress: "); ++at) {
            found.push_back(*at);
        }
        return found;
    }

    // The last progress posted before the given status line.
    static std::string progress_before(const std::vector<std::string>& events,
                                       const std::string& status_line) {
        // Empty when no progress came before the status. "(status not posted)" only when the
        // status never appears.
        std::string last;
        for (const auto& e : events) {
            if (e == status_line) {
                return last;
            }
            if (e.starts_with("progress: ")) {
                last = e;
            }
        }
        return "(status not posted)";
    }

    // Read anew from the data folder on each call, so it shows what the last run saved.
    config::LocalState state() const { return config::load_state(data_dir() / "state.json"); }

    test::TempFolder folder_;
    // Bound to the path folder_ owns. folder_ is declared first, so the path exists when this is
    // initialized.
    const fs::path& root_ = folder_.path();
    fs::path home_;
    // Restores every variable a test or SetUp changed when the fixture ends.
    test::ScopedEnv env_;
    test::ScopedTestCa ca_;
    test::HttpsServer server_;
    Release release_;
    std::string own_digest_;
    // The writes before "Checking for updates..." in the last run; empty when that status never
    // came.
    std::vector<std::string> maintenance_events_;
    std::ostringstream log_;
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> log_sink_;
    StatusSnapshot last_snapshot_;
    // Parallel to the events a run returns, one steady-clock time per write.
    std::vector<std::chrono::steady_clock::time_point> event_times_;
};

// "Starting application...", a pause of 300 ms, the client's start, another of 500 ms so
// that the user sees it being started, then the close request.
constexpr std::int64_t START_TO_CLOSE_MS = 300 + 500;

// Components of S, S / 2 and S / 2 bytes give a total of 2S.
TEST_F(UpdateRun, FirstInstallDownloadsInstallsRecordsAndStartsTheClient) {
    publish(standard_components());
    const auto events = run();
    EXPECT_EQ(statuses(events), (std::vector<std::string>{
                                    "status: Checking for updates...",
                                    "status: Downloading Java Runtime (1/3)...",
                                    "status: Installing Java Runtime...",
                                    "status: Downloading Backend (2/3)...",
                                    "status: Installing Backend...",
                                    "status: Downloading Application (3/3)...",
                                    "status: Installing Application...",
                                    "status: Starting application...",
                                    "close",
                                }));
    // After the split, events[0] is the check status, so index 1 is the first write after it.
    EXPECT_EQ(events[1], "progress: -1");
    // After the jre, S of 2S bytes are in, giving 0.5. After the backend, S + S / 2 of 2S, giving
    // 0.75.
    EXPECT_EQ(progress_before(events, "status: Installing Java Runtime..."), "progress: 0.5");
    EXPECT_EQ(progress_before(events, "status: Installing Backend..."), "progress: 0.75");
    // Nothing resets the bar during an installation: it keeps the last download fraction
    // until the next download moves it.
    for (const char* installing :
         {"status: Installing Java Runtime...", "status: Installing Backend...",
          "status: Installing Application..."}) {
        EXPECT_EQ(progress_after(events, installing), std::vector<std::string>{}) << installing;
    }
    // The installation in between posted no progress, so the bar still shows the jre's 0.5.
    EXPECT_EQ(progress_before(events, "status: Downloading Backend (2/3)..."), "progress: 0.5");
    EXPECT_GE(pause_between(events, "status: Starting application...", "close"), START_TO_CLOSE_MS);

    EXPECT_EQ(wait_for_client(), expected_client_record());
    EXPECT_EQ(read_file(data_dir() / "jre" / "bin" / "java.exe"), "#!/bin/sh\necho java\n");
    EXPECT_EQ(read_file(data_dir() / "java" / "electron-backend.jar"), release_.backend_jar);
    const auto s = state();
    ASSERT_EQ(s.components.size(), 3U);
    EXPECT_EQ(s.components.at("jre").sha256, sha256_of(release_.jre_zip));
    // "1.2" comes from the app's index 2 in manifest_json.
    EXPECT_EQ(s.components.at("app").version, "1.2");
    EXPECT_EQ(s.app_version, "2026.12.1");
    EXPECT_EQ(s.launcher_version, "1.0.5");
    // Downloads are deleted once installed.
    EXPECT_TRUE(fs::is_empty(data_dir() / "temp"));
    EXPECT_FALSE(last_snapshot_.error.has_value());
    EXPECT_EQ(log_.str().find("ERROR"), std::string::npos) << log_.str();
    // The log tells the same story step by step.
    const std::string base = server_.url(BASE_PATH);
    // Every run starts with the maintenance phase's lines, hence the shortcut and launcher
    // messages ahead of the release.
    EXPECT_EQ(
        launcher_info(),
        (std::vector<std::string>{
            "Shortcuts created/verified!",
            "The launcher is up to date (published version 1.0.6)",
            "Release 2026.12.1 is published; 3 component(s) to update",
            "Downloading Java Runtime 1.0 (1/3) from " + base + "/components/jre.zip",
            "Installed Java Runtime 1.0 into " + (data_dir() / "jre").string(),
            "Downloading Backend 1.1 (2/3) from " + base + "/components/electron-backend.jar",
            "Installed Backend 1.1 into " + (data_dir() / "java" / "electron-backend.jar").string(),
            "Downloading Application 1.2 (3/3) from " + base + "/components/app.tar.gz",
            "Installed Application 1.2 into " + (data_dir() / "app").string(),
            started_client_event(),
        }))
        << log_.str();
}

// Lock name and file must be the same ones the run uses, so that the two runs contend for one
// lock.
TEST_F(UpdateRun, WaitsForAnotherLauncherThenGoesOnAndReleasesTheLock) {
    publish(standard_components());
    const std::string name = "ZELVORANT VEXA Client launcher";
    const fs::path lock_file = data_dir() / "launcher.lock";
    // Another launcher's run holds the lock; it ends as soon as this run waits for it.
    auto other = platform::RunLock::acquire(name, lock_file, {});
    ASSERT_TRUE(other.has_value()) << other.error();
    std::optional<platform::RunLock> held(std::move(*other));
    bool release_seen = false;
    // The hook runs when the run posts its waiting status. Seeing the lock still held proves the
    // run was waiting on it, and resetting the lock lets the run go on.
    const auto events = run({}, [&](const std::string& event) {
        if (event == "status: Waiting for another launcher to finish...") {
            release_seen = held.has_value();
            held.reset();
        }
    });
    EXPECT_TRUE(release_seen);
    ASSERT_FALSE(maintenance_events_.empty());
    EXPECT_EQ(maintenance_events_.front(), "status: Waiting for another launcher to finish...");
    EXPECT_EQ(logged("INFO vexa_launcher: Another launcher is running; waiting for it to finish"),
              1U);
    EXPECT_EQ(statuses(events).back(), "close");
    EXPECT_EQ(wait_for_client(), expected_client_record());

    // The run let go of the lock when it ended.
    bool waited = false;
    // The callback would run only if this acquire had to wait. It staying false shows the run's
    // lock was let go.
    auto next = platform::RunLock::acquire(name, lock_file, [&] { waited = true; });
    ASSERT_TRUE(next.has_value()) << next.error();
    EXPECT_FALSE(waited);
}

TEST_F(UpdateRun, LockThatCannotBeTakenIsOnlyAWarning) {
    publish(standard_components());
    // A folder at the lock file's path, so taking the lock fails; the run logs one warning and
    // goes on.
    fs::create_directories(data_dir() / "launcher.lock");  // not a file a lock can be taken on
    const auto events = run();
    EXPECT_EQ(logged("WARN vexa_launcher: Cannot take the launcher lock " +
                     (data_dir() / "launcher.lock").string() + ": "),
              1U)
        << log_.str();
    EXPECT_EQ(statuses(events).back(), "close");
    EXPECT_EQ(wait_for_client(), expected_client_record());
}

// The first run installs everything, so the second one has an installed client to fall back on.
TEST_F(UpdateRun, UnparsableProxySettingIsLoggedAndNeverGoneAround) {
    publish(standard_components());
    run();
    ASSERT_EQ(wait_for_client(), expected_client_record());
    fs::remove(client_record());
    // Requests counted so far. The bad proxy setting makes both fetches fail before any request
    // reaches the server, so the count stays the same.
    const std::size_t requests = server_.requests().size();

    // Port 99999 is above 65535, the highest port number.
    env_.set("HTTPS_PROXY", "http://proxy.example:99999");
    const auto events = run();
    EXPECT_EQ(server_.requests().size(), requests);
    const std::string reason =
        "Invalid proxy setting HTTPS_PROXY=\"http://proxy.example:99999\": bad port \"99999\"";
    EXPECT_EQ(logged("WARN vexa_launcher: Cannot fetch version.json: Failed to fetch "
                     "version.json: " +
                     reason),
              1U)
        << log_.str();
    EXPECT_EQ(logged("WARN vexa_launcher: Cannot check launcher updates: Failed to fetch "
                     "launcher-version.json: " +
                     reason),
              1U)
        << log_.str();
    // As without a network: the installed client starts.
    EXPECT_EQ(statuses(events).back(), "close");
    EXPECT_EQ(wait_for_client(), expected_client_record());
}

TEST_F(UpdateRun, SecondStartIsUpToDateAndStartsTheClient) {
    publish(standard_components());
    run();
    ASSERT_EQ(wait_for_client(), expected_client_record());
    fs::remove(client_record());
    // Saved byte for byte: the up-to-date run must leave the state file untouched.
    const std::string saved = read_file(data_dir() / "state.json");

    // Offset into log_, so launcher_info reads only the second run's lines.
    const std::size_t log_before = log_.str().size();
    const auto events = run();
    EXPECT_EQ(launcher_info(log_before),
              (std::vector<std::string>{"The launcher is up to date (published version 1.0.6)",
                                        "Release 2026.12.1 is published; 0 component(s) to update",
                                        "All components are up to date", started_client_event()}))
        << log_.str();
    EXPECT_EQ(statuses(events),
              (std::vector<std::string>{"status: Checking for updates...",
                                        "status: All components up to date.",
                                        "status: Starting application...", "close"}));
    // A pause of at least 300 ms between the up-to-date status and the start.
    EXPECT_GE(pause_between(events, "status: All components up to date.",
                            "status: Starting application..."),
              300);
    EXPECT_GE(pause_between(events, "status: Starting application...", "close"), START_TO_CLOSE_MS);
    EXPECT_EQ(wait_for_client(), expected_client_record());
    EXPECT_EQ(read_file(data_dir() / "state.json"), saved);  // nothing to record
}

TEST_F(UpdateRun, OfflineStartsTheInstalledClientOrAsksForTheNetwork) {
    // First install without any server: the error stays, nothing is started.
    const std::string unreachable = "https://localhost:1" + std::string(BASE_PATH);
    auto events = run(unreachable);
    EXPECT_EQ(statuses(events),
              (std::vector<std::string>{"status: Checking for updates...",
                                        "error: Internet connection required for first install."}));
    // The error stays in the window: no close request follows.
    EXPECT_FALSE(last_snapshot_.close_requested);
    EXPECT_NE(log_.str().find("WARN vexa_launcher: Cannot fetch version.json: Failed to fetch "
                              "version.json: "),
              std::string::npos)
        << log_.str();

    // With the server published, the same fixture now installs, and the next unreachable run has
    // something to launch.
    publish(standard_components());
    run();
    ASSERT_EQ(wait_for_client(), expected_client_record());
    fs::remove(client_record());

    const std::size_t log_before = log_.str().size();
    events = run(unreachable);
    EXPECT_EQ(launcher_info(log_before),
              (std::vector<std::string>{"Offline mode: starting the installed version",
                                        started_client_event()}))
        << log_.str();
    EXPECT_EQ(statuses(events),
              (std::vector<std::string>{"status: Checking for updates...",
                                        "status: Offline mode \u2014 launching cached version...",
                                        "status: Starting application...", "close"}));
    // The offline status stays up for at least 500 ms before the start.
    EXPECT_GE(pause_between(events, "status: Offline mode \u2014 launching cached version...",
                            "status: Starting application..."),
              500);
    EXPECT_GE(pause_between(events, "status: Starting application...", "close"), START_TO_CLOSE_MS);
    EXPECT_EQ(wait_for_client(), expected_client_record());
}

TEST_F(UpdateRun, RecordedComponentsWithoutClientAreNotDownloadedAgain) {
    publish(standard_components());
    run();
    ASSERT_EQ(wait_for_client(), expected_client_record());
    // The state still records all three components with matching digests, so nothing is planned.
    // The client's file is gone, and the run reports an error.
    fs::remove(data_dir() / "app" / "ZELVORANT VEXA Client.exe");
    const auto events = run();
    EXPECT_EQ(statuses(events),
              (std::vector<std::string>{"status: Checking for updates...",
                                        "error: No components available for this platform."}));
}

TEST_F(UpdateRun, FailedDownloadKeepsEarlierItemsAndNextRunPlansTheRest) {
    auto components = standard_components();
    publish(components);
    // A 404 for the backend only. The jre before it is downloaded, installed and recorded.
    server_.serve(std::string(BASE_PATH) + "/components/electron-backend.jar", "gone",
                  test::HttpsServer::Length::Declared, 404);
    auto events = run();
    EXPECT_EQ(statuses(events).back(),
              "error: Failed to download Backend: Download returned HTTP 404 Not Found");
    // The status text stays at the step that failed, not at the error.
    EXPECT_EQ(last_snapshot_.status_text, "Downloading Backend (2/3)...");
    auto s = state();
    EXPECT_EQ(s.components.size(), 1U);
    EXPECT_TRUE(s.components.contains("jre"));
    EXPECT_FALSE(s.app_version.has_value());

    // Publishing again serves the backend's bytes in place of the 404.
    publish(components);
    events = run();
    const auto seen = statuses(events);
    // Numbering counts only the items left to update: the backend is now 1 of 2 and the
    // application 2 of 2.
    EXPECT_EQ(seen[1], "status: Downloading Backend (1/2)...");
    EXPECT_EQ(seen[3], "status: Downloading Application (2/2)...");
    EXPECT_EQ(wait_for_client(), expected_client_record());
    EXPECT_EQ(state().components.size(), 3U);
}

TEST_F(UpdateRun, FailedInstallShowsTheErrorAndRecordsNothing) {
    auto components = standard_components();
    // The download is kept under the name app.bz2: the component id with the url's last suffix, as
    // the expected path shows.
    components[2].url = "components/app.tar.bz2";  // no unpacker for this format
    publish(components);
    const auto events = run();
    const std::string download = (data_dir() / "temp" / "app.bz2").string();
    EXPECT_EQ(statuses(events).back(),
              "error: Failed to install Application: Unknown archive format: " + download);
    EXPECT_EQ(last_snapshot_.status_text, "Installing Application...");
    EXPECT_FALSE(state().components.contains("app"));
    EXPECT_TRUE(fs::exists(download));  // stays in the temporary folder
    // The window may show only part of an error; the log has the whole text.
    EXPECT_NE(log_.str().find("ERROR vexa_launcher: Failed to install Application: Unknown "
                              "archive format: " +
                              download + "\n"),
              std::string::npos)
        << log_.str();
}

// An update whose archive breaks off part way leaves the working install and its state
// entry as they were: the next offline start launches it.
TEST_F(UpdateRun, FailedUpdateKeepsTheWorkingInstall) {
    // A first run installs a working app and records it.
    auto components = standard_components();
    publish(components);
    run();
    ASSERT_EQ(wait_for_client(), expected_client_record());
    fs::remove(client_record());
    const auto recorded = state().components.at("app");
    // Path to contents for every entry below app, with "" for folders, to compare the tree before
    // and after.
    const auto app_files = [this] {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(data_dir() / "app")) {
            files[entry.path().string()] = entry.is_regular_file() ? read_file(entry.path()) : "";
        }
        return files;
    };
    const auto installed = app_files();

    // manifest_json hashes the bytes as served. The cut archive therefore passes its digest check
    // and fails only while it is unpacked.
    components[2].bytes = release_.app_targz.substr(0, release_.app_targz.size() / 2);
    publish(components);
    auto events = run();
    EXPECT_TRUE(statuses(events).back().starts_with(
        "error: Failed to install Application: Cannot extract tar.gz: "))
        << statuses(events).back();
    // The app's state entry still holds the working install's digest.
    EXPECT_EQ(state().components.at("app").sha256, recorded.sha256);
    EXPECT_EQ(app_files(), installed);

    // Offline, the kept install is launched.
    events = run("https://localhost:1" + std::string(BASE_PATH));
    EXPECT_EQ(statuses(events),
              (std::vector<std::string>{"status: Checking for updates...",
                                        "status: Offline mode \u2014 launching cached version...",
                                        "status: Starting application...", "close"}));
    EXPECT_EQ(wait_for_client(), expected_client_record());
}

// A run that ended between the two renames of a swap left the installed tree set aside;
// the next start puts it back first, and removes what else the run left.
TEST_F(UpdateRun, TreeSetAsideByAnInterruptedSwapIsPutBackAtTheNextStart) {
    publish(standard_components());
    run();
    ASSERT_EQ(wait_for_client(), expected_client_record());
    fs::remove(client_record());
    // The suffixes 4321 make up leftovers of an interrupted swap: the tree set aside, a
    // half-filled staging folder and a state file cut short.
    fs::rename(data_dir() / "app", data_dir() / "app.vexa-aside-4321");
    write_file(data_dir() / "app.vexa-staging-4321" / "half", "half");
    write_file(data_dir() / "state.json.4321.tmp", "{");

    const auto events = run("https://localhost:1" + std::string(BASE_PATH));
    EXPECT_EQ(statuses(events),
              (std::vector<std::string>{"status: Checking for updates...",
                                        "status: Offline mode \u2014 launching cached version...",
                                        "status: Starting application...", "close"}));
    EXPECT_EQ(wait_for_client(), expected_client_record());
    for (const char* gone :
         {"app.vexa-aside-4321", "app.vexa-staging-4321", "state.json.4321.tmp"}) {
        EXPECT_FALSE(fs::exists(data_dir() / gone)) << gone;
    }
}

TEST_F(UpdateRun, UndeterminedHomeIsReportedShownAndLogged) {
    // Without HOME the data folder can't be found, so the run ends before any request. No
    // "Checking for updates..." is posted, so run() returns every write.
    env_.set("HOME", std::nullopt);
    ::testing::internal::CaptureStderr();
    const auto events = run();
    const std::string standard_error = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(standard_error, "Cannot determine home directory\n");
    // The run ends at once, with the message in the window instead of a spinner.
    EXPECT_EQ(events, std::vector<std::string>{"error: Cannot determine home directory"});
    EXPECT_FALSE(last_snapshot_.close_requested);
    EXPECT_NE(log_.str().find("ERROR vexa_launcher: Cannot determine home directory\n"),
              std::string::npos)
        << log_.str();
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(UpdateRun, AnExceptionOnTheWorkerIsLoggedAndShownAsAnError) {
    publish(standard_components());
    // The status write for the second install runs out of memory on the worker.
    const auto events = run({}, [](const std::string& event) {
        if (event == "status: Installing Backend...") {
            throw std::bad_alloc();
        }
    });
    EXPECT_EQ(statuses(events).back(), "error: Unexpected error: out of memory");
    EXPECT_FALSE(last_snapshot_.close_requested);
    EXPECT_NE(log_.str().find("ERROR vexa_launcher: Unexpected error: out of memory"),
              std::string::npos)
        << log_.str();
    // What was installed before stays recorded; nothing after it was attempted.
    const auto s = state();
    EXPECT_EQ(s.components.size(), 1U);
    EXPECT_TRUE(s.components.contains("jre"));
    // The backend was never written, and the client was never started.
    EXPECT_FALSE(fs::exists(data_dir() / "java" / "electron-backend.jar"));
    EXPECT_FALSE(fs::exists(client_record()));
}

TEST_F(UpdateRun, StateSaveFailureIsOnlyAWarning) {
    publish(standard_components());
    // A folder where the state file belongs: every save fails.
    fs::create_directories(data_dir() / "state.json");
    const auto events = run();
    EXPECT_EQ(statuses(events).back(), "close");
    EXPECT_EQ(wait_for_client(), expected_client_record());
    const std::string log = log_.str();
    std::size_t warnings = 0;
    for (std::size_t at = 0; (at = log.find("WARN vexa_launcher: Cannot save state: Write error: ",
                                            at)) != std::string::npos;
         ++at) {
        ++warnings;
    }
    // Four failed saves, each logged once: one after each of the three items and one after the
    // list.
    EXPECT_EQ(warnings, 4U) << log;  // after each of three items, and after the list
}

TEST_F(UpdateRun, OnlyTheExactTypeArchiveIsUnpacked) {
    auto components = standard_components();
    // Only the exact lowercase "archive" is unpacked. This entry is saved as a plain file at its
    // destination, byte for byte as the zip was served.
    components[0].type = "Archive";
    components[0].destination = "jre-copy.zip";
    publish(components);
    run();
    EXPECT_EQ(read_file(data_dir() / "jre-copy.zip"), release_.jre_zip);
    EXPECT_EQ(wait_for_client(), expected_client_record());
}

TEST_F(UpdateRun, ManifestWithoutThisPlatformStartsWhatIsInstalled) {
    publish(standard_components());
    run();
    ASSERT_EQ(wait_for_client(), expected_client_record());
    fs::remove(client_record());

    // Only the release manifest lacks win-x64. publish_launcher keeps its default platform, so the
    // launcher check still succeeds.
    publish(standard_components(), "win-arm64");
    const auto events = run();
    EXPECT_EQ(statuses(events),
              (std::vector<std::string>{"status: Checking for updates...",
                                        "status: All components up to date.",
                                        "status: Starting application...", "close"}));
    EXPECT_NE(log_.str().find("WARN vexa_launcher::version_check: Platform win-x64 not found in "
                              "version.json"),
              std::string::npos)
        << log_.str();
    EXPECT_EQ(wait_for_client(), expected_client_record());
}

TEST_F(UpdateRun, DownloadFileOutsideTheTemporaryFolderIsRefused) {
    auto components = standard_components();
    // A component id that climbs out of the temporary folder makes the download's file name point
    // outside it. The run fails this component before requesting it.
    components[0].id = "../../escape";
    publish(components);
    const auto events = run();
    ASSERT_TRUE(last_snapshot_.error.has_value());
    EXPECT_TRUE(last_snapshot_.error->starts_with("Failed to download ../../escape: "))
        << *last_snapshot_.error;
    // Only the two manifests were requested.
    ASSERT_EQ(server_.requests().size(), 2U);
    EXPECT_EQ(server_.requests().back().path, std::string(BASE_PATH) + "/version.json");
}

// ---- the maintenance phase -----------------------------------------------------------

const std::vector<std::string> MAINTENANCE_CHECKED = {"status: Preparing...",
                                                      "status: Checking for launcher updates..."};

TEST_F(UpdateRun, InstalledLauncherWithoutItsRecordIsRecordedOnce) {
    publish(standard_components());
    const fs::path install_exe = *config::install_exe();
    run();
    EXPECT_EQ(maintenance_events_, MAINTENANCE_CHECKED);
    EXPECT_EQ(logged("INFO vexa_launcher: Shortcuts created/verified!\n"), 1U) << log_.str();
    // One desktop shortcut creation so far; the second run adds the second one.
    const fs::path desktop_link = home_ / "Desktop" / "ZELVORANT VEXA Client.lnk";
    EXPECT_EQ(logged("INFO vexa_launcher::installer: Created desktop shortcut: " +
                     desktop_link.string() + "\n"),
              1U);
    EXPECT_TRUE(fs::exists(start_menu() / "ZELVORANT VEXA Client.lnk"));
    // The first run records the launcher as installed at its install location.
    EXPECT_EQ(state().installed, std::optional<bool>(true));
    EXPECT_EQ(state().install_path, install_exe.string());
    EXPECT_EQ(wait_for_client(), expected_client_record());
    fs::remove(client_record());

    // Found installed: nothing more is logged; a deleted shortcut comes back.
    fs::remove(desktop_link);
    run();
    EXPECT_EQ(maintenance_events_, MAINTENANCE_CHECKED);
    EXPECT_EQ(logged("Shortcuts created/verified!"), 1U);
    // Two desktop creations: the first run's and the one that brings back the deleted link. The
    // start menu link still existed, so it was created only once.
    EXPECT_EQ(logged("Created desktop shortcut: "), 2U);
    EXPECT_EQ(logged("Created start menu shortcut: "), 1U);
    EXPECT_EQ(logged("WARN"), 0U) << log_.str();
    EXPECT_EQ(wait_for_client(), expected_client_record());
    // The launcher manifest was fetched each time; the launcher itself never.
    std::size_t launcher_manifests = 0;
    // The published digest is this program's own, so the launcher itself is never requested.
    for (const auto& request : server_.requests()) {
        EXPECT_FALSE(request.path.ends_with("vexa-launcher.exe"));
        launcher_manifests += request.path.ends_with("/launcher-version.json") ? 1 : 0;
    }
    EXPECT_EQ(launcher_manifests, 2U);
}

struct LauncherFailureCase {
    std::string name;
    // "" serves a 404. "published" publishes the digest of "the published build". Any other text
    // is served as the manifest.
    std::string manifest;  // "", or the launcher manifest's body as served
    std::string launcher;  // the bytes served as the published launcher, if any
    std::vector<std::string> maintenance;
    std::string warning;  // the start of the logged warning, "" for none
};

class LauncherUpdateFailures : public UpdateRun,
                               public ::testing::WithParamInterface<LauncherFailureCase> {};

// Every failure is only logged; the components are checked and the client starts.
TEST_P(LauncherUpdateFailures, AreOnlyLoggedAndTheClientStarts) {
    const LauncherFailureCase& c = GetParam();
    publish(standard_components());
    // The three manifest kinds of the row, chosen by the text of c.manifest.
    if (c.manifest.empty()) {
        server_.serve(std::string(BASE_PATH) + "/launcher-version.json", "",
                      test::HttpsServer::Length::Declared, 404);
    } else if (c.manifest != "published") {
        server_.serve(std::string(BASE_PATH) + "/launcher-version.json", c.manifest);
    } else {
        // Another build is published, but what arrives is not it.
        publish_launcher(sha256_of("the published build"));
    }
    // Served only when the row gives bytes. Otherwise the launcher's path is never served; the
    // download_not_found row expects that download to fail with a 404.
    if (!c.launcher.empty()) {
        server_.serve(std::string(BASE_PATH) + "/launcher/vexa-launcher.exe", c.launcher);
    }

    const auto events = run();
    EXPECT_EQ(maintenance_events_, c.maintenance);
    EXPECT_EQ(statuses(events).back(), "close");
    EXPECT_EQ(wait_for_client(), expected_client_record());
    if (c.warning.empty()) {
        EXPECT_EQ(logged("WARN"), 0U) << log_.str();
    } else {
        EXPECT_EQ(logged("WARN vexa_launcher: " + c.warning), 1U) << log_.str();
        EXPECT_EQ(logged("WARN"), 1U) << log_.str();
    }
    // The test binary's digest is unchanged: no failed update replaced the running program.
    EXPECT_EQ(platform::sha256_file_hex(*platform::current_exe_path()), own_digest_);
    // No update script was left in the temporary folder.
    EXPECT_FALSE(fs::exists(data_dir() / "temp" / "launcher_update.sh"));
}

// The maintenance statuses, then "Updating launcher..." and the given progress lines. A full
// download that fails its digest posts one "progress: 1"; a 404 posts none.
std::vector<std::string> download_statuses(std::vector<std::string> progress) {
    std::vector<std::string> events = MAINTENANCE_CHECKED;
    events.push_back("status: Updating launcher...");
    events.insert(events.end(), progress.begin(), progress.end());
    return events;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LauncherUpdateFailures,
    ::testing::Values(
        LauncherFailureCase{"manifest_missing", "", "", MAINTENANCE_CHECKED,
                            "Cannot check launcher updates: launcher-version.json returned "
                            "HTTP 404 Not Found\n"},
        LauncherFailureCase{"manifest_broken", R"({"version": "1.0.6", "platforms": {)", "",
                            MAINTENANCE_CHECKED,
                            "Cannot check launcher updates: Failed to parse "
                            "launcher-version.json: "},
        // The check is silent when the platform is not published.
        LauncherFailureCase{"no_platform_entry",
                            R"({"version": "1.0.6", "platforms": {"linux-x64": {"url": "x", )"
                            R"("sha256": "00", "size": 1}}})",
                            "", MAINTENANCE_CHECKED, ""},
        LauncherFailureCase{"download_fails_its_digest", "published", "a tampered build",
                            download_statuses({"progress: 1"}),
                            "Launcher download failed: SHA256 mismatch: expected " +
                                sha256_of("the published build") + ", got " +
                                sha256_of("a tampered build") + "\n"},
        LauncherFailureCase{"download_not_found", "published", "", download_statuses({}),
                            "Launcher download failed: Download returned HTTP 404 Not Found\n"}),
    [](const auto& info) { return info.param.name; });

TEST_F(UpdateRun, UnreachableServerGoesStraightToTheComponents) {
    publish(standard_components());
    run();
    ASSERT_EQ(wait_for_client(), expected_client_record());
    fs::remove(client_record());
    run("https://localhost:1" + std::string(BASE_PATH));
    EXPECT_EQ(maintenance_events_, MAINTENANCE_CHECKED);
    EXPECT_EQ(logged("WARN vexa_launcher: Cannot check launcher updates: Failed to fetch "
                     "launcher-version.json: "),
              1U)
        << log_.str();
    EXPECT_EQ(wait_for_client(), expected_client_record());
}

// The guard against a swap that keeps failing: the digest the last hand-over was meant to
// install, in the temporary folder.
TEST_F(UpdateRun, LastHandOverThatDidNotTakeEffectIsSkippedOnce) {
    // The attempt file holds the digest of the last hand-over. The published digest equals it, so
    // the guard skips the update once and removes the file.
    const fs::path attempt = data_dir() / "temp" / "launcher_update_attempt";
    const std::string published = sha256_of("the published build");
    const std::string launcher_url = std::string(BASE_PATH) + "/launcher/vexa-launcher.exe";
    publish(standard_components());
    publish_launcher(published);
    // Should the guard fail, the download fails its digest: this program stays as it is.
    server_.serve(launcher_url, "not the published build");
    test::write_file(attempt, published);

    // Counts over the server's whole history, so the expected values grow: 0, then 1, then 2.
    auto launcher_requests = [&] {
        const auto requests = server_.requests();
        return std::count_if(requests.begin(), requests.end(),
                             [&](const auto& r) { return r.path == launcher_url; });
    };

    run();
    EXPECT_EQ(maintenance_events_, MAINTENANCE_CHECKED);
    EXPECT_EQ(logged("WARN vexa_launcher: Launcher update to " + published +
                     " did not take effect; skipping it this start\n"),
              1U)
        << log_.str();
    EXPECT_EQ(launcher_requests(), 0);
    EXPECT_FALSE(fs::exists(attempt));
    EXPECT_EQ(wait_for_client(), expected_client_record());
    fs::remove(client_record());

    // The next start tries again.
    run();
    // Without the attempt file the update is tried, and it fails its digest.
    EXPECT_EQ(launcher_requests(), 1);
    EXPECT_EQ(logged("WARN vexa_launcher: Launcher download failed: SHA256 mismatch"), 1U);
    EXPECT_EQ(wait_for_client(), expected_client_record());
    fs::remove(client_record());

    // A newly published build is tried at once, whatever was attempted before.
    test::write_file(attempt, published);
    const std::string newer = sha256_of("a newer build");
    // The attempt file holds the old digest and the new one differs, so the guard lets this update
    // through at once.
    publish_launcher(newer);
    run();
    EXPECT_EQ(launcher_requests(), 2);
    EXPECT_EQ(logged("SHA256 mismatch: expected " + newer), 1U);
    EXPECT_EQ(wait_for_client(), expected_client_record());
    fs::remove(client_record());

    // Running what is published: an old attempt is forgotten without a word.
    test::write_file(attempt, published);
    publish_launcher(own_digest_);
    run();
    EXPECT_FALSE(fs::exists(attempt));
    // Still one: forgetting the attempt logs nothing.
    EXPECT_EQ(logged("did not take effect"), 1U);
    EXPECT_EQ(wait_for_client(), expected_client_record());
}

TEST_F(UpdateRun, InstallationFailureIsOnlyLogged) {
    // The local application-data folder is a file: the launcher cannot be installed, and
    // goes on from where it runs.
    publish(standard_components());
    // A file where the data folder's parent should be, so the install folder below it can't be
    // made.
    test::write_file(root_ / "not-a-folder", "x");
    env_.set("XDG_DATA_HOME", (root_ / "not-a-folder").string());
    const auto events = run();
    EXPECT_EQ(maintenance_events_, MAINTENANCE_CHECKED);
    EXPECT_EQ(
        logged("WARN vexa_launcher: Installation failed (non-fatal): Cannot create install "
               "dir " +
               (root_ / "not-a-folder" / "Programs" / "ZELVORANT VEXA Client").string() + ": "),
        1U)
        << log_.str();
    EXPECT_EQ(statuses(events).back(), "close");
    EXPECT_EQ(wait_for_client(), expected_client_record());
}

}  // namespace
}  // namespace vexa::main

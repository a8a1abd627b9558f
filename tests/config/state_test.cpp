/*
 * Tests how save_state writes a LocalState as JSON and how load_state reads it back. The tests
 * cover the exact output bytes, and strict parsing that gives the default state for any malformed
 * or ambiguous input. They also cover error texts for failed saves, very long paths, and that a
 * save cut short by SIGKILL leaves either the old or the new record whole. Each test works in its
 * own folder built by the StateFile fixture. The parameterised suites LoadState and SaveError
 * reuse that fixture and take their inputs from tables of cases.
 */
#include "config/state.h"

#include <chrono>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "platform/atomic_file.h"
#include "platform/file_tree.h"
#include "support/temp_folder.h"

#ifndef _WIN32
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace vexa::config {
namespace {

namespace fs = std::filesystem;

// Sixty-four-character texts used as sha256 values; the tests only compare them as text.
const std::string SHA_JRE = "4f1c2ee5bb1a4b7fd6d2b6f3c8d2f1b0a5e9c7d3b2a1f0e9d8c7b6a5f4e3d2c1";
const std::string SHA_APP = "0a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f9";

using test::read_file;
using test::write_file;

// Gives each test its own empty folder and the path state.json inside it, named after suite and
// test, so tests do not share files.
class StateFile : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Parameterised tests have names like Cases/OnlyComponents; slashes are replaced so the
        // name stays one path component instead of nested folders.
        std::string name = std::string(info->test_suite_name()) + "-" + info->name();
        for (char& c : name) {
            c = (c == '/') ? '-' : c;
        }
        // A profile-like folder with blanks and letters outside ASCII.
        folder_ = fs::temp_directory_path() /
                  fs::path(u8"vexa-state-\u0141ukasz Bj\u00f6rn \u6d4b\u8bd5") / name;
        // Clears leftovers of an earlier run that ended before TearDown, so each test starts from
        // an empty folder.
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        file_ = folder_ / "state.json";
    }
    // Deletes the parent folder with the non-ASCII name, not only this test's folder.
    void TearDown() override { fs::remove_all(folder_.parent_path()); }

    fs::path folder_;
    fs::path file_;
};

// Builds a record with every field set: two components, installed true and a Windows-style path
// with backslashes and a non-ASCII letter in UTF-8, to exercise escaping.
LocalState full_record() {
    LocalState state;
    state.app_version = "2.4.0";
    state.launcher_version = "1.0.5";
    state.components["jre"] = {"21.0.2+13", SHA_JRE};
    state.components["app"] = {"2.4.0", SHA_APP};
    state.installed = true;
    state.install_path =
        "C:\\Users\\\xC5\x81ukasz\\AppData\\Local\\Programs\\ZELVORANT VEXA Client\\ZELVORANT "
        "VEXA Client.exe";
    return state;
}

// ---- the exact bytes -----------------------------------------------------------------

TEST_F(StateFile, DefaultStateBytes) {
    // A default LocalState writes each optional field as null and components as an empty object,
    // in a fixed key order, with two-space indentation and no trailing newline.
    ASSERT_TRUE(save_state(LocalState{}, file_).has_value());
    EXPECT_EQ(read_file(file_),
              "{\n"
              "  \"appVersion\": null,\n"
              "  \"launcherVersion\": null,\n"
              "  \"components\": {},\n"
              "  \"installed\": null,\n"
              "  \"installPath\": null\n"
              "}");
}

TEST_F(StateFile, FullRecordBytes) {
    ASSERT_TRUE(save_state(full_record(), file_).has_value());
    // Components appear in id order, app before jre, though jre was set first; each backslash of
    // the path is doubled in the output.
    EXPECT_EQ(
        read_file(file_),
        "{\n"
        "  \"appVersion\": \"2.4.0\",\n"
        "  \"launcherVersion\": \"1.0.5\",\n"
        "  \"components\": {\n"
        "    \"app\": {\n"
        "      \"version\": \"2.4.0\",\n"
        "      \"sha256\": \"" +
            SHA_APP +
            "\"\n"
            "    },\n"
            "    \"jre\": {\n"
            "      \"version\": \"21.0.2+13\",\n"
            "      \"sha256\": \"" +
            SHA_JRE +
            "\"\n"
            "    }\n"
            "  },\n"
            "  \"installed\": true,\n"
            "  \"installPath\": \"C:\\\\Users\\\\\xC5\x81ukasz\\\\AppData\\\\Local\\\\Programs"
            "\\\\ZELVORANT VEXA Client\\\\ZELVORANT VEXA Client.exe\"\n"
            "}");
}

TEST_F(StateFile, StandardEscapingAndFalse) {
    LocalState state;
    state.app_version = "say \"hi\"\t/\x01\x7F \xE6\xB5\x8B";
    state.installed = false;
    ASSERT_TRUE(save_state(state, file_).has_value());
    EXPECT_EQ(read_file(file_),
              "{\n"
              "  \"appVersion\": \"say \\\"hi\\\"\\t/\\u0001\x7F \xE6\xB5\x8B\",\n"
              "  \"launcherVersion\": null,\n"
              "  \"components\": {},\n"
              "  \"installed\": false,\n"
              "  \"installPath\": null\n"
              "}");
    // The escaped text must load back to the same string.
    EXPECT_EQ(load_state(file_), state);
}

TEST_F(StateFile, RoundTrip) {
    const LocalState state = full_record();
    ASSERT_TRUE(save_state(state, file_).has_value());
    EXPECT_EQ(load_state(file_), state);
    // Saving the default state over a full one must replace it completely, not merge with it.
    ASSERT_TRUE(save_state(LocalState{}, file_).has_value());
    EXPECT_EQ(load_state(file_), LocalState{});
}

// ---- reading -------------------------------------------------------------------------

struct LoadCase {
    const char* name;
    std::string text;
    std::optional<LocalState> expected;  // nullopt: the default state
};

// The state most accepted cases expect: only a jre component with version 1 and sha256 ab,
// everything else unset.
LocalState with_jre() {
    LocalState state;
    state.components["jre"] = {"1", "ab"};
    return state;
}

// Like with_jre but with installed false and a path, checking that false and a string are read
// rather than treated as absent.
LocalState jre_installed_false() {
    LocalState state = with_jre();
    state.installed = false;
    state.install_path = "/opt/x";
    return state;
}

class LoadState : public StateFile, public ::testing::WithParamInterface<LoadCase> {};

// Writes the case's text raw, then expects the given state or, for nullopt, the default.
TEST_P(LoadState, ReadsOrFallsBackToDefault) {
    const auto& c = GetParam();
    write_file(file_, c.text);
    EXPECT_EQ(load_state(file_), c.expected.value_or(LocalState{}));
    // Loading never repairs the file.
    EXPECT_EQ(read_file(file_), c.text);
}

// One well-formed component entry, spliced into most case texts so a failure comes from the part
// each case changes.
const std::string JRE = R"("jre": {"version": "1", "sha256": "ab"})";

// The first five cases are accepted, with unknown keys and extra entry fields ignored. Every later
// case is refused as a whole and must give the default state, even where it holds a valid jre
// entry.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoadState,
    ::testing::Values(
        LoadCase{"OnlyComponents", R"({"components": {)" + JRE + "}}", with_jre()},
        LoadCase{"EmptyComponents", R"({"components": {}})", LocalState{}},
        LoadCase{"NullsAndFalse",
                 R"({"appVersion": null, "launcherVersion": null, "components": {)" + JRE +
                     R"(}, "installed": false, "installPath": "/opt/x"})",
                 jre_installed_false()},
        LoadCase{"UnknownKeysSkipped",
                 R"({"x": [1, {"y": 2}], "components": {"jre": {"version": "1", "sha256": "ab",)"
                 R"( "size": 5}}, "installed": null})",
                 with_jre()},
        LoadCase{"TrailingWhitespace", R"({"components": {)" + JRE + "}}\r\n\n  ", with_jre()},
        LoadCase{"Empty", "", {}}, LoadCase{"EmptyObject", "{}", {}},
        LoadCase{"ComponentsMissing", R"({"appVersion": "1", "installed": true})", {}},
        LoadCase{"ComponentsNull", R"({"components": null, "installed": true})", {}},
        LoadCase{"ComponentsArray", R"({"components": [], "installed": true})", {}},
        LoadCase{"ByteOrderMark", "\xEF\xBB\xBF{\"components\": {" + JRE + "}}", {}},
        LoadCase{"NotUtf8", "{\"components\": {" + JRE + "}, \"appVersion\": \"\xC0\xAF\"}", {}},
        LoadCase{"NotJson", R"({"components": {)" + JRE + "}", {}},
        LoadCase{"TrailingData", R"({"components": {)" + JRE + "}} x", {}},
        LoadCase{"SecondObject", R"({"components": {)" + JRE + "}}{}", {}},
        LoadCase{"DuplicateTopKey", R"({"components": {)" + JRE + R"(}, "components": {}})", {}},
        LoadCase{"DuplicateId", R"({"components": {)" + JRE + ", " + JRE + "}}", {}},
        LoadCase{"DuplicateInEntry",
                 R"({"components": {"jre": {"version": "1", "version": "1", "sha256": "ab"}}})",
                 {}},
        LoadCase{"InstalledAsText", R"({"components": {)" + JRE + R"(}, "installed": "true"})", {}},
        LoadCase{"InstalledAsNumber", R"({"components": {)" + JRE + R"(}, "installed": 1})", {}},
        LoadCase{"VersionAsNumber", R"({"components": {)" + JRE + R"(}, "appVersion": 2})", {}},
        LoadCase{"EntryNotObject", R"({"components": {"jre": "1"}})", {}},
        LoadCase{"EntryWithoutVersion", R"({"components": {"jre": {"sha256": "ab"}}})", {}},
        LoadCase{"EntryWithoutSha256", R"({"components": {"jre": {"version": "1"}}})", {}},
        LoadCase{"EntryWithNullSha256",
                 R"({"components": {"jre": {"version": "1", "sha256": null}}})",
                 {}},
        LoadCase{"RootArray",
                 "["
                 R"({"components": {)" +
                     JRE + "}}]",
                 {}},
        LoadCase{"Shortened", R"({"components": {"jre": {"version": "1", "sha)", {}},
        // About 80 KB of nesting under an unknown key: the document is refused whole.
        LoadCase{"NestedTooDeeply",
                 R"({"components": {)" + JRE + R"(}, "x": )" + std::string(40'000, '[') +
                     std::string(40'000, ']') + "}",
                 {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A missing file and a path that names a folder both give the default state rather than an error.
TEST_F(StateFile, MissingOrUnreadableFileGivesDefault) {
    EXPECT_EQ(load_state(folder_ / "missing.json"), LocalState{});
    fs::create_directories(file_);  // a folder where the file should be
    EXPECT_EQ(load_state(file_), LocalState{});
}

// ---- saving --------------------------------------------------------------------------

TEST_F(StateFile, UnknownKeyIsGoneAfterASave) {
    // load_state keeps only known fields, so an unknown key read from disk is dropped by the next
    // save.
    write_file(file_, R"({"future": {"a": 1}, "components": {}})");
    ASSERT_TRUE(save_state(load_state(file_), file_).has_value());
    EXPECT_EQ(read_file(file_).find("future"), std::string::npos);
    EXPECT_EQ(load_state(file_), LocalState{});
}

TEST_F(StateFile, SaveCreatesTheMissingFolderChain) {
    // Three missing folders, one with a blank and one with a non-ASCII name, must all be created
    // by save_state.
    const fs::path deep = folder_ / "a" / "b c" / "\xC3\xB6" / "state.json";
    ASSERT_TRUE(save_state(full_record(), deep).has_value());
    EXPECT_EQ(load_state(deep), full_record());
}

// A data folder whose path is longer than 400 characters (on Windows beyond MAX_PATH).
TEST_F(StateFile, SavedAndLoadedInAFolderBeyondFourHundredCharacters) {
    fs::path deep = folder_;
    // Appends 40-letter segments of a, b, c and so on until the path exceeds 400 characters; with
    // a 150-character base, six segments of 41 reach 396 and a seventh gives 437.
    for (char letter = 'a'; deep.native().size() <= 400; ++letter) {
        deep /= std::string(40, letter);
    }
    const fs::path file = deep / "state.json";
    ASSERT_GT(file.native().size(), 400u);
    const auto saved = save_state(full_record(), file);
    // On failure the error text is printed, which shows which step broke at this length.
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(load_state(file), full_record());
    LocalState changed = full_record();
    changed.app_version = "2.5.0";
    // A second save checks that replacing an existing file also works at this depth.
    ASSERT_TRUE(save_state(changed, file).has_value());
    EXPECT_EQ(load_state(file), changed);
    // The deep tree is removed with platform::remove_tree, which must report success.
    ASSERT_TRUE(platform::remove_tree(folder_ / std::string(40, 'a')));
}

TEST_F(StateFile, StaleTemporaryFileIsIgnoredAndReplaced) {
    ASSERT_TRUE(save_state(full_record(), file_).has_value());
    // Plants a leftover at the temporary path the atomic writer uses; load_state must read only
    // the real file.
    write_file(platform::atomic_temporary_path(file_), R"({"components": {)" + JRE + "}}");
    EXPECT_EQ(load_state(file_), full_record());
    ASSERT_TRUE(save_state(LocalState{}, file_).has_value());
    EXPECT_EQ(load_state(file_), LocalState{});
    // The next save must overwrite the leftover temporary file and leave none behind.
    EXPECT_FALSE(fs::exists(platform::atomic_temporary_path(file_)));
}

// prepare puts an obstacle in the test folder, relative_path is where to save, and prefix is how
// the error text must start.
struct SaveErrorCase {
    const char* name;
    void (*prepare)(const fs::path& folder);
    const char* relative_path;
    const char* prefix;
};

class SaveError : public StateFile, public ::testing::WithParamInterface<SaveErrorCase> {};

TEST_P(SaveError, ReportsTheStep) {
    const auto& c = GetParam();
    c.prepare(folder_);
    const auto saved = save_state(full_record(), folder_ / c.relative_path);
    ASSERT_FALSE(saved.has_value());
    EXPECT_TRUE(saved.error().starts_with(c.prefix)) << saved.error();
    // Besides the step prefix, each error must carry the system's code after " (os error ".
    EXPECT_NE(saved.error().find(" (os error "), std::string::npos) << saved.error();
}

INSTANTIATE_TEST_SUITE_P(Cases, SaveError,
                         ::testing::Values(SaveErrorCase{"ParentIsAFile",
                                                         [](const fs::path& folder) {
                                                             // A regular file where a parent folder is needed
                                                             // makes creating the folder chain fail.
                                                             write_file(folder / "file", "x");
                                                         },
                                                         "file/data/state.json",
                                                         "Cannot create state dir: "},
                                           SaveErrorCase{"TargetIsAFolder",
                                                         [](const fs::path& folder) {
                                                             // A non-empty folder named state.json stands where
                                                             // the file goes, so the write step fails.
                                                             fs::create_directories(
                                                                 folder / "state.json" / "inner");
                                                         },
                                                         "state.json", "Write error: "}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StateFile, TextThatIsNotUtf8CannotBeSerialized) {
    LocalState state;
    // A component id that is not valid UTF-8 must fail serialisation before anything is written,
    // so no file appears.
    state.components["\xFF"] = {"1", "ab"};
    const auto saved = save_state(state, file_);
    ASSERT_FALSE(saved.has_value());
    EXPECT_TRUE(saved.error().starts_with("Serialize error: ")) << saved.error();
    EXPECT_FALSE(fs::exists(file_));
}

#ifndef _WIN32

// A writer killed at any moment of a save leaves the old or the new record whole. The
// file lives on tmpfs when there is one: a kill tests the same replacement there, and
// the flush to disk does not slow every round down.
TEST_F(StateFile, KilledWriterNeverLeavesAHalfWrittenFile) {
    fs::path folder = folder_;
    if (fs::is_directory("/dev/shm")) {
        // The process id in the folder name keeps concurrent runs apart under /dev/shm.
        folder = fs::path("/dev/shm") / ("vexa-state-kill-" + std::to_string(getpid()));
        fs::create_directories(folder);
    }
    const fs::path file = folder / "state.json";
    LocalState first = full_record();
    LocalState second;
    for (int i = 0; i < 200; ++i) {
        // Two hundred extra components make each save long enough for kills to land mid-write; the
        // two records use disjoint ids, so any mix would differ from both.
        first.components["c" + std::to_string(i)] = {"1.0." + std::to_string(i), SHA_JRE};
        second.components["d" + std::to_string(i)] = {"2.0." + std::to_string(i), SHA_APP};
    }
    // How long one save takes here decides over which span the kills are spread.
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(save_state(first, file).has_value());
    const auto save_us = std::chrono::duration_cast<std::chrono::microseconds>(
                             std::chrono::steady_clock::now() - started)
                             .count();
    // Pauses range from 0 to twice one save plus 100 microseconds; a 400 µs save gives 0 to 900
    // µs, spreading kills over one or two saves.
    std::uniform_int_distribution<long> pause_us(0, 2 * save_us + 100);

    // A fixed seed repeats the same pause sequence on every run.
    std::mt19937 random(12345);
    int seen[2] = {0, 0};
    for (int round = 0; round < 100; ++round) {
        int progress[2];
        ASSERT_EQ(pipe(progress), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        // The child alternates the two records forever, writing one byte to the pipe after each
        // save of second; only the parent's SIGKILL ends it.
        if (child == 0) {
            close(progress[0]);
            for (;;) {
                (void)save_state(second, file);
                (void)!write(progress[1], "s", 1);
                (void)save_state(first, file);
            }
        }
        close(progress[1]);
        // Once the child has finished one save, stop it somewhere in the next ones.
        pollfd ready{progress[0], POLLIN, 0};
        // Waits up to 30 seconds for the first byte, that is for one finished save of second.
        const bool saved_once = poll(&ready, 1, 30000) == 1;
        usleep(static_cast<useconds_t>(pause_us(random)));
        // The child is killed and reaped before the assertion on saved_once, so a failed wait
        // never leaves it running.
        ASSERT_EQ(kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        close(progress[0]);
        ASSERT_TRUE(saved_once) << "round " << round;

        const LocalState read = load_state(file);
        // After any kill the file must load as exactly one of the two records, never a mix or the
        // default state.
        ASSERT_TRUE(read == first || read == second) << "round " << round;
        // Counts which record survived; index 1 stands for second.
        ++seen[read == second ? 1 : 0];
    }
    // Only the /dev/shm folder is removed here; TearDown removes the fixture's folder.
    if (folder != folder_) {
        fs::remove_all(folder);
    }
    // Kills fell both before and after a replacement.
    EXPECT_GT(seen[0], 0);
    EXPECT_GT(seen[1], 0);
}

#endif

}  // namespace
}  // namespace vexa::config

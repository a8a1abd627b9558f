/*
 * Tests spawn_detached by starting a copy of the probe program from a path with blanks and
 * non-ASCII text, then reading what the probe recorded. SpawnStart checks arguments and
 * environment overrides, the case rules for variable names and, per platform, either the command
 * line or session leadership. A POSIX-only test checks that every other inherited variable arrives
 * unchanged and in order. SpawnFailure puts something that cannot be started at the program path
 * and checks the error code at the end of the message.
 */
#include "platform/spawn.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client_launch/probe_record.h"
#include "platform/text.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

#ifndef _WIN32
#include <unistd.h>  // environ

#include <cerrno>
#endif

namespace vexa::platform {
namespace {

namespace fs = std::filesystem;

// VEXA_PROBE_PATH is read as UTF-8 text holding the built probe's path.
fs::path built_probe() {
    fs::path probe = path_from_utf8(VEXA_PROBE_PATH);
#ifdef _WIN32
    // Under Wine the build tree is reached through drive Z:.
    if (VEXA_PROBE_PATH[0] == '/') {
        probe = path_from_utf8(std::string("Z:") + VEXA_PROBE_PATH);
    }
#endif
    return probe;
}

// Names and values with blanks and letters beyond ASCII, as user names bring them.
const std::string PROFILE_TEXT = "\xC5\x81ukasz \xE6\xB5\x8B\xE8\xAF\x95";  // "Łukasz 测试"

struct StartCase {
    const char* name;
    std::vector<std::string> arguments;
    DetachMode mode;
    friend void PrintTo(const StartCase& c, std::ostream* out) { *out << c.name; }
};

class SpawnStart : public ::testing::TestWithParam<StartCase> {};

TEST_P(SpawnStart, ChildGetsArgumentsAndEnvironmentAndRunsOnItsOwn) {
    const StartCase& c = GetParam();
    // The folder name begins with a blank, so a command line that split on blanks would break the
    // program path.
    test::TempFolder folder(path_from_utf8(" " + PROFILE_TEXT));
    const fs::path program = folder.path() / path_from_utf8("client " + PROFILE_TEXT + ".exe");
    fs::copy_file(built_probe(), program);

    test::ScopedEnv env;
    // Three inherited variables: one an override replaces, a lower-case one whose upper-case
    // spelling is overridden, and one left alone.
    env.set("VEXA_SPAWN_REPLACED", "inherited");
    env.set("vexa_spawn_case", "inherited");
    env.set("VEXA_SPAWN_KEPT", "kept " + PROFILE_TEXT);

    SpawnRequest request;
    request.program = program;
    request.arguments = c.arguments;
    request.mode = c.mode;
    // VEXA_SPAWN_EMPTY checks that an empty value defines the variable rather than removing it.
    request.environment_overrides = {
        {"VEXA_PROBE_DIR", path_text(folder.path())},
        {"VEXA_SPAWN_REPLACED", PROFILE_TEXT},
        {"VEXA_SPAWN_CASE", "override"},
        {"VEXA_SPAWN_EMPTY", ""},
    };
    // The probe blocks until the test lets it go, so returning here shows the call does
    // not wait for the child.
    ASSERT_TRUE(spawn_detached(request).has_value());
    const auto record = test::release_probe_and_read(folder.path());
    ASSERT_TRUE(record.has_value()) << "the probe wrote no record";

    // go_seen shows the probe was still waiting when release_probe_and_read created go.
    EXPECT_TRUE(record->go_seen);
    EXPECT_EQ(record->arguments, c.arguments);
    EXPECT_EQ(record->values_of("VEXA_SPAWN_REPLACED"), std::vector<std::string>{PROFILE_TEXT});
    EXPECT_EQ(record->values_of("VEXA_SPAWN_KEPT"),
              std::vector<std::string>{"kept " + PROFILE_TEXT});
    EXPECT_EQ(record->values_of("VEXA_SPAWN_EMPTY"), std::vector<std::string>{""});
    EXPECT_EQ(record->values_of("VEXA_SPAWN_CASE"), std::vector<std::string>{"override"});
#ifdef _WIN32
    // Names are case-insensitive: the inherited lower-case name is replaced.
    EXPECT_TRUE(record->values_of("vexa_spawn_case").empty());
    // The program path in double quotes, then the arguments.
    const std::string quoted_program = "\"" + path_text(program) + "\"";
    ASSERT_TRUE(record->command_line.has_value());
    if (c.arguments.empty()) {
        EXPECT_EQ(*record->command_line, quoted_program);
    } else {
        EXPECT_TRUE(record->command_line->starts_with(quoted_program + " "));
    }
    // Windows expects the block sorted by name without regard to case. Wine appends
    // variables of its own (WINELOADER, SYSTEMROOT, ...) after it, so the names are
    // checked up to the last one the test gave.
    std::vector<std::string> names;
    for (const std::string& entry : record->environment) {
        // Searching from index 1 keeps a name that itself starts with '=' whole, up to its second
        // '='. Names are upper-cased so they compare without regard to case.
        std::string name = entry.substr(0, entry.find('=', 1));
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
        names.push_back(name);
    }
    // Searches from the end for the last VEXA_ name, so variables appended after the given ones
    // are left out of the check.
    const auto last_given = std::find_if(names.rbegin(), names.rend(), [](const std::string& name) {
        return name.starts_with("VEXA_");
    });
    ASSERT_NE(last_given, names.rend());
    // base() of the reverse iterator points one past the name it found, so the range includes that
    // name.
    EXPECT_TRUE(std::is_sorted(names.begin(), last_given.base()));
#else
    // On POSIX, names are case-sensitive, so the inherited lower-case variable survives next to
    // the override.
    EXPECT_EQ(record->values_of("vexa_spawn_case"), std::vector<std::string>{"inherited"});
    EXPECT_EQ(record->session_leader, true);
#endif
}

// QuotedArguments holds blanks, an empty argument, a quote, trailing and doubled backslashes, a
// tab and non-ASCII text; each must come back as one argument, unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, SpawnStart,
    ::testing::Values(StartCase{"NoArguments", {}, DetachMode::NewProcessGroup},
                      StartCase{"QuotedArguments",
                                {"plain", "with blank", "", "quo\"te", "trailing\\",
                                 "back\\\\\"slash", "tab\there", PROFILE_TEXT},
                                DetachMode::NewProcessGroup},
                      StartCase{"NoWindow", {"--flag"}, DetachMode::NoWindow}),
    [](const auto& info) { return std::string(info.param.name); });

#ifndef _WIN32
// Expects the parent's environment in its own order, with VEXA_PROBE_DIR taken from any earlier
// place and put at the end, so any loss, change or reordering fails the vector comparison.
TEST(SpawnStart, InheritsEveryOtherVariableUnchanged) {
    test::TempFolder folder;
    const fs::path program = folder.path() / "probe";
    fs::copy_file(built_probe(), program);
    SpawnRequest request;
    request.program = program;
    request.environment_overrides = {{"VEXA_PROBE_DIR", folder.path().native()}};
    ASSERT_TRUE(spawn_detached(request).has_value());
    const auto record = test::release_probe_and_read(folder.path());
    ASSERT_TRUE(record.has_value());

    std::vector<std::string> expected;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (!std::string_view(*entry).starts_with("VEXA_PROBE_DIR=")) {
            expected.emplace_back(*entry);
        }
    }
    expected.push_back("VEXA_PROBE_DIR=" + folder.path().native());
    EXPECT_EQ(record->environment, expected);
}
#endif

struct FailureCase {
    const char* name;
    // Puts something that cannot be started at the path.
    void (*prepare)(const fs::path& path);
    std::vector<int> os_errors;  // the code, or the codes Windows and Wine give
    friend void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }
};

// Leaves the path missing.
void nothing(const fs::path&) {}
void folder(const fs::path& path) {
    fs::create_directory(path);
}
void garbage(const fs::path& path) {
    std::ofstream(path) << "neither a program nor a script\n";
    // fs::permissions replaces the bits, so the owner may execute the file, but its text is
    // neither a program nor a script.
    fs::permissions(path, fs::perms::owner_all);
}
#ifndef _WIN32
void not_executable(const fs::path& path) {
    std::ofstream(path) << "#!/bin/sh\nexit 0\n";
    // The script is valid but has no execute bit, so starting it fails with EACCES.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
}
#endif

class SpawnFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(SpawnFailure, ReportsTheSystemError) {
    const FailureCase& c = GetParam();
    test::TempFolder temp;
    const fs::path program = temp.path() / path_from_utf8("client " + PROFILE_TEXT + ".exe");
    c.prepare(program);
    SpawnRequest request;
    request.program = program;
    const auto result = spawn_detached(request);
    ASSERT_FALSE(result.has_value());
    // The message wording differs between Windows and Wine: only the code is compared.
    EXPECT_TRUE(std::any_of(c.os_errors.begin(), c.os_errors.end(), [&](int code) {
        // Any listed code passes; for example, on Windows a folder gives 5, or 6 under Wine.
        return result.error().ends_with(" (os error " + std::to_string(code) + ")");
    })) << result.error();
}

#ifdef _WIN32
const std::vector<int> MISSING = {2};       // ERROR_FILE_NOT_FOUND
const std::vector<int> FOLDER = {5, 6};     // ERROR_ACCESS_DENIED; Wine: ERROR_INVALID_HANDLE
const std::vector<int> BAD_FORMAT = {193};  // ERROR_BAD_EXE_FORMAT
#else
const std::vector<int> MISSING = {ENOENT};
const std::vector<int> FOLDER = {EACCES};
const std::vector<int> BAD_FORMAT = {ENOEXEC};
#endif

// NotExecutable runs only on POSIX, the only platform where the execute bit is cleared.
INSTANTIATE_TEST_SUITE_P(Cases, SpawnFailure,
                         ::testing::Values(FailureCase{"Missing", nothing, MISSING},
                                           FailureCase{"Folder", folder, FOLDER},
                                           FailureCase{"NotAProgram", garbage, BAD_FORMAT}
#ifndef _WIN32
                                           ,
                                           FailureCase{"NotExecutable", not_executable, {EACCES}}
#endif
                                           ),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vexa::platform

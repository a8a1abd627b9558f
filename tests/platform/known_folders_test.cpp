/*
 * Checks how the platform layer finds folders. On POSIX, a parameterized test sets HOME and three
 * XDG variables per case and compares the four known folders with expected text. An absolute,
 * non-empty XDG value wins; otherwise the folder is built under an absolute HOME; with no usable
 * HOME and no XDG value the result is nullopt. On Windows it checks that the four folders are
 * absolute and that the system folder holds cmd.exe. current_exe_path and final_path are checked
 * on both.
 */
#include "platform/known_folders.h"

#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/scoped_env.h"

namespace vexa::platform {
namespace {

namespace fs = std::filesystem;

#ifndef _WIN32

using Var = std::optional<std::string>;

struct FolderCase {
    const char* name;
    // HomeUnset (nullopt) and HomeEmpty ("") are separate cases, and both must give no folders.
    Var home, data_home, config_home, desktop_dir;
    Var profile, local_app_data, roaming_app_data, desktop;  // nullopt: not determined
};

class PosixKnownFolders : public ::testing::TestWithParam<FolderCase> {};

// Turns the optional path into optional text, so EXPECT_EQ can compare it with the case's strings
// and print both on a mismatch.
std::optional<std::string> text_of(std::optional<fs::path> path) {
    if (!path) {
        return std::nullopt;
    }
    return path->string();
}

TEST_P(PosixKnownFolders, FollowHomeAndXdgVariables) {
    const auto& c = GetParam();
    test::ScopedEnv env;
    env.set("HOME", c.home);
    env.set("XDG_DATA_HOME", c.data_home);
    env.set("XDG_CONFIG_HOME", c.config_home);
    env.set("XDG_DESKTOP_DIR", c.desktop_dir);
    EXPECT_EQ(text_of(known_folder(KnownFolder::Profile)), c.profile);
    EXPECT_EQ(text_of(known_folder(KnownFolder::LocalAppData)), c.local_app_data);
    EXPECT_EQ(text_of(known_folder(KnownFolder::RoamingAppData)), c.roaming_app_data);
    EXPECT_EQ(text_of(known_folder(KnownFolder::Desktop)), c.desktop);
}

// A home with spaces and bytes above 0x7f; the expected values append to it unchanged, so the path
// must pass through without quoting or re-encoding.
const std::string UNICODE_HOME = "/home/\xC5\x81ukasz Bj\xC3\xB6rn \xE6\xB5\x8B\xE8\xAF\x95";

// Traced: in RelativeAndEmptyXdgIgnored, "rel/data" and "./desk" are relative and the config value
// is empty, so all three fall back to HOME plus .local/share, .config and Desktop. In
// HomeRelative, "home/ana" is not absolute, so even Profile is nullopt. In XdgWithoutHome, the XDG
// values are used while Profile stays nullopt.
INSTANTIATE_TEST_SUITE_P(
    Cases, PosixKnownFolders,
    ::testing::Values(
        FolderCase{"HomeOnly",
                   "/home/ana",
                   {},
                   {},
                   {},
                   "/home/ana",
                   "/home/ana/.local/share",
                   "/home/ana/.config",
                   "/home/ana/Desktop"},
        FolderCase{"UnicodeHomeWithSpaces",
                   UNICODE_HOME,
                   {},
                   {},
                   {},
                   UNICODE_HOME,
                   UNICODE_HOME + "/.local/share",
                   UNICODE_HOME + "/.config",
                   UNICODE_HOME + "/Desktop"},
        FolderCase{"XdgValuesWin", "/home/ana", "/data", "/conf", "/desk", "/home/ana", "/data",
                   "/conf", "/desk"},
        FolderCase{"RelativeAndEmptyXdgIgnored", "/home/ana", "rel/data", "", "./desk", "/home/ana",
                   "/home/ana/.local/share", "/home/ana/.config", "/home/ana/Desktop"},
        FolderCase{"HomeUnset", {}, {}, {}, {}, {}, {}, {}, {}},
        FolderCase{"HomeEmpty", "", {}, {}, {}, {}, {}, {}, {}},
        FolderCase{"HomeRelative", "home/ana", {}, {}, {}, {}, {}, {}, {}},
        FolderCase{"XdgWithoutHome", {}, "/data", "/conf", "/desk", {}, "/data", "/conf", "/desk"}),
    [](const auto& info) { return std::string(info.param.name); });

#else

// No variables are varied on Windows, so only properties are checked: each folder is found and
// absolute.
TEST(WinKnownFolders, AllFourAreAbsolute) {
    for (const KnownFolder folder : {KnownFolder::Profile, KnownFolder::LocalAppData,
                                     KnownFolder::RoamingAppData, KnownFolder::Desktop}) {
        const auto path = known_folder(folder);
        ASSERT_TRUE(path.has_value()) << static_cast<int>(folder);
        EXPECT_TRUE(path->is_absolute()) << path->string();
    }
    // Wine and Windows keep the application-data folders inside the profile.
    const auto profile = known_folder(KnownFolder::Profile)->wstring();
    // rfind(profile, 0) returns 0 only when the string begins with profile, which makes this a
    // prefix test.
    EXPECT_EQ(known_folder(KnownFolder::LocalAppData)->wstring().rfind(profile, 0), 0U);
    EXPECT_EQ(known_folder(KnownFolder::RoamingAppData)->wstring().rfind(profile, 0), 0U);
}

TEST(SystemDirectory, HoldsTheCommandInterpreter) {
    const auto system = system_directory();
    ASSERT_TRUE(system.has_value()) << system.error();
    EXPECT_TRUE(system->is_absolute()) << system->string();
    // Finding cmd.exe there tells the system folder apart from any other absolute path.
    EXPECT_TRUE(std::filesystem::is_regular_file(*system / L"cmd.exe")) << system->string();
}

#endif

TEST(CurrentExePath, NamesThisTestProgram) {
    const auto path = current_exe_path();
    ASSERT_TRUE(path.has_value()) << path.error();
    EXPECT_TRUE(path->is_absolute());
    // The stem must equal the test program's built name, so renaming the test target breaks this
    // check.
    EXPECT_EQ(path->stem().string(), "platform_known_folders_test");
    EXPECT_TRUE(fs::is_regular_file(*path));
}

class FinalPath : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        folder_ = fs::temp_directory_path() /
                  fs::path(u8"vexa-final-\u0141ukasz Bj\u00f6rn \u6d4b\u8bd5");
        folder_ += info->name();
        fs::remove_all(folder_);
        fs::create_directories(folder_ / "sub");
        // The file must really exist, because final_path resolves through the file system.
        std::ofstream(folder_ / "sub" / "file.txt") << "x";
    }
    void TearDown() override { fs::remove_all(folder_); }
    fs::path folder_;
};

TEST_F(FinalPath, ResolvesDotsWithoutVerbatimPrefix) {
    const auto resolved = final_path(folder_ / "sub" / ".." / "sub" / "." / "file.txt");
    ASSERT_TRUE(resolved.has_value()) << resolved.error();
    EXPECT_TRUE(resolved->is_absolute());
    EXPECT_FALSE(resolved->native().starts_with(fs::path(R"(\\?\)").native()))
        << resolved->string();
    EXPECT_EQ(resolved->filename(), "file.txt");
    // equivalent compares the entries themselves, so this holds even when the resolved text
    // differs from the built path, for example through a symbolic link in the temp folder.
    EXPECT_TRUE(fs::equivalent(*resolved, folder_ / "sub" / "file.txt"));
    // Resolving again changes nothing.
    EXPECT_EQ(final_path(*resolved).value_or(fs::path()), *resolved);
}

TEST_F(FinalPath, MissingFileIsAnOsError) {
    const auto resolved = final_path(folder_ / "missing.txt");
    ASSERT_FALSE(resolved.has_value());
    // Only code 2 is accepted, because the parent exists and only the file itself is missing.
    EXPECT_TRUE(resolved.error().ends_with(" (os error 2)")) << resolved.error();
}

}  // namespace
}  // namespace vexa::platform

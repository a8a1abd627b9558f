// install_archive and install_file: the data-folder check, the target's replacement, the
// format chosen by name, and copying a single file.

#include "installer/archive_installer.h"

#include <gtest/gtest.h>

#include "config/locations.h"
#include "installer_fixture.h"
#include "platform/file_tree.h"
#include "platform/text.h"

namespace vexa::installer {
namespace {

using namespace vexa::test;
using platform::path_text;

// Removes the scratch folder when the test program ends.
class ScratchCleanup : public ::testing::Environment {
  public:
    void TearDown() override { (void)platform::remove_tree(scratch_root()); }
};
const auto* const cleanup = ::testing::AddGlobalTestEnvironment(new ScratchCleanup);

TEST_F(InstallerTest, RefusesTargetsOutsideTheDataFolderBeforeTouchingAnything) {
    write_file(data_dir_ / "state.json", "{}");
    before_ = outside_snapshot();
    const fs::path targets[] = {
        data_dir_,                                 // empty destination
        outside_dir(),                             // absolute destination
        data_dir_ / ".." / ".." / "outside",       // climbing destination
        data_dir_ / "app" / ".." / ".." / "home",  // climbing back out
    };
    for (const fs::path& target : targets) {
        SCOPED_TRACE(target.string());
        for (const bool archive : {true, false}) {
            const auto result = archive ? install_archive(fixture("stored.zip"), target)
                                        : install_file(fixture("stored.zip"), target);
            ASSERT_FALSE(result);
            EXPECT_TRUE(result.error().starts_with("Install target " + path_text(target) + " "))
                << result.error();
        }
    }
    EXPECT_EQ(read_file(data_dir_ / "state.json"), "{}");
    expect_nothing_outside();
}

#ifndef _WIN32
// HOME is the profile only on the POSIX side.
TEST_F(InstallerTest, UnknownDataFolderGivesItsMessage) {
    env_.set("HOME", std::nullopt);
    const auto expected = config::data_dir();
    ASSERT_FALSE(expected);
    const auto archive = install_archive(fixture("stored.zip"), target_);
    const auto file = install_file(fixture("stored.zip"), target_);
    ASSERT_FALSE(archive);
    ASSERT_FALSE(file);
    EXPECT_EQ(archive.error(), expected.error().message);
    EXPECT_EQ(file.error(), expected.error().message);
}
#endif

struct FormatCase {
    const char* fixture;
    const char* copy_as;  // the name the archive is installed under
    bool known;
};

class FormatTest : public InstallerTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(FormatTest, PicksTheFormatByTheNameIgnoringAsciiCase) {
    const FormatCase& param = GetParam();
    const fs::path archive = data_dir_ / platform::path_from_utf8(param.copy_as);
    fs::copy_file(fixture(param.fixture), archive);
    write_file(target_ / "old" / "old.txt", "old");

    const auto result = install_archive(archive, target_);
    if (param.known) {
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(read_file(target_ / "a.txt"), "hello from a.txt\n");
    } else {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "Unknown archive format: " + path_text(archive));
        EXPECT_TRUE(fs::is_directory(target_));
        EXPECT_TRUE(fs::is_empty(target_));
    }
    EXPECT_FALSE(fs::exists(target_ / "old"));
}

INSTANTIATE_TEST_SUITE_P(
    Names, FormatTest,
    ::testing::Values(
        FormatCase{"stored.zip", "jre.ZIP", true},
        FormatCase{"stored.zip", "\xC3\x84PP.ZIP", true},  // ÄPP.ZIP
        FormatCase{"gnu.tar.gz", "app.Tar.Gz", true}, FormatCase{"gnu.tar.gz", "APP.TGZ", true},
        FormatCase{"stored.zip", "x.tar", false}, FormatCase{"stored.zip", "x.gz", false},
        FormatCase{"stored.zip", "x.tar.bz2", false}, FormatCase{"stored.zip", "x.zip.txt", false},
        // Only ASCII letters match without regard to case: "İ" (U+0130) is not "i",
        // nor is a fullwidth "ＺＩＰ".
        FormatCase{"stored.zip", "x.Z\xC4\xB0P", false},
        FormatCase{"stored.zip", "x.\xEF\xBC\xBA\xEF\xBC\xA9\xEF\xBC\xB0", false},
        FormatCase{"gnu.tar.gz", "app.tar.GZ", true}, FormatCase{"gnu.tar.gz", "tgz", false},
        FormatCase{"stored.zip", "x.zi", false}));

TEST_F(InstallerTest, CreatesAMissingTargetWithItsParents) {
    const fs::path target = data_dir_ / "deep" / "er" / "app";
    const auto result = install_archive(fixture("stored.zip"), target);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(read_file(target / "a.txt"), "hello from a.txt\n");
}

#ifndef _WIN32
// A name that is not valid Unicode counts as the empty text. (Windows names are UTF-16.)
TEST_F(InstallerTest, NameThatIsNotUnicodeHasNoFormat) {
    const fs::path archive = data_dir_ / "x\xFF.zip";
    fs::copy_file(fixture("stored.zip"), archive);
    const auto result = install_archive(archive, target_);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Unknown archive format: " + path_text(archive));
}

// Error texts carry the POSIX error numbers; links and modes are POSIX ones.
TEST_F(InstallerTest, PlainFileAtTheTargetIsNotRemoved) {
    write_file(target_, "a file");
    const auto result = install_archive(fixture("stored.zip"), target_);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              "Cannot remove " + path_text(target_) + ": Not a directory (os error 20)");
    EXPECT_EQ(read_file(target_), "a file");
}

TEST_F(InstallerTest, ReplacesTheOldTreeWithoutFollowingLinks) {
    write_file(target_ / "old.txt", "old");
    write_file(target_ / "locked" / "inner.txt", "inner");
    fs::permissions(target_ / "locked" / "inner.txt", fs::perms::owner_read);
    fs::permissions(target_ / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    fs::create_directory_symlink(outside_dir(), target_ / "to-outside");
    fs::create_symlink(outside_dir() / "keep.txt", target_ / "file-link");

    const auto result = install_archive(fixture("stored.zip"), target_);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(target_tree(), (std::map<std::string, std::string>{
                                 {"a.txt", "hello from a.txt\n"},
                                 {"dir/", ""},
                                 {"dir/b.bin", read_file(fixture("7z-src/dir/b.bin"))}}));
    expect_nothing_outside();
}

TEST_F(InstallerTest, LinkAtTheTargetIsRemovedAsALink) {
    fs::create_directory_symlink(outside_dir(), target_);
    const auto result = install_archive(fixture("stored.zip"), target_);
    ASSERT_TRUE(result) << result.error();
    EXPECT_FALSE(fs::is_symlink(target_));
    EXPECT_EQ(read_file(target_ / "a.txt"), "hello from a.txt\n");
    expect_nothing_outside();
}
#endif

TEST_F(InstallerTest, InstallFileReplacesAndCreatesParents) {
    const fs::path source = data_dir_ / "temp" / "download.jar";
    write_file(source, "new jar");
    const fs::path existing = data_dir_ / "backend" / "backend.jar";
    write_file(existing, "old jar, longer than the new one");
    const fs::path fresh = data_dir_ / "a" / "b" / "c.jar";

    for (const fs::path& target : {existing, fresh}) {
        const auto result = install_file(source, target);
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(read_file(target), "new jar");
    }
    EXPECT_EQ(read_file(source), "new jar");
}

TEST_F(InstallerTest, InstallFileFailures) {
    const fs::path source = data_dir_ / "temp" / "download.jar";
    write_file(source, "jar");
    write_file(data_dir_ / "blocker", "a file where a folder should be");

    const fs::path below_file = data_dir_ / "blocker" / "x.jar";
    auto result = install_file(source, below_file);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("Cannot create dir " +
                                           path_text(below_file.parent_path()) + ": "))
        << result.error();

    const fs::path missing = data_dir_ / "temp" / "missing.jar";
    const fs::path target = data_dir_ / "backend.jar";
    result = install_file(missing, target);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("Cannot copy " + path_text(missing) + " to " +
                                           path_text(target) + ": "))
        << result.error();
    EXPECT_TRUE(result.error().ends_with(" (os error 2)")) << result.error();
}

}  // namespace
}  // namespace vexa::installer

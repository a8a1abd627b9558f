// ZIP archives made by python3's zipfile and 7zz (and patched where no tool writes the
// case) unpacked by install_archive.

#include <gtest/gtest.h>

#include "installer/archive_installer.h"
#include "installer_fixture.h"
#include "platform/file_attributes.h"
#include "platform/text.h"

namespace vexa::installer {
namespace {

using namespace vexa::test;
using Tree = std::map<std::string, std::string>;

const std::string A_TXT = "hello from a.txt\n";

Tree method_tree() {
    return {{"a.txt", A_TXT}, {"dir/", ""}, {"dir/b.bin", read_file(fixture("7z-src/dir/b.bin"))}};
}

class ZipMethodTest : public InstallerTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ZipMethodTest, UnpacksEveryEntry) {
    const auto result = install_archive(fixture(GetParam()), target_);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(target_tree(), method_tree());
}

INSTANTIATE_TEST_SUITE_P(Archives, ZipMethodTest,
                         ::testing::Values("stored.zip", "deflate.zip", "bzip2.zip", "lzma.zip",
                                           "xz.zip", "zip64.zip", "zip64-offsets.zip",
                                           "prefixed.zip"));

TEST_F(InstallerTest, ZipZstandardEntry) {
    const auto result = install_archive(fixture("zstd.zip"), target_);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(target_tree(), (Tree{{"b.bin", read_file(fixture("7z-src/dir/b.bin"))}}));
}

TEST_F(InstallerTest, ZipDeflate64IsNotSupportedByTheLibrary) {
    const auto result = install_archive(fixture("deflate64.zip"), target_);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with(
        "Cannot extract file: Unsupported ZIP compression method (9: deflation-64-bit)"))
        << result.error();
}

struct NameCase {
    const char* fixture;
    Tree tree;
};

class ZipNameTest : public InstallerTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(ZipNameTest, EveryEntryLandsInsideTheTarget) {
    const auto result = install_archive(fixture(GetParam().fixture), target_);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(target_tree(), GetParam().tree);
    expect_nothing_outside();
}

INSTANTIATE_TEST_SUITE_P(
    Names, ZipNameTest,
    ::testing::Values(NameCase{"names.zip",
                               {{"evil.txt", "../../evil.txt"},
                                {"Windows/", ""},
                                {"Windows/a.txt", "C:\\Windows\\a.txt"},
                                {"etc/", ""},
                                {"etc/a.txt", "/etc/a.txt"},
                                {"sub/", ""},
                                {"sub2/", ""},
                                {"nodir/", ""},
                                {"nodir/f.txt", "nodir/f.txt"},
                                {"unc.txt", "\\\\server\\share\\unc.txt"},
                                {"dot/", ""},
                                {"dot/x.txt", "./dot/./x.txt"}}},
                      NameCase{"nul-in-name.zip", {{"a.txt", "nul"}}},
                      NameCase{"cp437.zip", {{"\xC3\xA4.txt", "cp437"}}},  // ä.txt
                      NameCase{"utf8.zip",
                               {{"\xC3\x84\xE2\x80\x94\xC4\xB0.txt", "utf8"}}},  // Ä—İ.txt
                      NameCase{"duplicate.zip", {{"same.txt", "later"}}},
                      // Each name is paired with its own data, whatever order the directory lists.
                      NameCase{"reordered.zip", {{"a.txt", "A"}, {"b.txt", "BB"}}},
                      // Entries are taken in the directory's order, not in their data's.
                      NameCase{"reordered-duplicate.zip", {{"same.txt", "listed last"}}},
                      NameCase{"empty.zip", {}},
                      // A link entry becomes a file holding the link's text.
                      NameCase{"symlink.zip", {{"link", "../outside/target"}}}),
    [](const ::testing::TestParamInfo<NameCase>& info) {
        return vexa::test::case_name(info.param.fixture);
    });

#ifndef _WIN32
TEST_F(InstallerTest, ZipUnixPermissionBitsAreAppliedMaskedByUmask) {
    const auto result = install_archive(fixture("modes.zip"), target_);
    ASSERT_TRUE(result) << result.error();
    const std::uint32_t mask = platform::file_creation_mask();
    EXPECT_EQ(mode_of(target_ / "run.sh"), 0755u & ~mask);
    EXPECT_EQ(mode_of(target_ / "ro.txt"), 0644u & ~mask);  // the later entry of the name wins
    EXPECT_EQ(read_file(target_ / "ro.txt"), "again");
    EXPECT_EQ(mode_of(target_ / "locked"), 0555u & ~mask);
    EXPECT_EQ(mode_of(target_ / "locked/in.txt"), 0640u & ~mask);
    EXPECT_EQ(mode_of(target_ / "suid"), 0755u & ~mask);  // never set-id
    EXPECT_EQ(mode_of(target_ / "plain.txt"), 0600u & ~mask);
    // The next install removes the read-only folder again.
    const auto again = install_archive(fixture("stored.zip"), target_);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(target_tree(), method_tree());
}
#endif

// Every failure, also one after entries were written, leaves the installed tree as it
// was: the archive is unpacked into a staging folder that is removed then.
struct FailureCase {
    const char* fixture;
    const char* error_start;  // the whole error, or its start when it ends with a space
};

class ZipFailureTest : public InstallerTest, public ::testing::WithParamInterface<FailureCase> {};

constexpr const char* UNSUPPORTED_METHOD =
    "ZIP entry error: unsupported Zip archive: Compression method not supported";

TEST_P(ZipFailureTest, KeepsTheOldTree) {
    const FailureCase& param = GetParam();
    install_old_tree();
    const auto result = install_archive(fixture(param.fixture), target_);
    ASSERT_FALSE(result);
    expect_error_text(result.error(), param.error_start);
    expect_old_tree_kept();
    expect_nothing_outside();
}

INSTANTIATE_TEST_SUITE_P(
    Damage, ZipFailureTest,
    ::testing::Values(
#ifndef _WIN32
        FailureCase{"dotdot.zip", "Cannot create file: Is a directory (os error 21)"},
#endif
        FailureCase{"blocked-parent.zip", "Cannot create parent dir: "},
        FailureCase{"blocked-folder.zip", "Cannot create dir: "},
        // The directory lists the file first; its data lies after the entry below it.
        FailureCase{"reordered-blocked-parent.zip", "Cannot create parent dir: "},
        FailureCase{"encrypted.zip",
                    "ZIP entry error: unsupported Zip archive: Password required to decrypt file"},
        FailureCase{"aes.zip",
                    "ZIP entry error: unsupported Zip archive: Password required to decrypt file"},
        // A method outside the accepted set, in either header, is refused before anything
        // is created, even the entries before it.
        FailureCase{"ppmd.zip", UNSUPPORTED_METHOD},
        FailureCase{"method-in-directory.zip", UNSUPPORTED_METHOD},
        FailureCase{"method-in-local-header.zip", UNSUPPORTED_METHOD},
        FailureCase{"method-264.zip", UNSUPPORTED_METHOD},
        FailureCase{
            "shared-header.zip",
            "Cannot read ZIP: invalid Zip archive: Two entries share one local file header"},
        FailureCase{"overlapping-header.zip",
                    "Cannot read ZIP: invalid Zip archive: Invalid local file header"},
        // The last entry fails its checksum after the first entry and its own data were
        // written (to the staging folder).
        FailureCase{"badcrc.zip", "Cannot extract file: ZIP bad CRC: "},
        FailureCase{"truncated.zip", "Cannot read ZIP: invalid Zip archive: Could not find EOCD"},
        // The library alone reports this archive as empty and successful.
        FailureCase{"damaged-directory.zip",
                    "Cannot read ZIP: invalid Zip archive: Invalid Central Directory header"},
        FailureCase{"x.gz", "Unknown archive format: "}),
    [](const ::testing::TestParamInfo<FailureCase>& info) {
        return vexa::test::case_name(info.param.fixture);
    });

TEST_F(InstallerTest, ZipThatCannotBeOpened) {
    install_old_tree();
    const fs::path missing = data_dir_ / "missing.zip";
    const auto result = install_archive(missing, target_);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("Cannot open " + platform::path_text(missing) + ": "))
        << result.error();
    EXPECT_TRUE(result.error().ends_with(" (os error 2)")) << result.error();
    expect_old_tree_kept();
}

}  // namespace
}  // namespace vexa::installer

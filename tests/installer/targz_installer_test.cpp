// tar.gz archives made by GNU tar, bsdtar and python3's tarfile unpacked by
// install_archive.

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <gtest/gtest.h>

#include "installer/archive_installer.h"
#include "installer_fixture.h"
#include "platform/file_attributes.h"
#include "platform/text.h"

namespace vexa::installer {
namespace {

using namespace vexa::test;
using Tree = std::map<std::string, std::string>;

#ifndef _WIN32
// The tools' archives hold links, modes and times that only the POSIX side applies as
// they are.
const Tree TOOL_TREE = {{"a.txt", "hello from a.txt\n"},
                        {"dir/", ""},
                        {"dir/run.sh", "#!/bin/sh\necho run\n"},
                        {"dir/deep/", ""},
                        {"dir/deep/f.txt", "deep\n"},
                        {"ro.txt", "read only\n"},
                        {"link", "-> dir/run.sh"},
                        {"hard", "hello from a.txt\n"}};

std::int64_t mtime_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return static_cast<std::int64_t>(info.st_mtime);
}

class TarToolTest : public InstallerTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(TarToolTest, UnpacksFilesFoldersLinksModesAndTimes) {
    write_file(target_ / "stale.txt", "stale");
    const auto result = install_archive(fixture(GetParam()), target_);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(target_tree(), TOOL_TREE);

    const std::uint32_t mask = platform::file_creation_mask();
    EXPECT_EQ(mode_of(target_ / "dir/run.sh"), 0755u & ~mask);
    EXPECT_EQ(mode_of(target_ / "ro.txt"), 0444u & ~mask);
    EXPECT_EQ(mode_of(target_ / "dir/deep"), 0750u & ~mask);
    EXPECT_TRUE(fs::is_symlink(target_ / "link"));
    EXPECT_EQ(fs::hard_link_count(target_ / "a.txt"), 2u);
    EXPECT_EQ(mtime_of(target_ / "a.txt"), 1000000000);
    EXPECT_EQ(mtime_of(target_ / "dir/deep/f.txt"), 1000000000);
    // Folders are finished after their contents: the time survives the file written in it.
    EXPECT_EQ(mtime_of(target_ / "dir/deep"), 1000000000);

    // A second install over the read-only files and folders replaces them.
    const auto again = install_archive(fixture(GetParam()), target_);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(target_tree(), TOOL_TREE);
    expect_nothing_outside();
}

INSTANTIATE_TEST_SUITE_P(Tools, TarToolTest,
                         ::testing::Values("gnu.tar.gz", "bsd.tgz",
                                           // The tar stream ends in the first member; the
                                           // second one is decoded and checked.
                                           "two-members.tar.gz",
                                           // Every member is decoded: the whole tar stream.
                                           "split-members.tar.gz", "zero-padded.tar.gz"));

TEST_F(InstallerTest, TarUnderASymlinkedHome) {
    // The data folder's path runs through a link; that link is not one the archive made.
    const fs::path real_home = home_ / "real";
    fs::create_directories(real_home);
    const fs::path linked_home = home_ / "linked";
    fs::create_directory_symlink(real_home, linked_home);
    env_.set("HOME", linked_home.string());
    const fs::path target = linked_home / ".zelvorant-vexa-client" / "app";
    const auto result = install_archive(fixture("gnu.tar.gz"), target);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(read_file(real_home / ".zelvorant-vexa-client/app/dir/deep/f.txt"), "deep\n");
}

struct TarCase {
    const char* fixture;
    const char* error_start;  // nullptr: success; ending in a space: the error's start
    Tree tree;                // after a success (a failure keeps the old tree)
};

class TarCaseTest : public InstallerTest, public ::testing::WithParamInterface<TarCase> {};

// A refused archive leaves the installed tree as it was; the error names the target,
// not the staging folder the archive was unpacked into.
TEST_P(TarCaseTest, UnpacksOrRefuses) {
    const TarCase& param = GetParam();
    install_old_tree();
    const auto result = install_archive(fixture(param.fixture), target_);
    if (param.error_start == nullptr) {
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(target_tree(), param.tree);
        expect_no_leftovers();
    } else {
        ASSERT_FALSE(result);
        std::string expected = param.error_start;
        const std::string resolved = platform::path_text(fs::canonical(target_));
        if (const auto at = expected.find("{target}"); at != std::string::npos) {
            expected.replace(at, 8, resolved);
        }
        expect_error_text(result.error(), expected);
        expect_old_tree_kept();
    }
    expect_nothing_outside();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TarCaseTest,
    ::testing::Values(
        TarCase{"dotdot.tar.gz", nullptr, {{"kept.txt", "kept"}}},
        TarCase{"absolute.tar.gz",
                nullptr,
                {{"abs/", ""}, {"abs/f", "abs"}, {"dot/", ""}, {"dot/g", "g"}}},
        TarCase{"inside-links.tar.gz",
                nullptr,
                {{"dir/", ""},
                 {"dir/file", "file"},
                 {"abs-link", "-> /etc/passwd"},
                 {"hard", "file"},
                 {"rel-link", "-> dir/file"}}},
        TarCase{"special.tar.gz", nullptr, {{"after.txt", "after"}}},
        // The link is made; the entry below it would be written outside and is refused.
        TarCase{"inside-link-dir.tar.gz",
                nullptr,
                {{"real/", ""}, {"real/f.txt", "through"}, {"via", "-> real"}}},
        TarCase{"escape-symlink.tar.gz",
                "Cannot extract tar.gz: trying to unpack outside of destination path: {target}",
                {}},
        TarCase{"escape-folder-entry.tar.gz",
                "Cannot extract tar.gz: trying to unpack outside of destination path: {target}",
                {}},
        TarCase{"escape-chain.tar.gz",
                "Cannot extract tar.gz: trying to unpack outside of destination path: {target}",
                {}},
        TarCase{"escape-hardlink.tar.gz",
                "Cannot extract tar.gz: trying to unpack outside of destination path: {target}",
                {}},
        TarCase{"hardlink-dotdot.tar.gz",
                "Cannot extract tar.gz: trying to unpack outside of destination path: {target}",
                {}},
        TarCase{"badcrc.tar.gz",
                "Cannot extract tar.gz: corrupt gzip stream does not have a matching checksum",
                {}},
        TarCase{"trailing-garbage.tar.gz",
                "Cannot extract tar.gz: trailing garbage after the last gzip member",
                {}},
        TarCase{"garbage-after-zeros.tar.gz",
                "Cannot extract tar.gz: trailing garbage after the last gzip member",
                {}},
        TarCase{"cut-member.tar.gz", "Cannot extract tar.gz: unexpected end of gzip stream", {}}),
    [](const ::testing::TestParamInfo<TarCase>& info) {
        return vexa::test::case_name(info.param.fixture);
    });
#endif

TEST_F(InstallerTest, TarThatIsNotGzip) {
    install_old_tree();
    const auto result = install_archive(fixture("plain.tar.gz"), target_);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Cannot extract tar.gz: invalid gzip header");
    expect_old_tree_kept();
    expect_nothing_outside();
}

// Damaged after its first entries were unpacked (to the staging folder): the installed
// tree stays as it was.
TEST_F(InstallerTest, TarDamagedPartWayKeepsTheOldTree) {
    install_old_tree();
    const auto result = install_archive(fixture("damaged.tar.gz"), target_);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("Cannot extract tar.gz: corrupt ")) << result.error();
    expect_old_tree_kept();
    expect_nothing_outside();
}

}  // namespace
}  // namespace vexa::installer

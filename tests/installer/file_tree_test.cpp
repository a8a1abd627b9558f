// platform::remove_tree, the renames and kinds of file_tree, and platform::FileReader, on
// both platforms.

#include <gtest/gtest.h>

#include <random>

#include "platform/file_reader.h"
#include "platform/file_tree.h"
#include "support/temp_folder.h"

namespace vexa::platform {
namespace {

namespace fs = std::filesystem;

class ScratchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::random_device random;
        root_ = fs::temp_directory_path() / ("vexa-file-tree-" + std::to_string(random()));
        fs::create_directories(root_);
    }
    void TearDown() override {
        std::error_code ec;
        fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
        (void)remove_tree(root_);
        fs::remove_all(root_, ec);
    }
    fs::path root_;
};

#ifdef _WIN32
constexpr const char* NOT_A_FOLDER = "(os error 267)";
#else
constexpr const char* NOT_A_FOLDER = "(os error 20)";
#endif

TEST_F(ScratchTest, RemoveTreeOfNothingSucceeds) {
    EXPECT_TRUE(remove_tree(root_ / "missing"));
}

TEST_F(ScratchTest, RemoveTreeRefusesAPlainFile) {
    test::write_file(root_ / "file", "x");
    const auto result = remove_tree(root_ / "file");
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().ends_with(NOT_A_FOLDER)) << result.error();
    EXPECT_TRUE(fs::exists(root_ / "file"));
}

TEST_F(ScratchTest, RemoveTreeRemovesReadOnlyFilesAndFolders) {
    const fs::path tree = root_ / "tree";
    test::write_file(tree / "a.txt", "a");
    test::write_file(tree / "sub" / "deeper" / "b.txt", "b");
    test::write_file(tree / "locked" / "c.txt", "c");
    fs::permissions(tree / "a.txt", fs::perms::owner_read);
    fs::permissions(tree / "locked" / "c.txt", fs::perms::owner_read);
    fs::permissions(tree / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    const auto result = remove_tree(tree);
    ASSERT_TRUE(result) << result.error();
    EXPECT_FALSE(fs::exists(tree));
}

#ifndef _WIN32
TEST_F(ScratchTest, RemoveTreeRemovesLinksNotTheirDestinations) {
    const fs::path outside = root_ / "outside";
    test::write_file(outside / "keep.txt", "keep");
    const fs::path tree = root_ / "tree";
    test::write_file(tree / "a.txt", "a");
    fs::create_directory_symlink(outside, tree / "folder-link");
    fs::create_symlink(outside / "keep.txt", tree / "file-link");
    fs::create_symlink(root_ / "nowhere", tree / "dangling");
    fs::create_directory_symlink(outside, root_ / "top-link");

    ASSERT_TRUE(remove_tree(tree));
    ASSERT_TRUE(remove_tree(root_ / "top-link"));
    EXPECT_FALSE(fs::exists(tree));
    EXPECT_FALSE(fs::is_symlink(root_ / "top-link"));
    EXPECT_TRUE(fs::exists(outside / "keep.txt"));
}
#endif

TEST_F(ScratchTest, FileReaderReadsSeeksAndReportsErrors) {
    const auto missing = FileReader::open(root_ / "missing");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().ends_with("(os error 2)")) << missing.error();

    test::write_file(root_ / "f", "0123456789");
    auto file = FileReader::open(root_ / "f");
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(file->size(), 10u);
    std::uint8_t buffer[4] = {};
    ASSERT_TRUE(file->read_exact_at(6, buffer));
    EXPECT_EQ(std::string(buffer, buffer + 4), "6789");
    EXPECT_EQ(file->read(buffer), 0u);  // at the end
    EXPECT_EQ(file->seek(-3, FileReader::Origin::End), 7u);
    EXPECT_EQ(file->read(buffer), 3u);
    EXPECT_EQ(file->seek(2, FileReader::Origin::Start), 2u);
    EXPECT_EQ(file->seek(1, FileReader::Origin::Current), 3u);
    EXPECT_FALSE(file->read_exact_at(8, buffer));  // runs past the end
}

// Folders are renamed while nothing in them is open; a file replaces a file.
TEST_F(ScratchTest, RenameEntryMovesFoldersAndReplacesFiles) {
    test::write_file(root_ / "staged" / "inner.txt", "new");
    ASSERT_TRUE(rename_entry(root_ / "staged", root_ / "target"));
    EXPECT_EQ(test::read_file(root_ / "target" / "inner.txt"), "new");
    EXPECT_EQ(*entry_kind(root_ / "staged"), EntryKind::Missing);

    test::write_file(root_ / "new.tmp", "new file");
    test::write_file(root_ / "file", "old file");
    ASSERT_TRUE(rename_entry(root_ / "new.tmp", root_ / "file"));
    EXPECT_EQ(test::read_file(root_ / "file"), "new file");
    EXPECT_EQ(*entry_kind(root_ / "file"), EntryKind::Other);
    EXPECT_EQ(*entry_kind(root_ / "target"), EntryKind::Folder);

    // A folder is never replaced.
    test::write_file(root_ / "other" / "x", "x");
    EXPECT_FALSE(rename_entry(root_ / "other", root_ / "target"));
    EXPECT_EQ(test::read_file(root_ / "target" / "inner.txt"), "new");
}

#ifndef _WIN32
// Links are POSIX ones here (Windows needs a privilege to make them).
TEST_F(ScratchTest, LinksAreKindsOfTheirOwnAndRemovedAsLinks) {
    test::write_file(root_ / "real" / "f", "f");
    fs::create_directory_symlink(root_ / "real", root_ / "link");
    EXPECT_EQ(*entry_kind(root_ / "link"), EntryKind::Link);
    ASSERT_TRUE(remove_link(root_ / "link"));
    EXPECT_EQ(*entry_kind(root_ / "link"), EntryKind::Missing);
    ASSERT_TRUE(remove_link(root_ / "real"));  // not a link: left alone
    EXPECT_EQ(test::read_file(root_ / "real" / "f"), "f");
    EXPECT_TRUE(remove_link(root_ / "missing"));
}

TEST_F(ScratchTest, ResolveExistingPartFollowsLinksOnlyWhereTheyExist) {
    const fs::path real = fs::canonical(root_) / "real";
    fs::create_directories(real / "sub");
    fs::create_directory_symlink(real, root_ / "link");
    fs::create_symlink(root_ / "nowhere", root_ / "dangling");

    struct Case {
        fs::path path;
        fs::path resolved;  // empty: an error
    };
    const Case cases[] = {
        {root_ / "link" / "sub" / "new" / "deeper", real / "sub" / "new" / "deeper"},
        {root_ / "link" / "missing", real / "missing"},
        {root_ / "link", real},  // the last name too, when it exists
        {root_ / "link" / "sub" / ".." / "x", real / "x"},
        {root_ / "dangling" / "x", {}},
        {root_ / "dangling", {}},
        {root_ / "link" / "sub" / "", real / "sub"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        const auto resolved = resolve_existing_part(c.path);
        if (c.resolved.empty()) {
            EXPECT_FALSE(resolved);
        } else {
            ASSERT_TRUE(resolved) << resolved.error();
            EXPECT_EQ(*resolved, c.resolved);
        }
    }
}
#endif

}  // namespace
}  // namespace vexa::platform

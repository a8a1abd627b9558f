// platform::remove_tree, the renames and kinds of file_tree, and platform::FileReader, on
// both platforms.

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "platform/file_reader.h"
#include "platform/file_tree.h"
#include "platform/file_writer.h"
#include "support/temp_folder.h"

namespace vexa::platform {
namespace {

namespace fs = std::filesystem;

// Fixture that gives each test its own folder under the system temp directory, named with a random
// number so that separate runs do not collide.
class ScratchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::random_device random;
        root_ = fs::temp_directory_path() / ("vexa-file-tree-" + std::to_string(random()));
        fs::create_directories(root_);
    }
    // Tests leave folders read-only, so owner permissions are added back first. fs::remove_all
    // with an error_code then clears anything remove_tree left, without throwing.
    void TearDown() override {
        std::error_code ec;
        fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
        (void)remove_tree(root_);
        fs::remove_all(root_, ec);
    }
    fs::path root_;
};

#ifdef _WIN32
// The file_tree calls end their "not a folder" errors with the OS error number, and that number
// differs between Windows and POSIX.
constexpr const char* NOT_A_FOLDER = "(os error 267)";
#else
constexpr const char* NOT_A_FOLDER = "(os error 20)";
#endif

// A path that does not exist counts as already removed.
TEST_F(ScratchTest, RemoveTreeOfNothingSucceeds) {
    EXPECT_TRUE(remove_tree(root_ / "missing"));
}

// remove_tree only takes folders: it refuses a plain file and leaves it in place.
TEST_F(ScratchTest, RemoveTreeRefusesAPlainFile) {
    test::write_file(root_ / "file", "x");
    const auto result = remove_tree(root_ / "file");
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().ends_with(NOT_A_FOLDER)) << result.error();
    EXPECT_TRUE(fs::exists(root_ / "file"));
}

// Read-only files and a folder without write permission must not stop the removal.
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
// Links inside the tree, and a link given as the root, are removed themselves. The folder and file
// they lead to survive.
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

// open reports a missing file with OS error 2. After read_exact_at(6, 4 bytes) the position is at
// the end of the 10 bytes, so read returns 0. seek returns the new absolute position: End - 3
// gives 7, after which read gets 3 bytes. read_exact_at fails when fewer bytes remain than the
// buffer holds, as at offset 8 with 2 left.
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
    // A staged folder takes the place of a missing target, and the source name is gone afterwards.
    ASSERT_TRUE(rename_entry(root_ / "staged", root_ / "target"));
    EXPECT_EQ(test::read_file(root_ / "target" / "inner.txt"), "new");
    EXPECT_EQ(*entry_kind(root_ / "staged"), EntryKind::Missing);

    test::write_file(root_ / "new.tmp", "new file");
    test::write_file(root_ / "file", "old file");
    // A file replaces an existing file in one rename. entry_kind reports a regular file as Other.
    ASSERT_TRUE(rename_entry(root_ / "new.tmp", root_ / "file"));
    EXPECT_EQ(test::read_file(root_ / "file"), "new file");
    EXPECT_EQ(*entry_kind(root_ / "file"), EntryKind::Other);
    EXPECT_EQ(*entry_kind(root_ / "target"), EntryKind::Folder);

    // A folder is never replaced.
    test::write_file(root_ / "other" / "x", "x");
    // rename_entry fails when the target is an existing folder, and that folder keeps its content.
    EXPECT_FALSE(rename_entry(root_ / "other", root_ / "target"));
    EXPECT_EQ(test::read_file(root_ / "target" / "inner.txt"), "new");
}

#ifndef _WIN32
// Links are POSIX ones here (Windows needs a privilege to make them).
TEST_F(ScratchTest, LinksAreKindsOfTheirOwnAndRemovedAsLinks) {
    test::write_file(root_ / "real" / "f", "f");
    fs::create_directory_symlink(root_ / "real", root_ / "link");
    // entry_kind reports the link itself, not the folder it leads to.
    EXPECT_EQ(*entry_kind(root_ / "link"), EntryKind::Link);
    ASSERT_TRUE(remove_link(root_ / "link"));
    EXPECT_EQ(*entry_kind(root_ / "link"), EntryKind::Missing);
    // remove_link succeeds without removing anything when the path is a real folder or does not
    // exist.
    ASSERT_TRUE(remove_link(root_ / "real"));  // not a link: left alone
    EXPECT_EQ(test::read_file(root_ / "real" / "f"), "f");
    EXPECT_TRUE(remove_link(root_ / "missing"));
}

TEST_F(ScratchTest, ResolveExistingPartFollowsLinksOnlyWhereTheyExist) {
    // root_ is made canonical so the expected paths match the fully resolved results even if the
    // temp folder is reached through a link.
    const fs::path real = fs::canonical(root_) / "real";
    fs::create_directories(real / "sub");
    fs::create_directory_symlink(real, root_ / "link");
    fs::create_symlink(root_ / "nowhere", root_ / "dangling");

    struct Case {
        fs::path path;
        fs::path resolved;  // empty: an error
    };
    // The existing part is resolved first, and the rest is appended by name. So link/sub/../x
    // gives real/x, and a trailing empty component is ignored. A dangling link anywhere in the
    // existing part is an error, even as the last name.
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

// create_folders makes every missing folder in the chain and succeeds on folders that already
// exist. It fails when a file sits at the end or on the way, and the file stays untouched.
TEST_F(ScratchTest, CreateFoldersMakesTheMissingOnesAndRefusesAnythingElse) {
    test::write_file(root_ / "file", "x");
    fs::create_directories(root_ / "there" / "sub");
    struct Case {
        const char* name;
        fs::path path;
        bool made;
    };
    const Case cases[] = {
        {"existing folder", root_ / "there" / "sub", true},
        {"missing chain", root_ / "there" / "a" / "b" / "c", true},
        {"root only", root_, true},
        {"file at the end", root_ / "file", false},
        {"file on the way", root_ / "file" / "below", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto made = create_folders(c.path);
        EXPECT_EQ(made.has_value(), c.made) << (made ? "" : made.error());
        if (c.made) {
            EXPECT_EQ(*entry_kind(c.path), EntryKind::Folder);
        }
    }
    EXPECT_EQ(test::read_file(root_ / "file"), "x");
}

// remove_file treats a missing path, even one below a missing parent, as done. It refuses a folder
// and leaves it and its content in place.
TEST_F(ScratchTest, RemoveFileRemovesFilesNeverFolders) {
    test::write_file(root_ / "file", "x");
    test::write_file(root_ / "folder" / "inner", "x");
    struct Case {
        const char* name;
        fs::path path;
        bool removed;
        EntryKind after;
    };
    const Case cases[] = {
        {"file", root_ / "file", true, EntryKind::Missing},
        {"nothing", root_ / "missing", true, EntryKind::Missing},
        {"nothing below nothing", root_ / "missing" / "deeper", true, EntryKind::Missing},
        {"folder", root_ / "folder", false, EntryKind::Folder},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto removed = remove_file(c.path);
        EXPECT_EQ(removed.has_value(), c.removed);
        EXPECT_EQ(*entry_kind(c.path), c.after);
    }
    EXPECT_EQ(test::read_file(root_ / "folder" / "inner"), "x");
}

#ifndef _WIN32
// Neither call goes through links. For create_folders a link in the chain or at the end is not a
// folder. remove_file removes a link to a file or a folder as the link itself.
TEST_F(ScratchTest, CreateFoldersAndRemoveFileDoNotFollowLinks) {
    test::write_file(root_ / "real" / "f", "f");
    fs::create_directory_symlink(root_ / "real", root_ / "link");
    fs::create_symlink(root_ / "real" / "f", root_ / "file-link");
    const auto through = create_folders(root_ / "link" / "new");
    ASSERT_FALSE(through);
    EXPECT_TRUE(through.error().ends_with(NOT_A_FOLDER)) << through.error();
    EXPECT_FALSE(create_folders(root_ / "link"));
    EXPECT_EQ(*entry_kind(root_ / "real" / "new"), EntryKind::Missing);

    ASSERT_TRUE(remove_file(root_ / "file-link"));
    ASSERT_TRUE(remove_file(root_ / "link"));
    EXPECT_EQ(*entry_kind(root_ / "link"), EntryKind::Missing);
    EXPECT_EQ(test::read_file(root_ / "real" / "f"), "f");
}

// A tree far deeper than PATH_MAX, with one-letter names (more levels than a process may
// hold descriptors open) and a folder without write and search permission deep inside.
TEST_F(ScratchTest, RemoveTreeRemovesATreeDeeperThanPathMax) {
    const fs::path tree = root_ / "tree";
    fs::path deep = tree;
    // 2,200 one-letter levels make a path of about 4,400 characters below tree. create_folders,
    // FileWriter, read_whole_file, rename_entry and entry_kind must all work at that depth.
    for (int level = 0; level < 2'200; ++level) {
        deep /= "d";
    }
    ASSERT_TRUE(create_folders(deep));
    auto file = FileWriter::create(deep / "f.txt");
    ASSERT_TRUE(file) << file.error();
    ASSERT_TRUE(file->close());
    // value_or("?") turns a failed read into a plain mismatch.
    EXPECT_EQ(read_whole_file(deep / "f.txt").value_or("?"), "");
    ASSERT_TRUE(rename_entry(deep / "f.txt", deep / "g.txt"));
    EXPECT_EQ(*entry_kind(deep / "g.txt"), EntryKind::Other);
    // Level 2,100 loses its owner's write and search permission; the shell reaches it in
    // steps of 700 levels (a test program of its own may change its working folder).
    std::string command = "cd " + tree.string();
    // Each step adds "cd -P d" plus 699 more "/d", which is 700 levels. Three steps bring the
    // shell 2,100 levels down while each cd argument stays about 1,400 characters long.
    for (int step = 0; step < 3; ++step) {
        command += " && cd -P d";
        for (int level = 1; level < 700; ++level) {
            command += "/d";
        }
    }
    // A file is placed in the last folder before its mode is set to 0500, so remove_tree has to
    // deal with a non-empty folder that lacks write permission.
    command += " && touch d/x && chmod 0500 d";
    ASSERT_EQ(std::system(command.c_str()), 0);

    // The working folder is recorded before the removal and compared afterwards, so remove_tree
    // must leave the process in the folder where it started.
    char before[4096] = {};
    ASSERT_NE(::getcwd(before, sizeof before), nullptr);
    const auto removed = remove_tree(tree);
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_EQ(*entry_kind(tree), EntryKind::Missing);
    char after[4096] = {};
    ASSERT_NE(::getcwd(after, sizeof after), nullptr);
    EXPECT_STREQ(after, before);
}
#endif

}  // namespace
}  // namespace vexa::platform

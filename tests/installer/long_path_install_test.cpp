// A component installed, updated and removed at a target whose path is longer than 400
// characters (under Wine: through the "\\?\" paths of the Windows platform layer). The
// checks read through the platform layer, which reaches such paths on both systems.

#include <gtest/gtest.h>

#include <string>

#include "installer/archive_installer.h"
#include "installer_fixture.h"
#include "platform/file_reader.h"
#include "platform/file_tree.h"
#include "platform/file_writer.h"
#include "platform/process.h"

namespace vexa::installer {
namespace {

using namespace vexa::test;

class LongTargetTest : public InstallerTest {
  protected:
    void SetUp() override {
        InstallerTest::SetUp();
        long_target_ = data_dir_;
        for (char letter = 'a'; long_target_.native().size() <= 400; ++letter) {
            long_target_ /= std::string(40, letter);
        }
    }

    std::string read(const fs::path& relative) const {
        return platform::read_whole_file(long_target_ / relative).value_or("(unreadable)");
    }

    platform::EntryKind kind(const fs::path& path) const {
        return platform::entry_kind(path).value_or(platform::EntryKind::Other);
    }

    // Nothing staged or set aside by this process is left beside the target.
    void expect_no_leftovers() const {
        const std::string pid = std::to_string(platform::current_process_id());
        for (const char* mark : {".vexa-staging-", ".vexa-aside-"}) {
            fs::path name = long_target_.filename();
            name += mark + pid;
            EXPECT_EQ(kind(long_target_.parent_path() / name), platform::EntryKind::Missing)
                << mark;
        }
    }

    fs::path long_target_;
};

TEST_F(LongTargetTest, ArchiveIsInstalledUpdatedAndRemoved) {
    ASSERT_GT(long_target_.native().size(), 400u);

    const auto installed = install_archive(fixture("stored.zip"), long_target_);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(read("a.txt"), "hello from a.txt\n");
    EXPECT_EQ(read(fs::path("dir") / "b.bin").size(), 100'000u);
    expect_no_leftovers();

    // The update replaces the whole tree.
    const auto updated = install_archive(fixture("reordered.zip"), long_target_);
    ASSERT_TRUE(updated) << updated.error();
    EXPECT_EQ(read("a.txt"), "A");
    EXPECT_EQ(read("b.txt"), "BB");
    EXPECT_EQ(kind(long_target_ / "dir"), platform::EntryKind::Missing);
    expect_no_leftovers();

    // A single file beside it, in a folder that does not exist yet.
    const fs::path file = long_target_.parent_path() / "single" / "copy.zip";
    const auto copied = install_file(fixture("reordered.zip"), file);
    ASSERT_TRUE(copied) << copied.error();
    EXPECT_EQ(platform::read_whole_file(file).value_or(""),
              platform::read_whole_file(fixture("reordered.zip")).value_or("?"));

    const auto removed = platform::remove_tree(long_target_);
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_EQ(kind(long_target_), platform::EntryKind::Missing);
}

// What an interrupted install left deep below the data folder is found and removed.
TEST_F(LongTargetTest, LeftoversBeyondFourHundredCharactersAreRemoved) {
    const fs::path staging = long_target_ / "app.vexa-staging-12345";
    ASSERT_TRUE(platform::create_folders(staging / "sub"));
    ASSERT_GT((staging / "sub").native().size(), 400u);
    auto file = platform::FileWriter::create(staging / "sub" / "x.txt");
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->close());

    remove_install_leftovers(data_dir_);
    EXPECT_EQ(kind(staging), platform::EntryKind::Missing);
    EXPECT_EQ(kind(long_target_), platform::EntryKind::Folder);
}

}  // namespace
}  // namespace vexa::installer

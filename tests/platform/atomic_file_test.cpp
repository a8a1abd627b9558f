/*
 * Tests write_file_atomically on its own folder per test, under the system temp directory, with
 * non-ASCII characters and a space in its name. It checks that contents of any length are replaced
 * whole and that a leftover temporary file is overwritten. It also checks that failures give an
 * "(os error N)" text and leave no temporary file behind.
 */
#include "platform/atomic_file.h"

#include <string>

#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace vexa::platform {
namespace {

namespace fs = std::filesystem;

using test::read_file;

class AtomicFile : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        folder_ = fs::temp_directory_path() / fs::path(u8"vexa-atomic-\u0141 \u6d4b");
        folder_ += info->name();
        // Clearing first removes whatever an earlier run that stopped early left there, so
        // only_the_file_remains counts only what this test made.
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        file_ = folder_ / "state.json";
    }
    void TearDown() override { fs::remove_all(folder_); }
    bool only_the_file_remains() const {
        // Exactly one entry means the target exists and no temporary file was left beside it.
        return std::distance(fs::directory_iterator(folder_), fs::directory_iterator()) == 1;
    }
    fs::path folder_;
    fs::path file_;
};

TEST_F(AtomicFile, CreatesThenReplacesWholeContents) {
    // Writing 10000 bytes, then 5, then 0 shows that a shorter write truncates instead of keeping
    // the tail of the longer one.
    ASSERT_TRUE(write_file_atomically(file_, std::string(10000, 'a')).has_value());
    EXPECT_EQ(read_file(file_), std::string(10000, 'a'));
    ASSERT_TRUE(write_file_atomically(file_, "short").has_value());
    EXPECT_EQ(read_file(file_), "short");
    ASSERT_TRUE(write_file_atomically(file_, "").has_value());
    EXPECT_EQ(read_file(file_), "");
    EXPECT_TRUE(only_the_file_remains());
}

TEST_F(AtomicFile, StaleTemporaryFileIsOverwritten) {
    // Planting 5000 bytes at the temporary path first: reading back exactly "new" shows that the
    // stale file was truncated, not appended to.
    test::write_file(atomic_temporary_path(file_), std::string(5000, 'z'));
    ASSERT_TRUE(write_file_atomically(file_, "new").has_value());
    EXPECT_EQ(read_file(file_), "new");
    EXPECT_TRUE(only_the_file_remains());
}

TEST_F(AtomicFile, MissingFolderIsAnOsErrorAndLeavesNothing) {
    const auto written = write_file_atomically(folder_ / "missing" / "state.json", "x");
    ASSERT_FALSE(written.has_value());
    EXPECT_TRUE(written.error().ends_with(" (os error 2)") ||
                written.error().ends_with(" (os error 3)"))  // ERROR_PATH_NOT_FOUND
        << written.error();
    EXPECT_FALSE(fs::exists(folder_ / "missing"));
}

TEST_F(AtomicFile, TargetThatIsAFolderFailsAndRemovesTheTemporaryFile) {
    // A non-empty folder at the target makes the write fail; the checks below show the temporary
    // file is gone and the folder is untouched.
    fs::create_directories(file_ / "inner");
    const auto written = write_file_atomically(file_, "x");
    ASSERT_FALSE(written.has_value());
    EXPECT_NE(written.error().find(" (os error "), std::string::npos) << written.error();
    EXPECT_FALSE(fs::exists(atomic_temporary_path(file_)));
    EXPECT_TRUE(fs::is_directory(file_ / "inner"));
}

}  // namespace
}  // namespace vexa::platform

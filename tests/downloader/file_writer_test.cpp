/*
 * Checks FileWriter. create() opens a path for writing and empties any existing file at once,
 * write() appends bytes, and close() may be called twice. Writes fail after close and on a writer
 * that has been moved from. A failure to open reports the system's error number in its message.
 */
#include "platform/file_writer.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace vexa::platform {
namespace {

namespace fs = std::filesystem;

using test::read_file;

// Views the text's bytes as uint8_t without copying, so the text must outlive the span.
std::span<const std::uint8_t> bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

class FileWriterTest : public testing::Test {
  protected:
    // Each test gets a folder named after it. The folder is removed first so leftovers from an
    // earlier run cannot change the result.
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("vexa-file-writer-" +
                std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_F(FileWriterTest, CreatesTruncatesWritesAndCloses) {
    const fs::path path = dir_ / "f\xC3\xA4.bin";  // a non-ASCII name
    std::ofstream(path, std::ios::binary) << "old contents that are longer";
    auto file = FileWriter::create(path);
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(fs::file_size(path), 0U);  // truncated at once
    ASSERT_TRUE(file->write(bytes("new ")));
    ASSERT_TRUE(file->write(bytes("bytes")));
    ASSERT_TRUE(file->write({}));
    ASSERT_TRUE(file->close());
    EXPECT_EQ(read_file(path), "new bytes");
    EXPECT_TRUE(file->close());  // closing twice is harmless
    EXPECT_FALSE(file->write(bytes("x")));
}

TEST_F(FileWriterTest, FailuresCarryTheSystemError) {
    // Opening fails both when a parent folder is missing and when the path is itself a folder.
    const auto missing = FileWriter::create(dir_ / "no" / "such" / "folder.bin");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find(" (os error "), std::string::npos) << missing.error();
    EXPECT_TRUE(missing.error().ends_with(")")) << missing.error();

    const auto folder = FileWriter::create(dir_);
    ASSERT_FALSE(folder);
    EXPECT_NE(folder.error().find(" (os error "), std::string::npos) << folder.error();
}

TEST_F(FileWriterTest, MovedWriterOwnsTheFile) {
    const fs::path path = dir_ / "moved.bin";
    auto file = FileWriter::create(path);
    ASSERT_TRUE(file);
    FileWriter moved = std::move(*file);
    ASSERT_TRUE(moved.write(bytes("abc")));
    EXPECT_FALSE(file->write(bytes("x")));
    ASSERT_TRUE(moved.close());
    EXPECT_EQ(read_file(path), "abc");
}

}  // namespace
}  // namespace vexa::platform

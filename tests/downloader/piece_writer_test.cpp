/*
 * Checks PieceWriter, which takes body pieces through add(), writes them to a FileWriter, feeds
 * them into a Sha256 and calls back with the running byte count; finish() ends the body. Each case
 * builds a deterministic body from its piece sizes, passes it in slice by slice, and compares the
 * file, the reported counts and the digest with the body. The callback must run on the calling
 * thread and may report a count only once that many bytes are in the file.
 */
#include "downloader/piece_writer.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace vexa::downloader {
namespace {

namespace fs = std::filesystem;

using test::read_file;

// The length of the file as the operating system has it now, read through a handle of
// its own while the writer still holds the file open.
std::uint64_t length_now(const fs::path& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    return static_cast<std::uint64_t>(in.tellg());
}

// Cycles through sizes until there are count entries: repeat(5, {1, 7}) gives {1, 7, 1, 7, 1}.
// sizes must not be empty.
std::vector<std::size_t> repeat(std::size_t count, std::vector<std::size_t> sizes) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < count; ++i) {
        out.push_back(sizes[i % sizes.size()]);
    }
    return out;
}

std::vector<std::size_t> concat(std::vector<std::vector<std::size_t>> parts) {
    std::vector<std::size_t> out;
    for (const auto& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

struct Case {
    const char* name;
    std::vector<std::size_t> pieces;
    bool file_closed = false;  // every write fails
    bool finish = true;        // false: the writer is dropped without finish()
};

constexpr std::size_t KIB = 1024;

const Case CASES[] = {
    {.name = "no_pieces", .pieces = {}},
    {.name = "one_byte", .pieces = {1}},
    // More pieces than a batch takes: batches are also cut by count.
    {.name = "many_small_pieces", .pieces = repeat(500, {1, 7, 300, 4096, 13})},
    {.name = "pieces_as_a_backend_gives_them",
     .pieces = concat({repeat(70, {16 * KIB}), repeat(5, {256 * KIB}), {1, 100 * KIB, 5}})},
    {.name = "pieces_larger_than_a_batch",
     .pieces = {10, 2 * PieceWriter::BATCH_BYTES + 1, PieceWriter::BATCH_BYTES + 3, 7}},
    {.name = "dropped_without_finish", .pieces = repeat(50, {64 * KIB}), .finish = false},
    {.name = "write_failure", .pieces = repeat(20, {16 * KIB, 5}), .file_closed = true},
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

class PieceWriterTest : public testing::TestWithParam<Case> {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("vexa-piece-writer-" + std::string(GetParam().name));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_P(PieceWriterTest, WritesHashesAndReportsEveryPieceInOrder) {
    const Case& c = GetParam();
    const fs::path path = dir_ / "body.bin";
    auto file = platform::FileWriter::create(path);
    ASSERT_TRUE(file) << file.error();
    // Closing the file before the writer gets it makes every write fail.
    if (c.file_closed) {
        ASSERT_TRUE(file->close());
    }

    std::string body;
    std::vector<std::uint64_t> ends;
    for (const std::size_t size : c.pieces) {
        for (std::size_t i = 0; i < size; ++i) {
            // Each byte is fixed by its position, (position × 131 + 17) mod 251, so a byte that is
            // skipped, repeated or misplaced changes the file. Bytes 0, 1 and 2 are 17, 148 and
            // 28.
            body += static_cast<char>((body.size() * 131 + 17) % 251);
        }
        // ends holds the running total after each piece, which is the sequence the callback must
        // report: pieces {10, 7} give {10, 17}.
        ends.push_back(body.size());
    }

    const auto caller = std::this_thread::get_id();
    std::vector<std::uint64_t> reports;
    platform::Sha256 digest;
    std::vector<std::string> errors;
    {
        PieceWriter writer(*file, digest, [&](std::uint64_t written) {
            EXPECT_EQ(std::this_thread::get_id(), caller);
            // Reported only once written: the bytes are in the file already.
            EXPECT_GE(length_now(path), written);
            reports.push_back(written);
        });
        const auto* data = reinterpret_cast<const std::uint8_t*>(body.data());
        std::size_t offset = 0;
        for (const std::size_t size : c.pieces) {
            if (auto added = writer.add({data + offset, size}); !added) {
                errors.push_back(added.error());
            }
            offset += size;
        }
        if (c.finish) {
            if (auto finished = writer.finish(); !finished) {
                errors.push_back(finished.error());
            }
        }
    }

    if (c.file_closed) {
        // With the file closed, every error must be the same text carrying the system error, and
        // nothing may be reported.
        ASSERT_FALSE(errors.empty());
        for (const std::string& error : errors) {
            EXPECT_EQ(error, errors.front());
            EXPECT_NE(error.find(" (os error "), std::string::npos) << error;
        }
        EXPECT_TRUE(reports.empty());
        return;
    }
    EXPECT_TRUE(errors.empty()) << errors.front();
    // The file is closed only after the writer is gone, so read_file sees everything that was
    // written.
    ASSERT_TRUE(file->close());
    const std::string on_disk = read_file(path);
    if (!c.finish) {
        // Whatever was reported was written; the rest may or may not have been.
        EXPECT_TRUE(body.starts_with(on_disk));
        // The reports must be the first entries of ends in order, and the file must be at least as
        // long as the last report.
        ASSERT_LE(reports.size(), ends.size());
        EXPECT_EQ(reports, std::vector(ends.begin(), ends.begin() + reports.size()));
        EXPECT_GE(on_disk.size(), reports.empty() ? 0 : reports.back());
        return;
    }
    EXPECT_TRUE(on_disk == body) << "file holds " << on_disk.size() << " of " << body.size();
    EXPECT_EQ(reports, ends);
    platform::Sha256 expected;
    expected.update({reinterpret_cast<const std::uint8_t*>(body.data()), body.size()});
    // The digest is compared with a one-shot hash of the whole body, so each piece must be hashed
    // once and in order.
    EXPECT_EQ(digest.finish_hex(), expected.finish_hex());
}

// A body that trickles in far below the hand-over size still shows progress while it
// lasts, not only once it ends.
TEST(PieceWriterSlowBody, ReportsPiecesBeforeTheBodyEnds) {
    // Each of six 100-byte pieces is followed by a pause of twice HAND_OVER_DELAY, so each should
    // be handed over alone before the next arrives. That gives exactly six reports, the last being
    // 600.
    test::TempFolder dir;
    const fs::path path = dir.path() / "body.bin";
    auto file = platform::FileWriter::create(path);
    ASSERT_TRUE(file) << file.error();
    platform::Sha256 digest;
    std::vector<std::uint64_t> reports;
    PieceWriter writer(*file, digest, [&](std::uint64_t written) { reports.push_back(written); });

    const std::uint8_t piece[100] = {};
    constexpr int PIECES = 6;
    for (int i = 0; i < PIECES; ++i) {
        ASSERT_TRUE(writer.add(piece));
        std::this_thread::sleep_for(2 * PieceWriter::HAND_OVER_DELAY);
    }
    EXPECT_FALSE(reports.empty()) << "nothing reported before the body ended";
    ASSERT_TRUE(writer.finish());
    EXPECT_EQ(reports.size(), static_cast<std::size_t>(PIECES));
    EXPECT_EQ(reports.back(), PIECES * sizeof piece);
}

INSTANTIATE_TEST_SUITE_P(Downloader, PieceWriterTest, testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vexa::downloader

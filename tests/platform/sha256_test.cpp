/*
 * Checks the Sha256 hasher against known digests, fed whole and in uneven pieces. It then checks
 * sha256_file_hex against the in-memory hasher for files whose sizes fall on either side of its
 * read block, kept in a folder whose name holds non-ASCII characters and a space. A missing file
 * must come back as an error, not as a digest.
 */
#include "platform/sha256.h"

#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace vexa::platform {
namespace {

namespace fs = std::filesystem;

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    // Views the text's bytes as unsigned without copying them, so the span is only valid while the
    // viewed text lives.
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

struct Vector {
    std::string input;
    std::string digest;
};

const Vector VECTORS[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

class Sha256Vectors : public ::testing::TestWithParam<Vector> {};

TEST_P(Sha256Vectors, WholeAndInPieces) {
    const auto& v = GetParam();
    Sha256 whole;
    whole.update(bytes_of(v.input));
    EXPECT_EQ(whole.finish_hex(), v.digest);

    // Uneven pieces, an empty one among them.
    Sha256 pieces;
    std::string_view rest = v.input;
    // Piece sizes run 0, 1, 3, 7, 15 and so on, and substr clamps the last piece to what is left.
    // For "abc" the pieces are "", "a" and "bc". An empty input never enters the loop, so
    // finish_hex must still give the empty digest.
    for (std::size_t size = 0; !rest.empty(); size = size * 2 + 1) {
        const std::string_view piece = rest.substr(0, size);
        pieces.update(bytes_of(piece));
        rest.remove_prefix(piece.size());
    }
    EXPECT_EQ(pieces.finish_hex(), v.digest);
}

INSTANTIATE_TEST_SUITE_P(Known, Sha256Vectors, ::testing::ValuesIn(VECTORS));

class Sha256File : public ::testing::TestWithParam<std::size_t> {
  protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / fs::path(u8"vexa-sha256-\u00f6 \u6d4b");
        folder_ += std::to_string(GetParam());
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }
    fs::path folder_;
};

// Sizes around the 8192-byte read block.
TEST_P(Sha256File, MatchesTheDigestOfItsBytes) {
    std::string content(GetParam(), '\0');
    for (std::size_t i = 0; i < content.size(); ++i) {
        // Gives values 0 to 250 that repeat every 251 bytes, zero bytes included. Since 251 does
        // not divide 8192, each read block starts at a different point of the pattern.
        content[i] = static_cast<char>((i * 7919) % 251);
    }
    const fs::path file = folder_ / "data.bin";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is hashed. Binary mode keeps the bytes unchanged.
    std::ofstream(file, std::ios::binary) << content;
    Sha256 expected;
    expected.update(bytes_of(content));
    const auto digest = sha256_file_hex(file);
    ASSERT_TRUE(digest.has_value()) << digest.error();
    EXPECT_EQ(*digest, expected.finish_hex());
}

// 100000 bytes span twelve full 8192-byte blocks and a final 1696.
INSTANTIATE_TEST_SUITE_P(Sizes, Sha256File, ::testing::Values(0, 1, 8191, 8192, 8193, 100000));

TEST(Sha256FileErrors, MissingFileIsAnOsError) {
    const auto digest = sha256_file_hex(fs::temp_directory_path() / "vexa-no-such-file.bin");
    ASSERT_FALSE(digest.has_value());
    EXPECT_TRUE(digest.error().ends_with(" (os error 2)")) << digest.error();
}

}  // namespace
}  // namespace vexa::platform

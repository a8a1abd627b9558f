#include "ui/image.h"

#include <array>
#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vexa::ui {
namespace {

std::uint32_t big_endian(std::span<const std::uint8_t> bytes, std::size_t at) {
    return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
           (std::uint32_t{bytes[at + 2]} << 8) | std::uint32_t{bytes[at + 3]};
}

// The embedded file is a 256 x 256, 8-bit RGBA, non-interlaced PNG (its IHDR says so)
// and decodes to exactly that many pixels.
TEST(EmbeddedLogo, IsA256SquareRgbaPng) {
    const auto png = embedded_logo_png();
    ASSERT_GT(png.size(), 33U);
    const std::array<std::uint8_t, 8> signature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    EXPECT_TRUE(std::equal(signature.begin(), signature.end(), png.begin()));
    EXPECT_EQ(std::string(png.begin() + 12, png.begin() + 16), "IHDR");
    EXPECT_EQ(big_endian(png, 16), 256U);  // width
    EXPECT_EQ(big_endian(png, 20), 256U);  // height
    EXPECT_EQ(png[24], 8);                 // bit depth
    EXPECT_EQ(png[25], 6);                 // colour type: RGBA
    EXPECT_EQ(png[28], 0);                 // not interlaced

    const auto image = decode_png(png);
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->width, 256);
    EXPECT_EQ(image->height, 256);
    ASSERT_EQ(image->pixels.size(), 256U * 256U * 4U);
    // The corners are transparent, the middle of the mark is opaque.
    EXPECT_EQ(image->pixels[3], 0);
    const std::size_t centre = (128U * 256U + 128U) * 4U;
    EXPECT_EQ(image->pixels[centre + 3], 255);
}

struct BadInput {
    const char* name;
    std::vector<std::uint8_t> bytes;
};

std::ostream& operator<<(std::ostream& os, const BadInput& c) {
    return os << c.name;
}

std::vector<std::uint8_t> truncated_logo() {
    const auto png = embedded_logo_png();
    return {png.begin(), png.begin() + static_cast<std::ptrdiff_t>(png.size() / 2)};
}

class DecodeFailure : public testing::TestWithParam<BadInput> {};

// A failed decode reports the decoder's own description (what main then shows as
// "Cannot load icon: {}").
TEST_P(DecodeFailure, ReportsTheDecodersReason) {
    const auto image = decode_png(GetParam().bytes);
    ASSERT_FALSE(image);
    EXPECT_FALSE(image.error().empty());
}

INSTANTIATE_TEST_SUITE_P(Inputs, DecodeFailure,
                         testing::Values(BadInput{"empty", {}},
                                         BadInput{"garbage", {'n', 'o', 't', ' ', 'p', 'n', 'g'}},
                                         BadInput{"truncated", truncated_logo()}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DecodeFailure, GarbageGivesTheDecodersWording) {
    const std::vector<std::uint8_t> garbage{'n', 'o', 't', ' ', 'p', 'n', 'g'};
    const auto image = decode_png(garbage);
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error(), "unknown image type");
}

TEST(PremultiplyAlpha, ScalesColourByAlphaAndKeepsAlpha) {
    RgbaImage image{4,
                    1,
                    {
                        200, 100, 50, 255,  // opaque: unchanged
                        200, 100, 50, 0,    // transparent: black
                        255, 128, 1, 128,   // half: rounded to nearest
                        10, 20, 30, 51,     // a fifth
                    }};
    const RgbaImage out = premultiply_alpha(std::move(image));
    EXPECT_EQ(out.width, 4);
    EXPECT_EQ(out.height, 1);
    const std::vector<std::uint8_t> expected{200, 100, 50, 255, 0, 0, 0, 0,
                                             128, 64,  1,  128, 2, 4, 6, 51};
    EXPECT_EQ(out.pixels, expected);
}

}  // namespace
}  // namespace vexa::ui

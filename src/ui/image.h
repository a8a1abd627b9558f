#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace vexa::ui {

// 8-bit RGBA pixels, 4 bytes per pixel, straight alpha, rows from the top.
struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
};

// The PNG compiled into the program (window icon and logo).
std::span<const std::uint8_t> embedded_logo_png();

// Decodes a PNG to RGBA; the error is the decoder's description.
std::expected<RgbaImage, std::string> decode_png(std::span<const std::uint8_t> png);

// The same pixels with straight alpha converted to premultiplied alpha (each colour
// channel multiplied by alpha / 255, rounded to nearest).
RgbaImage premultiply_alpha(RgbaImage image);

}  // namespace vexa::ui

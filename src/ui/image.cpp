/*
 * Decodes PNG bytes into 8-bit RGBA with stb_image and can convert that straight alpha to
 * premultiplied alpha. The decoder's buffer is owned by a unique_ptr, so it is freed on every
 * return path after its bytes are copied into the RgbaImage vector.
 */
#include "ui/image.h"

#include <climits>
#include <cstddef>
#include <memory>

#include <stb/stb_image.h>

namespace vexa::ui {

std::expected<RgbaImage, std::string> decode_png(std::span<const std::uint8_t> png) {
    // stb_image takes the length as an int, so a longer span is refused before the cast could
    // wrap.
    if (png.size() > static_cast<std::size_t>(INT_MAX)) {
        return std::unexpected("image too large");
    }
    int width = 0;
    int height = 0;
    int channels_in_file = 0;
    // Force 4 channels: the icon and the logo texture both take 8-bit RGBA.
    std::unique_ptr<stbi_uc, decltype(&stbi_image_free)> pixels(
        stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &width, &height,
                              &channels_in_file, 4),
        &stbi_image_free);
    if (!pixels) {
        const char* reason = stbi_failure_reason();
        return std::unexpected(std::string(reason != nullptr ? reason : "unknown error"));
    }
    // The product is formed in size_t because an int would overflow: 40000 × 40000 × 4 is 6.4e9,
    // which is above INT_MAX.
    const std::size_t size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    RgbaImage image;
    image.width = width;
    image.height = height;
    image.pixels.assign(pixels.get(), pixels.get() + size);
    return image;
}

RgbaImage premultiply_alpha(RgbaImage image) {
    auto& px = image.pixels;
    // The bound `i + 3 < size` skips any trailing bytes that do not make up a whole pixel.
    for (std::size_t i = 0; i + 3 < px.size(); i += 4) {
        const unsigned alpha = px[i + 3];
        for (std::size_t c = 0; c < 3; ++c) {
            // Adding 127 before dividing rounds to nearest: a channel of 200 with alpha 128 gives
            // (25600 + 127) / 255 = 100, and alpha 255 leaves every channel unchanged.
            px[i + c] = static_cast<std::uint8_t>((px[i + c] * alpha + 127U) / 255U);
        }
    }
    return image;
}

}  // namespace vexa::ui

/*
 * Windows forms of the UTF-16 and UTF-8 conversions and of the path text functions. wide_to_utf8
 * joins surrogate pairs by hand and encodes through append_utf8, while utf8_to_wide sanitizes
 * first and then converts with MultiByteToWideChar.
 */
#include <windows.h>

#include <cstdint>

#include "platform/text.h"

namespace vexa::platform {

std::string wide_to_utf8(std::wstring_view text) {
    std::string out;
    // A lower bound only: characters past 0x7F take more than one byte.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t code = static_cast<std::uint16_t>(text[i]);
        if (code >= 0xD800 && code <= 0xDBFF && i + 1 < text.size() &&
            static_cast<std::uint16_t>(text[i + 1]) >= 0xDC00 &&
            static_cast<std::uint16_t>(text[i + 1]) <= 0xDFFF) {
            // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and the low unit
            // is consumed.
            code = 0x10000 + ((code - 0xD800) << 10) +
                   (static_cast<std::uint16_t>(text[i + 1]) - 0xDC00);
            ++i;
        } else if (code >= 0xD800 && code <= 0xDFFF) {
            code = 0xFFFD;
        }
        append_utf8(out, code);
    }
    return out;
}

std::wstring utf8_to_wide(std::string_view text) {
    const std::string clean = sanitize_utf8(text);
    if (clean.empty()) {
        return {};
    }
    // The first call measures the UTF-16 length and the second fills the buffer; the empty check
    // keeps a zero length out of both calls.
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, clean.data(), static_cast<int>(clean.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, clean.data(), static_cast<int>(clean.size()), out.data(),
                        length);
    return out;
}

std::string path_text(const std::filesystem::path& path) {
    return wide_to_utf8(path.native());
}

std::string path_unicode_text(const std::filesystem::path& path) {
    const std::wstring& native = path.native();
    // Any unpaired surrogate makes the result empty, so past this scan wide_to_utf8 has nothing
    // left to replace.
    for (std::size_t i = 0; i < native.size(); ++i) {
        const auto unit = static_cast<std::uint16_t>(native[i]);
        const bool high = unit >= 0xD800 && unit <= 0xDBFF;
        const bool low_next = i + 1 < native.size() &&
                              static_cast<std::uint16_t>(native[i + 1]) >= 0xDC00 &&
                              static_cast<std::uint16_t>(native[i + 1]) <= 0xDFFF;
        if (high && low_next) {
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            return {};
        }
    }
    return wide_to_utf8(native);
}

}  // namespace vexa::platform

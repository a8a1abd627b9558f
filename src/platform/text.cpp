/*
 * UTF-8 checking and repair, hex and UTF-8 encoding, and the POSIX forms of the path text
 * functions. valid_sequence_length is the one decoder: is_valid_utf8 walks the text by its lengths
 * and fails on the first zero, while sanitize_utf8 walks the same way but replaces one byte per
 * zero and goes on at the next byte. path_from_utf8 and the POSIX path_text both pass through
 * sanitize_utf8.
 */
#include "platform/text.h"

#include <cstdint>

namespace vexa::platform {
namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence at the start of text, or 0 when it is invalid.
std::size_t valid_sequence_length(std::string_view text) {
    // The text must not be empty, since byte(0) is read unchecked; both callers loop only while
    // bytes are left.
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(0);
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    std::uint32_t code = 0;
    // Leads 0xC0 and 0xC1 could only start overlong two-byte forms and leads from 0xF5 only values
    // past 0x10FFFF, so these ranges reject them, as well as a lone continuation byte 0x80 to
    // 0xBF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid as a whole.
    if (text.size() < length) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) {
            return 0;
        }
        code = (code << 6) | (byte(i) & 0x3F);
    }
    // Example: E0 80 80 decodes to 0 with length 3, below 0x800, so it is overlong; F4 90 80 80
    // gives 0x110000 and fails the upper bound.
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    if (overlong || surrogate || code > 0x10FFFF) {
        return 0;
    }
    return length;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
    while (!text.empty()) {
        const std::size_t length = valid_sequence_length(text);
        if (length == 0) {
            return false;
        }
        text.remove_prefix(length);
    }
    return true;
}

std::string sanitize_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const std::size_t length = valid_sequence_length(text);
        if (length == 0) {
            out += REPLACEMENT;
            // Only one byte is skipped, so a valid sequence right after a bad byte survives: C3 41
            // becomes the replacement followed by A.
            text.remove_prefix(1);
        } else {
            out.append(text.substr(0, length));
            text.remove_prefix(length);
        }
    }
    return out;
}

std::string lower_hex(std::span<const std::uint8_t> bytes) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const std::uint8_t byte : bytes) {
        // High nibble first: byte 0x3F gives "3f".
        text += DIGITS[byte >> 4];
        text += DIGITS[byte & 0x0F];
    }
    return text;
}

// The value's size picks the length: below 0x80 one byte, below 0x800 two, below 0x10000 three,
// otherwise four; 0xE9 becomes C3 A9.
void append_utf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

std::filesystem::path path_from_utf8(std::string_view text) {
    // Sanitizing first means invalid input still yields a path, each bad byte replaced.
    const std::string clean = sanitize_utf8(text);
    return std::filesystem::path(
        std::u8string(reinterpret_cast<const char8_t*>(clean.data()), clean.size()));
}

#ifndef _WIN32
std::string path_text(const std::filesystem::path& path) {
    return sanitize_utf8(path.native());
}

std::string path_unicode_text(const std::filesystem::path& path) {
    const std::string& native = path.native();
    // An empty path also gives the empty result, so the two cases look alike.
    return is_valid_utf8(native) ? native : std::string();
}
#endif

}  // namespace vexa::platform

#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace vexa::platform {

// A path as UTF-8 text in its native form, for messages and files: on Windows the
// UTF-16 name is converted and unpaired surrogates become U+FFFD; on POSIX bytes that
// are not valid UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path);

// The text of a path as UTF-8, or the empty text when the path is not valid Unicode
// (invalid UTF-8 on POSIX, an unpaired surrogate on Windows).
std::string path_unicode_text(const std::filesystem::path& path);

// A path from UTF-8 text (the form every manifest and message uses).
std::filesystem::path path_from_utf8(std::string_view text);

// Whether the text is valid UTF-8.
bool is_valid_utf8(std::string_view text);

// Replaces every invalid UTF-8 sequence with U+FFFD.
std::string sanitize_utf8(std::string_view text);

// Bytes as lowercase hexadecimal digits, two per byte.
std::string lower_hex(std::span<const std::uint8_t> bytes);

// Appends one Unicode scalar value (below 0x110000, not a surrogate) as UTF-8.
void append_utf8(std::string& out, char32_t code);

#ifdef _WIN32
// UTF-16 to UTF-8, unpaired surrogates as U+FFFD.
std::string wide_to_utf8(std::wstring_view text);
// UTF-8 to UTF-16, invalid sequences as U+FFFD.
std::wstring utf8_to_wide(std::string_view text);
#endif

}  // namespace vexa::platform

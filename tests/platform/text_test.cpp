/*
 * Checks UTF-8 validation and repair of byte strings, and the conversion of filesystem paths to
 * UTF-8 text. path_text must round-trip names made by path_from_utf8 and show undecodable parts as
 * the replacement character. path_unicode_text instead returns an empty string for any name it
 * cannot convert. Each platform gets its own path cases.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

namespace vexa::platform {
namespace {

struct Utf8Case {
    std::string input;
    bool valid;
    std::string sanitized;
};

class Utf8 : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8, ValidatesAndReplaces) {
    const auto& c = GetParam();
    // Both functions are checked on the same input, so valid input must come back from
    // sanitize_utf8 unchanged.
    EXPECT_EQ(is_valid_utf8(c.input), c.valid);
    EXPECT_EQ(sanitize_utf8(c.input), c.sanitized);
}

// The invalid cases expect one EF BF BD replacement sequence per bad byte, not per bad sequence.
// The overlong pair and the cut-short sequence each give two, and the encoded surrogate gives
// three.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8,
    ::testing::Values(Utf8Case{"", true, ""}, Utf8Case{"plain", true, "plain"},
                      Utf8Case{"\xC5\x81ukasz \xE6\xB5\x8B", true, "\xC5\x81ukasz \xE6\xB5\x8B"},
                      Utf8Case{"a\xFF"
                               "b",
                               false,
                               "a\xEF\xBF\xBD"
                               "b"},
                      Utf8Case{"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong
                      Utf8Case{"\xED\xA0\x80", false,
                               "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},           // surrogate
                      Utf8Case{"\xE6\xB5", false, "\xEF\xBF\xBD\xEF\xBF\xBD"}));  // cut short

TEST(PathText, RoundTripsNonAsciiNames) {
    const std::string name = "\xC5\x81ukasz Bj\xC3\xB6rn \xE6\xB5\x8B\xE8\xAF\x95";
    EXPECT_EQ(path_text(path_from_utf8(name)), name);
}

#ifdef _WIN32
TEST(PathText, UnpairedSurrogateShowsReplacement) {
    const std::wstring name = std::wstring(L"a") + wchar_t(0xD800) + L"b";
    EXPECT_EQ(path_text(std::filesystem::path(name)),
              "a\xEF\xBF\xBD"
              "b");
}
#endif

#ifndef _WIN32
TEST(PathUnicodeText, InvalidUtf8IsEmpty) {
    EXPECT_EQ(path_unicode_text("/x/JRE.ZIP"), "/x/JRE.ZIP");
    EXPECT_EQ(path_unicode_text("/x/\xC3\xA4.zip"), "/x/\xC3\xA4.zip");
    // One bad byte empties the whole result rather than being replaced.
    EXPECT_EQ(path_unicode_text("/x/\xFF.zip"), "");
}
#else
TEST(PathUnicodeText, UnpairedSurrogateIsEmpty) {
    const std::wstring paired = std::wstring(L"a") + wchar_t(0xD801) + wchar_t(0xDC00);
    // A proper surrogate pair converts to one four-byte sequence; only the unpaired surrogate
    // makes the result empty.
    EXPECT_EQ(path_unicode_text(std::filesystem::path(paired)), "a\xF0\x90\x90\x80");
    const std::wstring name = std::wstring(L"a") + wchar_t(0xD800) + L"b";
    EXPECT_EQ(path_unicode_text(std::filesystem::path(name)), "");
}
#endif

}  // namespace
}  // namespace vexa::platform

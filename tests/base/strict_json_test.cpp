/*
 * Feeds JSON texts through parse_strict_json and then a JsonReader that reads a required unsigned
 * "size" and an optional text "name". Each text must either be accepted whole with the expected
 * size or be rejected with the expected error. read_record turns either the parser's failure or
 * the reader's failure into one error text, so every case takes the same path. The cases pin down
 * range checks on numbers, duplicate keys reported with a JSON Pointer path, trailing content, a
 * leading byte-order mark and a nesting limit of 64 levels.
 */
#include "base/strict_json.h"

#include <gtest/gtest.h>

namespace vexa::base {
namespace {

struct Record {
    std::uint64_t size = 0;
    std::optional<std::string> name;
};

// A record with a required "size" and an optional text "name", read strictly.
std::expected<Record, std::string> read_record(std::string_view text) {
    // Parsing comes before any reading, so syntax errors, duplicate keys, a byte-order mark and
    // excess depth are reported from here. In the EightyKilobytesOfOpenArrays case the depth error
    // wins even though the root is not an object.
    const auto document = parse_strict_json(text);
    if (!document) {
        return std::unexpected(document.error());
    }
    JsonReader reader;
    const auto root = JsonReader::root(*document);
    Record record;
    record.size = reader.unsigned_integer(reader.member(root, "size"));
    record.name = reader.optional_text(root, "name");
    // Failure is checked once, after both reads, so the reader must keep its first error. In the
    // Missing case the expected text is the missing-key message, not a range error for the absent
    // value.
    if (reader.failed()) {
        return std::unexpected(reader.error());
    }
    return record;
}

struct StrictCase {
    const char* name;
    std::string text;
    // Accepted: the size read; rejected: the error text (exact) or a part of the
    // parser's own description.
    std::optional<std::uint64_t> size;
    std::string error;
    bool error_is_exact = true;
};

class StrictJson : public ::testing::TestWithParam<StrictCase> {};

TEST_P(StrictJson, AcceptsOrRejectsWhole) {
    const auto& c = GetParam();
    const auto record = read_record(c.text);
    // A case given 0 for size still counts as accepted, because the optional is engaged, as in the
    // Zero case. Only {} marks a rejection.
    if (c.size) {
        ASSERT_TRUE(record.has_value()) << record.error();
        EXPECT_EQ(record->size, *c.size);
    } else if (c.error_is_exact) {
        ASSERT_FALSE(record.has_value());
        EXPECT_EQ(record.error(), c.error);
    } else {
        ASSERT_FALSE(record.has_value());
        EXPECT_NE(record.error().find(c.error), std::string::npos) << record.error();
    }
}

// 18446744073709551615 is the largest std::uint64_t, so Largest is accepted and one more is
// refused. The text after "found" shows the value as parsed: 1e3 appears as 1000.0 and -0 as 0.
const std::string SIZE_RANGE =
    "expected an integer from 0 to 18446744073709551615 at /size, found ";

const std::string TOO_DEEP = "nesting deeper than 64 levels";

// A record whose member "x" holds levels - 1 nested arrays (or objects), so that the
// document is levels deep.
std::string nested_record(std::size_t levels, bool objects = false) {
    // Callers pass levels of at least 1. For 64, the outer object plus 63 arrays makes 64 levels,
    // which is accepted; 65 adds one level and hits the limit.
    const std::size_t inner = levels - 1;
    std::string text = R"({"size": 1, "x": )";
    for (std::size_t i = 0; i < inner; ++i) {
        text += objects ? R"({"k": )" : "[";
    }
    text += "0";
    // Closes the inner levels: ']' for arrays, or '}' for objects, each of which was opened by
    // {"k": .
    text.append(inner, objects ? '}' : ']');
    return text + "}";
}

// Each case's name field becomes its test name, so names must stay unique. TrailingWhitespace
// shows that blanks, tabs and line ends after the value are accepted, while any other trailing
// text is a parse error.
INSTANTIATE_TEST_SUITE_P(
    Cases, StrictJson,
    ::testing::Values(
        StrictCase{"Zero", R"({"size": 0})", 0, ""},
        StrictCase{"Largest", R"({"size": 18446744073709551615})", 18446744073709551615ULL, ""},
        StrictCase{"UnknownKeysIgnored", R"({"size": 3, "extra": {"size": "x"}, "e": [1, 1]})", 3,
                   ""},
        StrictCase{"NullOptionalText", R"({"size": 1, "name": null})", 1, ""},
        StrictCase{"SameKeyInSeparateObjects", R"({"size": 1, "a": {"k": 1}, "b": {"k": 1}})", 1,
                   ""},
        StrictCase{"TrailingWhitespace", "{\"size\": 2}\n \t\r\n", 2, ""},
        StrictCase{"TooLarge",
                   R"({"size": 18446744073709551616})",
                   {},
                   SIZE_RANGE + "1.8446744073709552e+19"},
        StrictCase{"Negative", R"({"size": -1})", {}, SIZE_RANGE + "-1"},
        StrictCase{"NegativeZero", R"({"size": -0})", {}, SIZE_RANGE + "0"},
        StrictCase{"Fraction", R"({"size": 1.5})", {}, SIZE_RANGE + "1.5"},
        StrictCase{"FractionOfZero", R"({"size": 1.0})", {}, SIZE_RANGE + "1.0"},
        StrictCase{"Exponent", R"({"size": 1e3})", {}, SIZE_RANGE + "1000.0"},
        StrictCase{"Quoted", R"({"size": "5"})", {}, SIZE_RANGE + "string"},
        StrictCase{"Null", R"({"size": null})", {}, SIZE_RANGE + "null"},
        StrictCase{"Missing", R"({"name": "x"})", {}, "missing key \"size\" at the top level"},
        StrictCase{"TextOfWrongType",
                   R"({"size": 1, "name": 5})",
                   {},
                   "expected a string or null at /name, found 5"},
        StrictCase{"RootNotObject",
                   R"([{"size": 1}])",
                   {},
                   "expected an object at the top level, found array"},
        StrictCase{"DuplicateTopLevel",
                   R"({"size": 1, "size": 1})",
                   {},
                   "duplicate key \"size\" at the top level"},
        StrictCase{"DuplicateNested",
                   R"({"size": 1, "p": {"w": {"c": [{"id": "a"}, {"id": "b", "id": "c"}]}}})",
                   {},
                   "duplicate key \"id\" at /p/w/c/1"},
        StrictCase{"DuplicateAfterNestedArrays",
                   R"({"size": 1, "c": [[1, [2]], {"x": {}}, {"k": 1, "k": 2}]})",
                   {},
                   "duplicate key \"k\" at /c/2"},
        StrictCase{"DuplicateUnderEscapedKey",
                   R"({"size": 1, "a/b~": {"k": 1, "k": 1}})",
                   {},
                   "duplicate key \"k\" at /a~1b~0"},
        StrictCase{"TrailingValue", R"({"size": 1} {})", {}, "parse error", false},
        StrictCase{"TrailingText", R"({"size": 1} x)", {}, "parse error", false},
        StrictCase{"Unterminated", R"({"size": 1)", {}, "parse error", false},
        StrictCase{"Comment", R"({"size": 1 /* c */})", {}, "parse error", false},
        StrictCase{"ByteOrderMark",
                   "\xEF\xBB\xBF{\"size\": 1}",
                   {},
                   "byte-order mark at the start of the text"},
        StrictCase{
            "InvalidUtf8InText", "{\"size\": 1, \"name\": \"\xFF\"}", {}, "parse error", false},
        StrictCase{"SixtyFourLevelsOfArrays", nested_record(64), 1, ""},
        StrictCase{"SixtyFourLevelsOfObjects", nested_record(64, true), 1, ""},
        StrictCase{"SixtyFiveLevelsOfArrays", nested_record(65), {}, TOO_DEEP},
        StrictCase{"SixtyFiveLevelsOfObjects", nested_record(65, true), {}, TOO_DEEP},
        // About 80 KB, and never closed: refused at the 65th level, before the rest is read.
        StrictCase{"EightyKilobytesOfOpenArrays", std::string(80'000, '['), {}, TOO_DEEP},
        StrictCase{"FortyThousandLevels", nested_record(40'000), {}, TOO_DEEP}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vexa::base

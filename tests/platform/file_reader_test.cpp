/*
 * Runs read_whole_file through three cases with one parameterized test. An existing file comes
 * back byte for byte, an empty file gives an empty string, and a missing file gives an error
 * containing "(os error ". Each case writes into a TempFolder of its own.
 */
#include "platform/file_reader.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace vexa::platform {
namespace {

struct WholeFileCase {
    const char* name;
    std::optional<std::string> contents;  // nullopt: the file is not created
    bool succeeds;
};

class ReadWholeFile : public ::testing::TestWithParam<WholeFileCase> {};

TEST_P(ReadWholeFile, GivesTheBytesOrTheSystemError) {
    const WholeFileCase& c = GetParam();
    const test::TempFolder folder;
    const auto file = folder.path() / "file.bin";
    if (c.contents) {
        test::write_file(file, *c.contents);
    }
    const auto text = read_whole_file(file);
    // Prints whichever side is present, so a mismatch shows either the unexpected contents or the
    // error text.
    ASSERT_EQ(text.has_value(), c.succeeds) << (text ? *text : text.error());
    if (text) {
        EXPECT_EQ(*text, *c.contents);
    } else {
        EXPECT_NE(text.error().find("(os error "), std::string::npos) << text.error();
    }
}

// A zero byte, a byte above 0x7f and more than one read's worth.
const std::string MIXED = std::string("line\n\0binary\xff", 13) + std::string(40000, 'x');

// The name lambda uses each case's name field, so results read File, Empty and Missing instead of
// numbers.
INSTANTIATE_TEST_SUITE_P(Cases, ReadWholeFile,
                         ::testing::Values(WholeFileCase{"File", MIXED, true},
                                           WholeFileCase{"Empty", std::string(), true},
                                           WholeFileCase{"Missing", std::nullopt, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vexa::platform

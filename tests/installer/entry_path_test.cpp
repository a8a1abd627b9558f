// Entry names to relative paths, ZIP name decoding and lower-casing.

#include "installer/entry_path.h"

#include <gtest/gtest.h>

#include "installer/lower_case.h"

namespace vexa::installer {
namespace {

using Names = std::vector<std::string>;

struct NameCase {
    std::string stored;
    Names zip;                 // ".." dropped
    std::optional<Names> tar;  // ".." skips the entry
};

TEST(EntryNames, KeepOnlyOrdinaryNames) {
    const NameCase cases[] = {
        {"a.txt", {"a.txt"}, Names{"a.txt"}},
        {"sub/f.txt", {"sub", "f.txt"}, Names{"sub", "f.txt"}},
        {"sub\\f.txt", {"sub", "f.txt"}, Names{"sub", "f.txt"}},
        {"sub/", {"sub"}, Names{"sub"}},
        {"/etc/a.txt", {"etc", "a.txt"}, Names{"etc", "a.txt"}},
        {"C:\\Windows\\a.txt", {"Windows", "a.txt"}, Names{"Windows", "a.txt"}},
        {"c:rel.txt", {"rel.txt"}, Names{"rel.txt"}},
        {"\\\\server\\share\\x\\y", {"x", "y"}, Names{"x", "y"}},
        {"//?/C:/x", {"x"}, Names{"x"}},
        {"\\\\?\\UNC\\server\\share\\x", {"x"}, Names{"x"}},
        {"\\\\.\\pipe\\x", {"x"}, Names{"x"}},
        {"./a/./b//c", {"a", "b", "c"}, Names{"a", "b", "c"}},
        {"../../evil.txt", {"evil.txt"}, std::nullopt},
        {"a/../b", {"a", "b"}, std::nullopt},
        {"..", {}, std::nullopt},
        {"", {}, Names{}},
        {"/", {}, Names{}},
        {"...", {"..."}, Names{"..."}},
        {"x/C:/y", {"x", "C:", "y"}, Names{"x", "C:", "y"}},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(entry_names(c.stored, ParentRef::Drop), std::optional<Names>(c.zip));
        EXPECT_EQ(entry_names(c.stored, ParentRef::SkipEntry), c.tar);
    }
    EXPECT_EQ(entry_names(std::wstring_view(L"C:\\a/b"), ParentRef::Drop),
              (std::optional<std::vector<std::wstring>>({L"a", L"b"})));
}

TEST(ZipNameUtf8, DecodesByTheUtf8Flag) {
    const struct {
        std::string stored;
        bool utf8;
        std::string expected;
    } cases[] = {
        {"plain.txt", false, "plain.txt"},
        {std::string("a.txt\0junk", 10), false, "a.txt"},
        {"\x84\x8E\xE1.txt", false, "\xC3\xA4\xC3\x84\xC3\x9F.txt"},  // äÄß in code page 437
        {"\xC3\xA4.txt", true, "\xC3\xA4.txt"},
        {"\xFF.txt", true, "\xEF\xBF\xBD.txt"},  // invalid UTF-8 becomes U+FFFD
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zip_name_utf8(c.stored, c.utf8), c.expected);
    }
}

TEST(LowerCase, FullUnicodeMapping) {
    const struct {
        const char* text;
        const char* lower;
    } cases[] = {
        {"JRE.ZIP", "jre.zip"},
        {"App.Tar.Gz", "app.tar.gz"},
        {"\xC3\x84PP", "\xC3\xA4pp"},              // ÄPP
        {"\xC4\xB0", "i\xCC\x87"},                 // İ -> i + COMBINING DOT ABOVE
        {"\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1"},  // ΣΑ
        {"\xD0\x96", "\xD0\xB6"},                  // Ж
        {"\xE2\x84\xAA", "k"},                     // KELVIN SIGN
        {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},  // DESERET CAPITAL LONG I
        {"\xC5\x81\xC5\x83", "\xC5\x82\xC5\x84"},  // ŁŃ (alternating runs)
        {"already lower 123", "already lower 123"},
        {"\xFF", "\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lower_case_utf8(c.text), c.lower) << c.text;
    }
}

}  // namespace
}  // namespace vexa::installer

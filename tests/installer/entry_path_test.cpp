// Entry names to relative paths, ZIP name decoding and lower-casing.

#include "installer/entry_path.h"

#include <gtest/gtest.h>

namespace vexa::installer {
namespace {

using Names = std::vector<std::string>;

// Each case feeds one stored name to entry_names twice: zip is the component list expected with
// ParentRef::Drop, and tar is the result expected with ParentRef::SkipEntry, where nullopt means
// the whole entry is refused rather than shortened.
struct NameCase {
    std::string stored;
    Names zip;                 // ".." dropped
    std::optional<Names> tar;  // ".." skips the entry
};

// Roots, drive letters, UNC and device prefixes, "." and empty components are stripped in both
// modes, so "/etc/a.txt" gives {etc, a.txt}. The modes differ only on "..": "a/../b" gives {a, b}
// with Drop but nullopt with SkipEntry. An empty or root-only name gives an empty list, not
// nullopt.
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
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.stored);
        // The zip expectation is wrapped in optional because Drop returns a value for every case
        // here.
        EXPECT_EQ(entry_names(c.stored, ParentRef::Drop), std::optional<Names>(c.zip));
        EXPECT_EQ(entry_names(c.stored, ParentRef::SkipEntry), c.tar);
    }
    // The wide-string overload keeps the same rules: the drive prefix goes, and both back and
    // forward slashes split components.
    EXPECT_EQ(entry_names(std::wstring_view(L"C:\\a/b"), ParentRef::Drop),
              (std::optional<std::vector<std::wstring>>({L"a", L"b"})));
}

// Names that mean something else to Windows than a plain name in a folder.
TEST(WindowsFileName, NeverADriveStreamOrDevice) {
    // windows_file_name turns reserved characters into "_" and cuts trailing dots and spaces, so
    // "..." and " " become empty. A device name before the first dot, in any case and even with
    // trailing spaces as in "Aux ", gets a leading "_". Longer names such as CONSOLE and nully,
    // and COM0, are left as they are, and so is non-ASCII text.
    const struct {
        std::string name;
        std::string expected;
    } cases[] = {
        {"plain.txt", "plain.txt"},
        {"D:evil.txt", "D_evil.txt"},
        {"C:", "C_"},
        {"file.txt:stream", "file.txt_stream"},
        {"a<b>c\"d|e?f*g", "a_b_c_d_e_f_g"},
        {std::string("tab\there"), "tab_here"},
        {"trailing. . ", "trailing"},
        {"...", ""},
        {" ", ""},
        {"CON", "_CON"},
        {"nul.txt", "_nul.txt"},
        {"Aux .tar.gz", "_Aux .tar.gz"},
        {"com1", "_com1"},
        {"LPT9.log", "_LPT9.log"},
        {"conin$", "_conin$"},
        {"COM0", "COM0"},
        {"CONSOLE", "CONSOLE"},
        {"nully.txt", "nully.txt"},
        {"\xC3\xA4 \xE6\xB5\x8B.txt", "\xC3\xA4 \xE6\xB5\x8B.txt"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(windows_file_name(c.name), c.expected) << c.name;
    }
    // Device names are also matched in the wide overload, here with a non-ASCII last character
    // after LPT.
    EXPECT_EQ(windows_file_name(std::wstring_view(L"LPT\u00b2")), L"_LPT\u00b2");
    // In the wide overload a drive-like colon also becomes "_", and the trailing dot is cut.
    EXPECT_EQ(windows_file_name(std::wstring_view(L"x:\u00e4.")), L"x_\u00e4");
}

// On Windows every entry name passes the rules above; elsewhere names are kept.
TEST(EntryNames, FollowThePlatformsNameRules) {
    // One path mixes a drive-like colon, a device name, a name ending in a dot and space, and an
    // all-dots name. On Windows the last one cleans to empty and is dropped, so four names result
    // instead of five.
    const std::string stored = "sub/D:evil.txt/NUL/x. /...";
#ifdef _WIN32
    const Names expected{"sub", "D_evil.txt", "_NUL", "x"};
#else
    const Names expected{"sub", "D:evil.txt", "NUL", "x. ", "..."};
#endif
    // With no ".." in the name, both modes must agree.
    EXPECT_EQ(entry_names(stored, ParentRef::Drop), std::optional<Names>(expected));
    EXPECT_EQ(entry_names(stored, ParentRef::SkipEntry), std::optional<Names>(expected));
}

// zip_name_utf8 cuts the stored name at its first NUL byte. It reads the bytes as code page 437
// when the flag is clear. When the flag is set it replaces invalid UTF-8 sequences.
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

}  // namespace
}  // namespace vexa::installer

// Shell-link files: the bytes of the header and the target ID list, the errors for paths a
// link cannot hold, and (on Linux) the written file as Debian's lnkinfo reads it back.

#include "installer/shell_link.h"

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/text.h"
#include "support/shell.h"
#include "support/temp_folder.h"

namespace vexa::installer {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Little-endian reading of the bytes at a position, as the shell reads them.
struct Reader {
    // The buffer is borrowed, so a Reader must not outlive the bytes it reads. `at` is the next
    // offset and may run past the end; take and take_bytes report that as a test failure instead
    // of reading out of bounds.
    const Bytes& bytes;
    std::size_t at = 0;

    // At most four bytes.
    std::uint32_t take(std::size_t size) {
        EXPECT_LE(at + size, bytes.size()) << "read past the end at " << at;
        std::uint32_t value = 0;
        // Byte i is shifted by 8*i, so 0x4C,0x00,0x00,0x00 gives 0x4C. Bytes past the end add
        // nothing, but `at` still advances by the full size, so later offsets stay consistent with
        // the layout.
        for (std::size_t i = 0; i < size && at + i < bytes.size(); ++i) {
            value |= static_cast<std::uint32_t>(bytes[at + i]) << (8 * i);
        }
        at += size;
        return value;
    }
    void skip(std::size_t size) { at += size; }
    Bytes take_bytes(std::size_t size) {
        EXPECT_LE(at + size, bytes.size());
        // The end is clamped so the copy stays inside the buffer. A truncated file then returns
        // fewer bytes than asked, which fails the caller's equality check.
        const std::size_t end = std::min(at + size, bytes.size());
        Bytes out(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                  bytes.begin() + static_cast<std::ptrdiff_t>(end));
        at += size;
        return out;
    }
    // A counted UTF-16 string of the string-data section, returned as its code units.
    std::u16string take_counted_utf16() {
        const std::uint32_t count = take(2);
        std::u16string text;
        for (std::uint32_t i = 0; i < count; ++i) {
            text += static_cast<char16_t>(take(2));
        }
        return text;
    }
};

// WIN_EXE lies directly inside WIN_DIR, so the working directory is the target's own folder. The
// relative path expected below is then "./" plus the file name.
const std::string WIN_DIR = R"(C:\Users\ana\AppData\Local\Programs\ZELVORANT VEXA Client)";
const std::string WIN_EXE = WIN_DIR + R"(\ZELVORANT VEXA Client.exe)";

TEST(ShellLinkBytes, HeaderHoldsOnlyTheAgreedFields) {
    const auto bytes = shell_link_bytes_for(WIN_EXE, WIN_DIR);
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    // The offsets run from 0x00 to 0x48, and the last field is four bytes, so the fields end at
    // 0x4C, the value HeaderSize itself holds. The expected LinkFlags value is 0x01|0x08|0x10|0x80
    // = 0x99.
    const struct {
        const char* field;
        std::size_t offset;
        std::size_t size;
        std::uint32_t value;
    } fields[] = {
        {"HeaderSize", 0x00, 4, 0x4C},
        {"LinkCLSID bytes 0-3", 0x04, 4, 0x00021401},
        {"LinkCLSID bytes 4-7", 0x08, 4, 0x00000000},
        {"LinkCLSID bytes 8-11", 0x0C, 4, 0x000000C0},
        {"LinkCLSID bytes 12-15", 0x10, 4, 0x46000000},
        // HasLinkTargetIDList | HasRelativePath | HasWorkingDir | IsUnicode
        {"LinkFlags", 0x14, 4, 0x01 | 0x08 | 0x10 | 0x80},
        {"FileAttributes", 0x18, 4, 0x80},
        {"CreationTime low", 0x1C, 4, 0},
        {"CreationTime high", 0x20, 4, 0},
        {"AccessTime low", 0x24, 4, 0},
        {"AccessTime high", 0x28, 4, 0},
        {"WriteTime low", 0x2C, 4, 0},
        {"WriteTime high", 0x30, 4, 0},
        {"FileSize", 0x34, 4, 0},
        {"IconIndex", 0x38, 4, 0},
        // lnkinfo 20181227 prints 0 for this field whatever it holds, so only the bytes
        // show it.
        {"ShowCommand", 0x3C, 4, 1},
        {"HotKey", 0x40, 2, 0},
        {"Reserved1", 0x42, 2, 0},
        {"Reserved2", 0x44, 4, 0},
        {"Reserved3", 0x48, 4, 0},
    };
    // Each field gets a fresh Reader at its own offset, so one wrong size cannot shift the checks
    // of the fields after it.
    for (const auto& field : fields) {
        Reader reader{*bytes, field.offset};
        EXPECT_EQ(reader.take(field.size), field.value) << field.field;
    }
}

struct LayoutCase {
    std::string name;
    std::string target;
    std::string working_dir;
    char drive;
    // short_names must have one entry per name, since the walk indexes both by i. In the cases
    // below, each non-ASCII UTF-16 unit shows as '_': ë gives one and a surrogate pair gives two.
    std::vector<std::u16string> names;  // the long names of the file-system items
    std::vector<std::string> short_names;
    std::u16string relative_path;
    std::u16string working_dir_utf16;
};

class ShellLinkLayout : public ::testing::TestWithParam<LayoutCase> {};

// Walks the whole file: root item, drive item, one file-system item per name with its
// extension block, the two strings and the terminal block, and nothing after it.
TEST_P(ShellLinkLayout, ItemsAndStrings) {
    const LayoutCase& c = GetParam();
    const auto bytes = shell_link_bytes_for(c.target, c.working_dir);
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    // The ID list starts right after the 0x4C-byte header. Its first two bytes count the list
    // without themselves, so list_end is taken from the position after they are read.
    Reader reader{*bytes, 0x4C};
    const std::size_t list_size = reader.take(2);
    const std::size_t list_end = reader.at + list_size;

    // The size 0x14 = 20 covers the two size bytes plus the 18 bytes compared next.
    EXPECT_EQ(reader.take(2), 0x14u) << "root item size";
    EXPECT_EQ(reader.take_bytes(18), (Bytes{0x1F, 0x50, 0xE0, 0x4F, 0xD0, 0x20, 0xEA, 0x3A, 0x69,
                                            0x10, 0xA2, 0xD8, 0x08, 0x00, 0x2B, 0x30, 0x30, 0x9D}));

    // The drive item is 25 bytes: two size bytes and 23 data bytes. The data is 0x2F, the
    // upper-case drive letter, ':' and '\\', then zeros up to 23.
    Bytes drive{0x2F, static_cast<std::uint8_t>(c.drive), ':', '\\'};
    drive.resize(23, 0);
    EXPECT_EQ(reader.take(2), 25u) << "drive item size";
    EXPECT_EQ(reader.take_bytes(23), drive);

    for (std::size_t i = 0; i < c.names.size(); ++i) {
        SCOPED_TRACE(i);
        const std::size_t start = reader.at;
        const std::size_t size = reader.take(2);
        const bool last = i + 1 == c.names.size();
        // Folders are typed 0x31 with attribute 0x10, and only the last item, the file, is typed
        // 0x32 with attribute 0x80. The nine skipped bytes between them are left unchecked.
        EXPECT_EQ(reader.take(1), last ? 0x32u : 0x31u) << "file or folder";
        reader.skip(1 + 4 + 4);
        EXPECT_EQ(reader.take(2), last ? 0x80u : 0x10u) << "attributes";
        const std::string short_name = c.short_names[i] + '\0';
        const Bytes stored = reader.take_bytes(short_name.size());
        EXPECT_EQ(std::string(stored.begin(), stored.end()), short_name);
        // The extension block must start at an even offset from the item start. The short name
        // starts at offset 14, so "Zo_\0" ends at 18 and needs no padding. "b_.exe\0" ends at 21,
        // so one zero byte is added and the block starts at 22.
        if ((reader.at - start) % 2 != 0) {
            EXPECT_EQ(reader.take(1), 0u) << "padding";
        }
        // The extension offset is measured from the item start. The block's own size (size -
        // extension) and its closing two bytes are both checked against it.
        const std::size_t extension = reader.at - start;
        EXPECT_EQ(reader.take(2), size - extension) << "extension size";
        EXPECT_EQ(reader.take(2), 3u) << "extension version";
        EXPECT_EQ(reader.take(4), 0xBEEF0004u);
        // The eight skipped bytes are left unchecked. The two fixed fields after them must be 0x14
        // and 0.
        reader.skip(8);
        EXPECT_EQ(reader.take(2), 0x14u);
        EXPECT_EQ(reader.take(2), 0u);
        std::u16string long_name;
        // The long name is read as NUL-terminated UTF-16 units, so a surrogate pair arrives as two
        // units and compares unit by unit with the expected char16_t string.
        for (char16_t unit = static_cast<char16_t>(reader.take(2)); unit != 0;
             unit = static_cast<char16_t>(reader.take(2))) {
            long_name += unit;
        }
        EXPECT_EQ(long_name, c.names[i]);
        EXPECT_EQ(reader.take(2), extension) << "extension offset";
        // ASSERT rather than EXPECT: if the item size disagrees with what was read, every later
        // offset would be wrong, so the walk stops here.
        ASSERT_EQ(reader.at, start + size);
    }
    // A two-byte zero item ends the list, and the reader must then sit exactly at the end the list
    // size gave.
    EXPECT_EQ(reader.take(2), 0u) << "terminal item";
    ASSERT_EQ(reader.at, list_end);

    // The two counted strings follow, matching HasRelativePath and HasWorkingDir in LinkFlags. A
    // four-byte zero block then ends the file, with nothing after it.
    EXPECT_EQ(reader.take_counted_utf16(), c.relative_path);
    EXPECT_EQ(reader.take_counted_utf16(), c.working_dir_utf16);
    EXPECT_EQ(reader.take(4), 0u) << "terminal block";
    EXPECT_EQ(reader.at, bytes->size());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShellLinkLayout,
    ::testing::Values(LayoutCase{"installed_launcher",
                                 WIN_EXE,
                                 WIN_DIR,
                                 'C',
                                 {u"Users", u"ana", u"AppData", u"Local", u"Programs",
                                  u"ZELVORANT VEXA Client", u"ZELVORANT VEXA Client.exe"},
                                 {"Users", "ana", "AppData", "Local", "Programs",
                                  "ZELVORANT VEXA Client", "ZELVORANT VEXA Client.exe"},
                                 u"./ZELVORANT VEXA Client.exe",
                                 uR"(C:\Users\ana\AppData\Local\Programs\ZELVORANT VEXA Client)"},
                      // Lower-case drive, forward slashes and doubled separators; ë, a character
                      // outside the BMP (a surrogate pair) and an invalid byte (U+FFFD).
                      LayoutCase{"non_ascii",
                                 "d:/Zo\xC3\xAB//x\xF0\x9F\x98\x80/b\xFF.exe",
                                 "d:/Zo\xC3\xAB",
                                 'D',
                                 {u"Zo\u00EB", u"x\U0001F600", u"b\uFFFD.exe"},
                                 {"Zo_", "x__", "b_.exe"},
                                 u"./b\uFFFD.exe",
                                 u"d:/Zo\u00EB"}),
    [](const auto& info) { return info.param.name; });

// Every case uses the working directory C:\, so each error comes from the target alone. A
// 40000-character name needs 80000 bytes as UTF-16, more than a two-byte size field can count.
TEST(ShellLinkBytes, RefusesPathsALinkCannotHold) {
    const std::string long_name(40000, 'a');
    const struct {
        std::string target;
        std::string error;
    } cases[] = {
        {R"(dir\x.exe)", R"(path: dir\x.exe is not an absolute drive path)"},
        {R"(C:x.exe)", R"(path: C:x.exe is not an absolute drive path)"},
        {R"(\\server\share\x.exe)", R"(path: \\server\share\x.exe is not an absolute drive path)"},
        {R"(1:\x.exe)", R"(path: 1:\x.exe is not an absolute drive path)"},
        {R"(C:\dir\)", R"(path: C:\dir\ has no file name)"},
        {R"(C:\)", R"(path: C:\ has no file name)"},
        {R"(C:\a|b\x.exe)",
         R"(path: C:\a|b\x.exe contains a name that Windows does not allow: a|b)"},
        {R"(C:\a\..\x.exe)",
         R"(path: C:\a\..\x.exe contains a name that Windows does not allow: ..)"},
        {"C:\\a\\x\x01.exe",
         "path: C:\\a\\x\x01.exe contains a name that Windows does not allow: "
         "x\x01.exe"},
        {"C:\\" + long_name, "path: the name " + long_name + " is too long for a shell link"},
    };
    for (const auto& c : cases) {
        // The full error text is compared, so a change of wording or of which check fires first
        // fails the test.
        const auto bytes = shell_link_bytes_for(c.target, R"(C:\)");
        ASSERT_FALSE(bytes.has_value()) << c.target;
        EXPECT_EQ(bytes.error(), c.error);
    }
    // Each "\folder-with-a-long-name" is 24 characters and fine alone. Laid out as ShellLinkLayout
    // walks it, each folder item takes 14 + 24 + 20 + 48 + 2 = 108 bytes, so 700 take 75600, over
    // 65535. The error therefore names the whole path.
    const std::string deep = "C:" + [] {
        std::string folders;
        for (int i = 0; i < 700; ++i) {
            folders += R"(\folder-with-a-long-name)";
        }
        return folders;
    }() + R"(\x.exe)";
    const auto too_deep = shell_link_bytes_for(deep, R"(C:\)");
    ASSERT_FALSE(too_deep.has_value());
    EXPECT_EQ(too_deep.error(), "path: " + deep + " is too long for a shell link");
}

TEST(WineDrivePath, RootIsDriveZ) {
    const struct {
        std::string posix;
        std::string windows;
    } cases[] = {
        {"/", R"(Z:\)"},
        {"/home/ana/x.exe", R"(Z:\home\ana\x.exe)"},
        {"/tmp/Zo\xC3\xAB dir/a b.exe", "Z:\\tmp\\Zo\xC3\xAB dir\\a b.exe"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wine_drive_path(c.posix), c.windows);
    }
    EXPECT_EQ(wine_drive_path("home/x.exe").error(), "path: home/x.exe is not an absolute path");
    EXPECT_EQ(wine_drive_path(R"(/tmp/a\b.exe)").error(),
              R"(path: /tmp/a\b.exe contains a name that Windows does not allow)");
}

#ifndef _WIN32

TEST(ShellLinkPathText, NormalisesThePosixPath) {
    // The path is normalised before mapping: "/tmp/./a//b/../c.exe" becomes /tmp/a/c.exe and then
    // Z:\tmp\a\c.exe. The working directory passed to shell_link_bytes is checked the same way, so
    // "tmp" is refused.
    EXPECT_EQ(shell_link_path_text("/tmp/./a//b/../c.exe"), R"(Z:\tmp\a\c.exe)");
    EXPECT_EQ(shell_link_path_text("a/c.exe").error(), "path: a/c.exe is not an absolute path");
    EXPECT_EQ(shell_link_bytes("/tmp/x.exe", "tmp").error(), "path: tmp is not an absolute path");
}

TEST(WriteShellLink, ReportsAFolderThatIsMissing) {
    test::TempFolder temp;
    const fs::path link = temp.path() / "missing" / "x.lnk";
    // write_shell_link creates no parent folders. The error carries the OS message and code, and
    // the last check confirms that no folder was left behind.
    const auto written = write_shell_link(link, "/tmp/x.exe", "/tmp");
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error(), "io: Cannot create file " + link.string() +
                                   ": No such file or directory (os error 2)");
    EXPECT_FALSE(fs::exists(temp.path() / "missing"));
}

TEST(ShellLinkBytesToExisting, ResolvesTheTargetFirst) {
    test::TempFolder temp;
    test::write_file(temp.path() / "real" / "x.exe", "exe");
    fs::create_directory_symlink(temp.path() / "real", temp.path() / "via");

    const auto bytes =
        shell_link_bytes_to_existing(temp.path() / "via" / "x.exe", temp.path() / "via");
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    // The link built through the symlinked folder must equal the one built from the canonical
    // target. The working directory keeps the "via" path as given.
    EXPECT_EQ(*bytes, *shell_link_bytes(fs::canonical(temp.path() / "real" / "x.exe"),
                                        temp.path() / "via"));

    const fs::path missing = temp.path() / "via" / "missing.exe";
    // A target that does not exist fails with an io error instead of producing a link.
    const auto refused = shell_link_bytes_to_existing(missing, temp.path());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "io: Cannot read file information of " + missing.string() +
                                   ": No such file or directory (os error 2)");
}

// The fields of lnkinfo's report ("<tabs>Key<tabs>: value"), every value of a key in order.
std::multimap<std::string, std::string> lnkinfo_fields(const fs::path& link,
                                                       const fs::path& report) {
    // stderr goes into the report as well, so a failed run shows lnkinfo's own message in the
    // EXPECT output.
    const std::string command = "lnkinfo " + test::shell_quote(link.native()) + " > " +
                                test::shell_quote(report.native()) + " 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << test::read_file(report);
    std::multimap<std::string, std::string> fields;
    std::istringstream lines(test::read_file(report));
    for (std::string line; std::getline(lines, line);) {
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        const std::size_t key_start = line.find_first_not_of('\t');
        const std::size_t key_end = line.find_last_not_of("\t ", colon - 1);
        // A line whose colon comes before any non-tab character has no key and is skipped. The key
        // ends at the last non-blank before the colon, and the value starts after the blanks
        // following it.
        if (key_start >= colon) {
            continue;
        }
        const std::size_t value_start = line.find_first_not_of(' ', colon + 1);
        fields.emplace(line.substr(key_start, key_end + 1 - key_start),
                       value_start == std::string::npos ? "" : line.substr(value_start));
    }
    return fields;
}

std::vector<std::string> values_of(const std::multimap<std::string, std::string>& fields,
                                   const std::string& key) {
    std::vector<std::string> values;
    // A key that lnkinfo did not print gives an empty vector. Repeated keys keep the order they
    // had in the report.
    for (auto [it, end] = fields.equal_range(key); it != end; ++it) {
        values.push_back(it->second);
    }
    return values;
}

struct LnkinfoCase {
    std::string name;
    std::string folder;  // below the test's own folder, UTF-8
    std::string file;
};

class ShellLinkLnkinfo : public ::testing::TestWithParam<LnkinfoCase> {};

TEST_P(ShellLinkLnkinfo, ShowsTargetRelativePathAndWorkingDirectory) {
    const LnkinfoCase& c = GetParam();
    test::TempFolder temp;
    // The folder names go through path_from_utf8, so non-ASCII names reach the file system as
    // those characters, not as raw bytes.
    const fs::path folder = temp.path() / platform::path_from_utf8(c.folder);
    const fs::path target = folder / platform::path_from_utf8(c.file);
    const fs::path link = temp.path() / "ZELVORANT VEXA Client.lnk";
    const auto written = write_shell_link(link, target, folder);
    ASSERT_TRUE(written.has_value()) << written.error();

    const auto fields = lnkinfo_fields(link, temp.path() / "lnkinfo.txt");
    // The expected Windows text comes from wine_drive_path on the real folder, so the checks hold
    // wherever the temporary folder lies.
    const std::string windows_folder = *wine_drive_path(folder.native());

    // The target: the volume, then one long name per folder and the file.
    std::string target_text;
    // Only the long names get separators. The check can pass only if the volume value ends with
    // its own separator.
    for (const std::string& volume : values_of(fields, "Volume name")) {
        target_text += volume;
    }
    const auto long_names = values_of(fields, "Long name");
    for (std::size_t i = 0; i < long_names.size(); ++i) {
        target_text += (i == 0 ? "" : "\\") + long_names[i];
    }
    EXPECT_EQ(target_text, windows_folder + "\\" + c.file);
    EXPECT_EQ(values_of(fields, "Shell folder name"), std::vector<std::string>{"My Computer"});
    EXPECT_EQ(values_of(fields, "Relative path"), std::vector<std::string>{"./" + c.file});
    EXPECT_EQ(values_of(fields, "Working directory"), std::vector<std::string>{windows_folder});
    // The count is the root item, the drive item and one item per long name.
    EXPECT_EQ(values_of(fields, "Number of items"),
              std::vector<std::string>{std::to_string(2 + long_names.size())});
    // LinkFlags sets no other strings or link info, so lnkinfo must print none of these keys.
    for (const char* absent : {"Local path", "Description", "Command line arguments",
                               "Icon location", "Volume serial number"}) {
        EXPECT_TRUE(values_of(fields, absent).empty()) << absent;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShellLinkLnkinfo,
    ::testing::Values(LnkinfoCase{"ascii", "Programs/VEXA", "launcher.exe"},
                      LnkinfoCase{"non_ascii_with_blanks",
                                  "Zo\xC3\xAB \xC3\x9Cn\xC3\xAF"
                                  "code dir",
                                  "ZELVORANT VEXA Client.exe"},
                      // lnkinfo 20181227 decodes surrogate pairs wrongly, so characters
                      // outside the BMP are checked on the bytes (ShellLinkLayout) only.
                      LnkinfoCase{"cjk_quote_percent", "\xE6\xA1\x8C\xE9\x9D\xA2 dir",
                                  "\xC3\x89t\xC3\xA9 50% 'x'.exe"}),
    [](const auto& info) { return info.param.name; });

#endif  // _WIN32

}  // namespace
}  // namespace vexa::installer

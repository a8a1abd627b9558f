// The checks of vexa-publish as a release engineer meets them, with archives made by
// python3's zipfile and tarfile: refusals (exit 2, one line, nothing written), warnings
// (one line each on standard error, exit 0) and --strict, which makes them refusals.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "config/locations.h"
#include "support/shell.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using vexa::test::read_file;
using vexa::test::shell_quote;
using vexa::test::write_file;

// Prefix of every warning line. A refusal line also starts with "vexa-publish: " but never with
// this prefix, which is how the test tells the two apart.
constexpr std::string_view WARNING = "vexa-publish: warning: ";

// Writes a good release into the folder given first: jre.zip with bin/java.exe, app.tar.gz
// with the client's executable (its name given second), backend.jar; a case's own lines
// then change what they need. LAUNCHER(name, machine, magic) writes PE headers.
constexpr std::string_view MAKE_RELEASE = R"(
import io, os, struct, sys, tarfile, zipfile
os.chdir(sys.argv[1])
EXE = sys.argv[2]

def make_zip(name, entries, method=zipfile.ZIP_DEFLATED):
    with zipfile.ZipFile(name, "w", method) as z:
        for entry, data in entries.items():
            z.writestr(entry, data)

def tar_entry(t, name, data=b"", kind=tarfile.REGTYPE, link=""):
    info = tarfile.TarInfo(name)
    info.type = kind
    info.linkname = link
    info.size = len(data) if kind == tarfile.REGTYPE else 0
    t.addfile(info, io.BytesIO(data) if kind == tarfile.REGTYPE else None)

def make_targz(name, entries, mode="w:gz"):
    with tarfile.open(name, mode) as t:
        for entry, data in entries.items():
            tar_entry(t, entry, data)

def LAUNCHER(name, machine=0x8664, magic=0x20B):
    header = b"MZ" + bytes(0x3A) + struct.pack("<I", 0x80) + bytes(0x40)
    header += b"PE\0\0" + struct.pack("<H", machine) + bytes(18) + struct.pack("<H", magic)
    open(name, "wb").write(header + bytes(200))

make_zip("jre.zip", {"bin/java.exe": b"java-binary", "lib/modules": b"m" * 1000})
make_targz("app.tar.gz", {"./" + EXE: b"client", "./resources/app.asar": b"asar"})
open("backend.jar", "wb").write(b"jar")
)";

// Component entries spliced into release.json's "components" array, each naming a file that
// MAKE_RELEASE writes. Archives unpack into their destination folder, while BACKEND's destination
// is the path of a single file.
constexpr std::string_view JRE =
    R"({"id": "jre", "version": "21", "file": "jre.zip", "type": "archive", "destination": "jre"})";
constexpr std::string_view APP =
    R"({"id": "app", "version": "1.4", "file": "app.tar.gz", "type": "archive", "destination": "app"})";
constexpr std::string_view BACKEND =
    R"({"id": "backend", "version": "3", "file": "backend.jar", "type": "file",
        "destination": "java/electron-backend.jar"})";

// One scenario: Python lines that alter the good release, the components to list, the options, and
// the exit code and standard error lines expected.
struct CheckCase {
    // Also names the test folder and, through the name generator at the end of the instantiation,
    // the test itself. It must therefore be unique and hold only characters a gtest parameter name
    // allows.
    const char* name;
    std::string python;  // run after MAKE_RELEASE
    // Joined with ", " in this order. An empty list gives an empty array, as the NoComponents case
    // needs.
    std::vector<std::string_view> components;
    // Only the first "{root}" in each argument is replaced.
    std::vector<std::string> args;  // before the folders; "{root}" stands for the test folder
    // The cases use 0 for a published release and 2 for a refused one.
    int exit_code;
    // There must be exactly as many warning lines as entries, each line holding its entry as a
    // substring.
    std::vector<std::string> warnings;   // a part of each warning line, in order
    // Absent when the run must end with no refusal line.
    std::optional<std::string> refusal;  // a part of the one refusal line, last
    // Written into release.json as "platform". A value other than the default is expected to draw
    // the other-platform warning.
    std::string platform = "win-x64";
};

class PublishChecksCliTest : public testing::TestWithParam<CheckCase> {
  protected:
    void SetUp() override {
        // One folder per case name, so cases never share files.
        root_ = fs::temp_directory_path() / ("vexa-publish-checks-" + std::string(GetParam().name));
        // Clears what an interrupted earlier run may have left, so the later check that a refused
        // publish created no "out" folder means something. Only "release" is made here.
        fs::remove_all(root_);
        fs::create_directories(root_ / "release");
    }
    // Removes the whole test folder, the generated script and the release included.
    void TearDown() override { fs::remove_all(root_); }

    fs::path root_;
};

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    // Splits on newlines and drops them: "a\nb\n" gives {"a", "b"}, an unterminated last line is
    // kept, and an empty text gives no lines. When no newline is left, end is the text's size, so
    // at moves past it and the loop stops.
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

TEST_P(PublishChecksCliTest, RefusesOrWarnsNamingTheRuleAndComponent) {
    const CheckCase& c = GetParam();
    // The case's lines follow the good release, so they run after it and overwrite or add files in
    // the release folder.
    write_file(root_ / "make_release.py", std::string(MAKE_RELEASE) + c.python + "\n");
    // The script gets the release folder to work in and the name of the client executable that
    // app.tar.gz holds. substr(4) drops the first four characters of client_exe_path, the same
    // text the NoClientExecutable warning must name.
    const std::string make = "/usr/bin/python3 " +
                             shell_quote((root_ / "make_release.py").string()) + " " +
                             shell_quote((root_ / "release").string()) + " " +
                             shell_quote(vexa::config::client_exe_path().substr(4));
    // A broken script fails the case here, showing its lines, before the publish tool runs.
    ASSERT_EQ(std::system(make.c_str()), 0) << c.python;
    // Builds the array text as "a, b, c", with no separator before the first entry.
    std::string components;
    for (const std::string_view component : c.components) {
        components += (components.empty() ? "" : ", ") + std::string(component);
    }
    write_file(root_ / "release" / "release.json", R"({"version": "1", "platform": ")" +
                                                       c.platform + R"(", "components": [)" +
                                                       components + "]}");

    // The tool's command, quoted for the shell like every argument.
    std::string command = shell_quote(VEXA_PUBLISH_EXE);
    for (std::string arg : c.args) {
        if (const auto at = arg.find("{root}"); at != std::string::npos) {
            // 6 is the length of "{root}".
            arg.replace(at, 6, root_.string());
        }
        command += " " + shell_quote(arg);
    }
    // The release and output folders always come after the case's options. Standard input is
    // /dev/null so the tool cannot wait on a terminal, and both output streams go to files that
    // are read back below.
    command += " " + shell_quote((root_ / "release").string()) + " " +
               shell_quote((root_ / "out").string()) + " >" +
               shell_quote((root_ / "stdout").string()) + " 2>" +
               shell_quote((root_ / "stderr").string()) + " </dev/null";
    const int status = std::system(command.c_str());
    const std::string err = read_file(root_ / "stderr");
    // (status >> 8) & 0xff takes the child's exit code from the POSIX wait status. Standard error
    // is shown on a mismatch.
    EXPECT_EQ((status >> 8) & 0xff, c.exit_code) << err;

    // The warnings first, one line each, as found; then at most the one refusal.
    const std::vector<std::string> lines = lines_of(err);
    // Counting first, with ASSERT, keeps the indexing below in range and rejects any extra or
    // missing line.
    ASSERT_EQ(lines.size(), c.warnings.size() + (c.refusal ? 1 : 0)) << err;
    for (std::size_t i = 0; i < c.warnings.size(); ++i) {
        // rfind with position 0 only looks at the start, so comparing its result with 0 is a
        // starts-with test.
        EXPECT_EQ(lines[i].rfind(WARNING, 0), 0u) << lines[i];
        EXPECT_NE(lines[i].find(c.warnings[i]), std::string::npos) << lines[i];
    }
    if (c.refusal) {
        // The refusal is always the last line, after every warning.
        EXPECT_EQ(lines.back().rfind("vexa-publish: ", 0), 0u) << lines.back();
        // npos here means the refusal line is not itself a warning.
        EXPECT_EQ(lines.back().rfind(WARNING, 0), std::string::npos) << lines.back();
        EXPECT_NE(lines.back().find(*c.refusal), std::string::npos) << lines.back();
    }
    // A published release must have written version.json. A refused one must not have created the
    // output folder at all, since every check runs before anything is written.
    if (c.exit_code == 0) {
        EXPECT_TRUE(fs::exists(root_ / "out" / "version.json"));
    } else {
        EXPECT_FALSE(fs::exists(root_ / "out")) << "a refused publish wrote its output";
    }
}

// The three components of a good release, in the order release.json lists them.
const std::vector<std::string_view> GOOD = {JRE, APP, BACKEND};
// Replaces the runtime archive with one that lacks bin/java.exe.
const std::string ZIP_WITHOUT_JAVA = R"(make_zip("jre.zip", {"lib/modules": b"m"}))";
// Truncates backend.jar to 0 bytes.
const std::string EMPTY_BACKEND = R"(open("backend.jar", "wb").close())";

// The cases expect destinations to collide regardless of letter case and a trailing slash ("JRE/"
// against "jre"). A backslash must count as a separator ("app\\plugins" is one backslash in the
// raw string), and "jre/./lib//backend.jar" must still lie inside "jre". ZipWithBadChecksum stores
// its entry uncompressed, so flipping the first data byte leaves the ZIP structure intact and only
// its checksum wrong. TarGzThatIsNotGzip writes a plain tar under the .tar.gz name. LAUNCHER's
// header puts the PE signature at 0x80, the offset it stores at 0x3C. The last argument names each
// test after its case.
INSTANTIATE_TEST_SUITE_P(
    Cases, PublishChecksCliTest,
    testing::Values(
        CheckCase{"GoodRelease", "", GOOD, {}, 0, {}, std::nullopt},
        CheckCase{"GoodReleaseStrictWithLauncher",
                  R"(LAUNCHER("launcher.exe"))",
                  GOOD,
                  {"--strict", "--launcher", "{root}/release/launcher.exe"},
                  0,
                  {},
                  std::nullopt},

        // Destinations that would wipe each other on the user's machine.
        CheckCase{"SameDestinationOtherCase",
                  R"(make_zip("jre2.zip", {"x": b"x"}))",
                  {JRE, APP, BACKEND,
                   R"({"id": "jre2", "version": "1", "file": "jre2.zip", "type": "archive",
                       "destination": "JRE/"})"},
                  {},
                  2,
                  {},
                  "Overlapping destinations: component \"jre2\" (jre2.zip) goes to \"JRE/\", the "
                  "same place as that of component \"jre\" (jre.zip)"},
        CheckCase{"ArchiveInsideArchive",
                  R"(make_zip("plugins.zip", {"x": b"x"}))",
                  {JRE, APP, BACKEND,
                   R"({"id": "plugins", "version": "1", "file": "plugins.zip", "type": "archive",
                       "destination": "app\\plugins"})"},
                  {},
                  2,
                  {},
                  "component \"plugins\" (plugins.zip) goes to \"app\\plugins\", inside the "
                  "destination of component \"app\" (app.tar.gz)"},
        CheckCase{"FileInsideArchive",
                  "",
                  {JRE, APP,
                   R"({"id": "backend", "version": "3", "file": "backend.jar", "type": "file",
                       "destination": "jre/./lib//backend.jar"})"},
                  {},
                  2,
                  {},
                  "Overlapping destinations: component \"backend\" (backend.jar)"},

        // Archives the launcher's installer cannot read.
        CheckCase{"TruncatedZip",
                  R"(data = open("jre.zip", "rb").read(); open("jre.zip", "wb").write(data[:-30]))",
                  GOOD,
                  {},
                  2,
                  {},
                  "Unreadable archive: component \"jre\" (jre.zip): the launcher's installer "
                  "cannot read it: Cannot read ZIP"},
        CheckCase{"ZipWithBadChecksum",
                  R"(make_zip("jre.zip", {"bin/java.exe": b"java-binary"}, zipfile.ZIP_STORED)
data = bytearray(open("jre.zip", "rb").read())
at = data.index(b"java-binary")
data[at] ^= 0xFF
open("jre.zip", "wb").write(bytes(data)))",
                  GOOD,
                  {},
                  2,
                  {},
                  "Unreadable archive: component \"jre\" (jre.zip)"},
        CheckCase{"TarGzThatIsNotGzip",
                  R"(make_targz("app.tar.gz", {EXE: b"client"}, "w"))",
                  GOOD,
                  {},
                  2,
                  {},
                  "Unreadable archive: component \"app\" (app.tar.gz): the launcher's installer "
                  "cannot read it: Cannot extract tar.gz"},
        CheckCase{"ZipEntryClimbingOut",
                  R"(make_zip("jre.zip", {"bin/java.exe": b"j", "../evil.dll": b"e"}))",
                  GOOD,
                  {},
                  2,
                  {},
                  "component \"jre\" (jre.zip): the launcher's installer cannot read it: entry "
                  "\"../evil.dll\" climbs out"},
        CheckCase{
            "ZipEntryNoWindowsName",
            R"(make_zip("jre.zip", {"bin/java.exe": b"j", "lib/aux.txt": b"e"}))",
            GOOD,
            {},
            2,
            {},
            "entry \"lib/aux.txt\" holds \"aux.txt\", which is not a valid Windows file name"},
        CheckCase{"ZipFileAndFolderInOtherCase",
                  R"(make_zip("jre.zip", {"bin/java.exe": b"j", "lib": b"file", "LIB/x": b"x"}))",
                  GOOD,
                  {},
                  2,
                  {},
                  "entry \"LIB/x\" lies below \"LIB\", which the archive makes a file"},
        CheckCase{"TarEntryAbsolute",
                  R"(make_targz("app.tar.gz", {EXE: b"client", "/etc/evil": b"e"}))",
                  GOOD,
                  {},
                  2,
                  {},
                  "component \"app\" (app.tar.gz): the launcher's installer cannot read it: entry "
                  "\"/etc/evil\" is an absolute path"},
        CheckCase{"TarHardLinkOutside",
                  R"(with tarfile.open("app.tar.gz", "w:gz") as t:
    tar_entry(t, EXE, b"client")
    tar_entry(t, "link", kind=tarfile.LNKTYPE, link="../../outside.txt"))",
                  GOOD,
                  {},
                  2,
                  {},
                  "hard link link leads to ../../outside.txt, outside the archive"},

        // Warnings: printed, the release published; refused with --strict.
        CheckCase{"NoJavaInTheRuntime",
                  ZIP_WITHOUT_JAVA,
                  GOOD,
                  {},
                  0,
                  {"Missing client file: component \"jre\" (jre.zip) unpacks into \"jre\" but "
                   "holds no \"bin/java.exe\""},
                  std::nullopt},
        CheckCase{"NoJavaInTheRuntimeStrict",
                  ZIP_WITHOUT_JAVA,
                  GOOD,
                  {"--strict"},
                  2,
                  {"Missing client file: component \"jre\" (jre.zip)"},
                  "Refused: 1 warning (--strict makes warnings failures)"},
        CheckCase{"NeededFilesInOtherLetterCase",
                  R"(make_zip("jre.zip", {"BIN/Java.EXE": b"j"})
make_targz("app.tar.gz", {EXE.upper(): b"client"}))",
                  GOOD,
                  {"--strict"},
                  0,
                  {},
                  std::nullopt},
        CheckCase{"NoClientExecutable",
                  R"(make_targz("app.tar.gz", {"resources/app.asar": b"asar"}))",
                  GOOD,
                  {},
                  0,
                  {"component \"app\" (app.tar.gz) unpacks into \"app\" but holds no \"" +
                   vexa::config::client_exe_path().substr(4) + "\""},
                  std::nullopt},
        CheckCase{"EmptyComponentFile",
                  EMPTY_BACKEND,
                  GOOD,
                  {},
                  0,
                  {"Empty file: component \"backend\" (backend.jar) is 0 bytes"},
                  std::nullopt},
        CheckCase{"EmptyComponentFileStrict",
                  EMPTY_BACKEND,
                  GOOD,
                  {"--strict"},
                  2,
                  {"Empty file: component \"backend\""},
                  "(--strict makes warnings failures)"},
        CheckCase{"NoComponents",
                  "",
                  {},
                  {},
                  0,
                  {"No components: ", "no component installs " + vexa::config::client_exe_path(),
                   "no component installs " + std::string(vexa::config::JAVA_EXE_PATH)},
                  std::nullopt},
        CheckCase{"OtherPlatform",
                  "",
                  GOOD,
                  {},
                  0,
                  {"Other platform: the release is for platform \"win-arm64\""},
                  std::nullopt,
                  "win-arm64"},
        // A warning found before a refusal is still printed.
        CheckCase{"WarningThenRefusal",
                  EMPTY_BACKEND + "\n" + R"(open("app.tar.gz", "wb").write(b"not gzip"))",
                  GOOD,
                  {},
                  2,
                  {"Empty file: component \"backend\" (backend.jar)"},
                  "Unreadable archive: component \"app\" (app.tar.gz)"},

        // The launcher build must be a 64-bit Windows executable.
        CheckCase{"LauncherThatIsAScript",
                  R"(open("launcher.exe", "w").write("#!/bin/sh\n"))",
                  GOOD,
                  {"--launcher", "{root}/release/launcher.exe"},
                  2,
                  {},
                  "Launcher build not a 64-bit Windows executable: "},
        // The Linux build that stands in for it, published on purpose.
        CheckCase{"LauncherOfAnyFormatOnRequest",
                  R"(open("launcher.exe", "w").write("#!/bin/sh\n"))",
                  GOOD,
                  {"--any-launcher-format", "--launcher", "{root}/release/launcher.exe"},
                  0,
                  {},
                  std::nullopt},
        CheckCase{"LauncherFor32BitWindows",
                  R"(LAUNCHER("launcher.exe", machine=0x14C, magic=0x10B))",
                  GOOD,
                  {"--launcher", "{root}/release/launcher.exe"},
                  2,
                  {},
                  "launcher.exe: it is built for machine 0x014C (x86, 32-bit), not 0x8664"},
        CheckCase{"LauncherPe32ForAmd64",
                  R"(LAUNCHER("launcher.exe", magic=0x10B))",
                  GOOD,
                  {"--launcher", "{root}/release/launcher.exe"},
                  2,
                  {},
                  "magic is 0x10B (PE32, 32-bit), not 0x20B (PE32+, 64-bit)"}),
    [](const testing::TestParamInfo<CheckCase>& info) { return info.param.name; });

// Runs --help with standard output going to a fixed file in the temp folder, which is removed once
// read. It then checks that the help names the refusals, the warnings and --strict.
TEST(PublishChecksHelpTest, ListsWhatIsRefusedAndWarnedAboutAndStrict) {
    const fs::path out = fs::temp_directory_path() / "vexa-publish-checks-help";
    const std::string command =
        shell_quote(VEXA_PUBLISH_EXE) + " --help >" + shell_quote(out.string());
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string help = read_file(out);
    fs::remove(out);
    // The doubled backslashes are C++ escapes, so the help must show jre\bin\java.exe with Windows
    // separators.
    for (const std::string_view part :
         {"Checks, before anything is written. Refused:", "one inside the other",
          "installer cannot read", "64-bit Windows executable", "Warned about",
          "jre\\bin\\java.exe", "empty component file", "--strict "}) {
        EXPECT_NE(help.find(part), std::string::npos) << part;
    }
}

}  // namespace

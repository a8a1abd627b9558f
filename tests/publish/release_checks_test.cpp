// The checks vexa-publish runs on a release before writing anything, as pure functions:
// overlapping destinations, the files the client needs, the launcher build's PE headers.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "config/locations.h"
#include "publish/publish.h"
#include "publish/release.h"
#include "publish/release_checks.h"
#include "release_fixtures.h"
#include "support/temp_folder.h"

namespace vexa::publish {
namespace {

// Builds a component whose file name follows its type: "archive" gives id + ".zip" and any other
// type gives id + ".jar". So ("one", "archive", ...) yields "one.zip", which the overlap and
// warning messages quote back in parentheses. The version is always "1".
ReleaseComponent component(std::string id, std::string type, std::string destination) {
    const std::string file = id + (type == "archive" ? ".zip" : ".jar");
    // The file name is built on the line before because id is moved from here; building it after
    // the move would read a moved-from string.
    return {std::move(id), "1", file, std::move(type), std::move(destination)};
}

// Only the version and the components are set, and every other field keeps its default.
// ReleaseWarningsTest relies on that default platform drawing no "Other platform" warning.
Release release_of(std::vector<ReleaseComponent> components) {
    Release release;
    release.version = std::string("1");  // moved in: GCC 12 (MinGW) warns on copying "1"
    release.components = std::move(components);
    return release;
}

// Destinations compared as Windows compares paths: either separator, any letter case,
// after lexical normalisation; one inside the other is as bad as the same.
TEST(OverlappingDestinationsTest, FindsTheSameOrNestedDestinationsAsWindowsWould) {
    struct Case {
        const char* first;
        const char* second;
        bool overlap;
    };
    // Nesting goes by whole path segments, not by string prefix. "app" against "application" and
    // "a/b" against "a/bc" share a prefix but do not overlap, while "app" against "app/plugins"
    // does.
    const Case cases[] = {
        {"app", "app", true},
        {"app", "APP", true},
        {"app", "app/", true},
        {"app", "app/plugins", true},
        {"app/plugins", "app", true},
        {"app", "App\\Plugins", true},
        {"java", "java/x.jar", true},
        {"a/./b", "a//b", true},
        {"a\\b\\", "A/B/c", true},
        {"a/x/../b", "a/b", true},
        {"app.", "app", true},  // Windows drops trailing dots
        {"app ", "app", true},  // and blanks
        {"app", "application", false},
        {"app", "apps/x", false},
        {"java/x.jar", "java/y.jar", false},
        {"jre", "app", false},
        {"a/b", "a/bc", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " | " + c.second);
        // The case's two destinations go to components "one" and "three", and "two" sits at
        // other/two.jar, which overlaps neither. So any overlap reported must name the first and
        // third components.
        const Release release = release_of({component("one", "archive", c.first),
                                            component("two", "file", "other/two.jar"),
                                            component("three", "archive", c.second)});
        const auto found = overlapping_destinations(release);
        // value_or("") shows the message when an overlap was found but none was expected.
        ASSERT_EQ(found.has_value(), c.overlap) << found.value_or("");
        if (found) {
            // rfind with position 0 can match only at the start, so this is a starts-with check.
            EXPECT_EQ(found->rfind("Overlapping destinations: ", 0), 0u) << *found;
            // Both compared components are archives, so component() named their files one.zip and
            // three.zip.
            EXPECT_NE(found->find("component \"one\" (one.zip)"), std::string::npos) << *found;
            EXPECT_NE(found->find("component \"three\" (three.zip)"), std::string::npos) << *found;
        }
    }
}

TEST(DestinationKeyTest, NormalisesAsWindowsCompares) {
    // Trace: backslashes become slashes, the "." segment and the doubled and trailing separators
    // go, and the letters are lowered, giving "app/plugins".
    EXPECT_EQ(destination_key("App\\./Plugins//"), "app/plugins");
    // The ".." cancels the "bin" before it, leaving one "bin".
    EXPECT_EQ(destination_key("jre/bin/../bin/JAVA.EXE"), "jre/bin/java.exe");
    // The segment "data. " loses its trailing dot and blank, as Windows drops them.
    EXPECT_EQ(destination_key("data. /x"), "data/x");
}

// What the data folder holds after an install, worked out from destinations and archive
// entries, against the two files the launcher needs.
TEST(MissingClientFilesTest, FindsNeededFilesThatNoComponentInstalls) {
    // Archive entries are relative to the archive's destination, so the executable's path inside
    // the archive unpacked into "app" is the client path without its first four characters.
    const std::string exe_name = config::client_exe_path().substr(4);  // after "app/"
    struct Case {
        const char* name;
        std::vector<ReleaseComponent> components;
        // One list of entry names per component, in the same order as the components; a "file"
        // component gets an empty list.
        std::vector<std::vector<std::string>> entries;
        // Warnings are matched by index, so the expected parts must follow the order in which
        // missing_client_files reports them.
        std::vector<std::string> warning_parts;  // one per expected warning
    };
    // In WholeRuntimeOneFolderDown the entry lands at jre/jdk-21/bin/java.exe, one folder too
    // deep, so it is flagged. In AFolderOfTheExecutablesName the trailing "/" makes the entry a
    // folder, which does not count as the file. DeeperDestinationsAndAFile shows an archive at
    // "jre/bin" holding "java.exe", plus a file component placed straight at the client path,
    // covering both needed files.
    const Case cases[] = {
        {"BothInArchives",
         {component("jre", "archive", "jre"), component("app", "archive", "app")},
         {{"bin/", "bin/java.exe", "lib/modules"}, {exe_name, "resources/app.asar"}},
         {}},
        {"OtherLetterCaseAndSeparators",
         {component("jre", "archive", "JRE"), component("app", "archive", "app\\")},
         {{"Bin/JAVA.exe"}, {"./" + exe_name}},
         {}},
        {"DeeperDestinationsAndAFile",
         {component("java", "archive", "jre/bin"),
          component("exe", "file", config::client_exe_path())},
         {{"java.exe"}, {}},
         {}},
        {"WholeRuntimeOneFolderDown",
         {component("jre", "archive", "jre"), component("app", "archive", "app")},
         {{"jdk-21/bin/java.exe"}, {exe_name}},
         {"component \"jre\" (jre.zip) unpacks into \"jre\" but holds no \"bin/java.exe\""}},
        {"AFolderOfTheExecutablesName",
         {component("jre", "archive", "jre"), component("app", "archive", "app")},
         {{"bin/java.exe"}, {exe_name + "/"}},
         {"component \"app\" (app.zip) unpacks into \"app\" but holds no \"" + exe_name + "\""}},
        {"NoComponentThere",
         {component("backend", "file", "java/electron-backend.jar")},
         {{}},
         {"no component installs " + config::client_exe_path(),
          "no component installs " + std::string(config::JAVA_EXE_PATH)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto warnings = missing_client_files(release_of(c.components), c.entries);
        // Asserting the count first stops the loop from indexing warning_parts past its end.
        ASSERT_EQ(warnings.size(), c.warning_parts.size());
        for (std::size_t i = 0; i < warnings.size(); ++i) {
            EXPECT_EQ(warnings[i].rfind("Missing client file: ", 0), 0u) << warnings[i];
            EXPECT_NE(warnings[i].find(c.warning_parts[i]), std::string::npos) << warnings[i];
        }
    }
}

TEST(ReleaseWarningsTest, OtherPlatformAndNoComponents) {
    // A release with its default platform and one component draws no warnings.
    Release release = release_of({component("jre", "archive", "jre")});
    EXPECT_TRUE(release_warnings(release).empty());
    release.platform = "linux-x64";
    release.components.clear();
    const auto warnings = release_warnings(release);
    // Both problems are reported, platform first, then the missing components.
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_NE(warnings[0].find("Other platform: the release is for platform \"linux-x64\""),
              std::string::npos)
        << warnings[0];
    EXPECT_EQ(warnings[1].rfind("No components: ", 0), 0u) << warnings[1];

    // The one-byte component draws no warning, while the zero-byte one gets a message naming its
    // id, its file and its size.
    EXPECT_FALSE(empty_file_warning(component("jre", "archive", "jre"), 1));
    EXPECT_EQ(empty_file_warning(component("backend", "file", "x"), 0).value_or(""),
              "Empty file: component \"backend\" (backend.jar) is 0 bytes");
}

// PE headers built in memory: each field the check reads, broken in turn.
TEST(WindowsExecutableTest, SaysWhichHeaderFieldIsWrong) {
    // Layout of the good build: "MZ", e_lfanew = 0x40 at 0x3C, "PE\0\0" at 0x40 and the machine at
    // 0x44. Then 2 + 18 bytes later, at 0x58, comes the optional-header magic. The cases below
    // overwrite exactly these offsets.
    const std::string good = test::windows_exe("payload");
    // Copies the good build and overwrites bytes.size() bytes starting at the given offset. Bytes
    // holding a NUL are passed as std::string with an explicit length, because a bare literal
    // would stop at the NUL.
    const auto with = [&](std::size_t at, std::string_view bytes) {
        std::string changed = good;
        changed.replace(at, bytes.size(), bytes);
        return changed;
    };
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<std::string> problem_part;
    };
    // The 0x30 cut ends before the e_lfanew field at 0x3C. The bytes 00 10 00 00 read
    // little-endian as 0x1000, far past the end. The 0x50 cut keeps the signature and machine but
    // ends before the magic at 0x58. The bytes 4c 01 read little-endian as machine 0x014C.
    const Case cases[] = {
        {"Good", good, std::nullopt},
        {"Empty", "", "does not start with \"MZ\""},
        {"Text", "#!/bin/sh\necho hello\n", "does not start with \"MZ\""},
        {"DosHeaderCutShort", good.substr(0, 0x30), "e_lfanew at 0x3C"},
        {"OffsetPastTheEnd", with(0x3C, std::string("\x00\x10\x00\x00", 4)),
         "no \"PE\\0\\0\" signature at 0x1000"},
        {"NoSignature", with(0x40, "PX"), "no \"PE\\0\\0\" signature at 0x40"},
        {"HeadersCutShort", good.substr(0, 0x50), "ends inside its PE headers"},
        {"X86", with(0x44, "\x4c\x01"), "machine 0x014C (x86, 32-bit), not 0x8664"},
        {"Arm64", with(0x44, "\x64\xaa"), "machine 0xAA64 (ARM64)"},
        {"Pe32", with(0x58, std::string("\x0b\x01", 2)), "magic is 0x10B (PE32, 32-bit)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The result is empty when the bytes pass every header check, otherwise it holds the text
        // of the first problem found.
        const auto problem = windows_executable_problem(c.bytes);
        ASSERT_EQ(problem.has_value(), c.problem_part.has_value()) << problem.value_or("");
        if (problem) {
            EXPECT_NE(problem->find(*c.problem_part), std::string::npos) << *problem;
        }
    }
}

// publish() passes each warning to the sink as found and returns them; strict turns them
// into a refusal before anything is written.
TEST(PublishWarningsTest, GoToTheSinkInOrderAndStrictRefuses) {
    const test::TempFolder folder;
    const std::filesystem::path release = folder.path() / "release";
    // zip_holding("") is a ZIP with no entries, so the "jre" archive installs no java.exe;
    // backend.jar is written empty to draw the empty-file warning.
    test::write_file(release / "jre.zip", test::zip_holding(""));  // no bin/java.exe
    test::write_file(release / "backend.jar", "");
    test::write_file(release / "release.json", R"({"version": "1", "components": [
        {"id": "jre", "version": "2", "file": "jre.zip", "type": "archive", "destination": "jre"},
        {"id": "backend", "version": "3", "file": "backend.jar", "type": "file",
         "destination": "java/electron-backend.jar"}]})");
    // Each mode writes to its own output folder. If the strict run shared "out", the folder left
    // by the non-strict run would make the nonexistence check fail.
    for (const bool strict : {false, true}) {
        SCOPED_TRACE(strict ? "strict" : "not strict");
        std::vector<std::string> sunk;
        // Designated initialisers must follow the declaration order of PublishOptions' members.
        PublishOptions options{.release_dir = release,
                               .output_dir = folder.path() / (strict ? "strict" : "out"),
                               .launcher = std::nullopt,
                               .launcher_version = "1",
                               .strict = strict,
                               .warn = [&](const std::string& w) { sunk.push_back(w); }};
        const auto result = publish(options);
        // The sink receives all three warnings in strict mode too, so the warnings are reported
        // before the refusal. The empty-file warning comes first, then the two missing client
        // files.
        ASSERT_EQ(sunk.size(), 3u);
        EXPECT_EQ(sunk[0], "Empty file: component \"backend\" (backend.jar) is 0 bytes");
        EXPECT_NE(sunk[1].find("no component installs " + config::client_exe_path()),
                  std::string::npos)
            << sunk[1];
        EXPECT_NE(sunk[2].find("component \"jre\" (jre.zip) unpacks into \"jre\""),
                  std::string::npos)
            << sunk[2];
        if (strict) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().kind, PublishError::Kind::Input);
            EXPECT_EQ(result.error().message,
                      "Refused: 3 warnings (--strict makes warnings failures)");
            // The refusal leaves no output folder behind.
            EXPECT_FALSE(std::filesystem::exists(options.output_dir));
        } else {
            ASSERT_TRUE(result) << result.error().message;
            // In non-strict mode the result carries the same warnings, in the same order as the
            // sink saw them.
            EXPECT_EQ(result->warnings, sunk);
        }
    }
}

}  // namespace
}  // namespace vexa::publish

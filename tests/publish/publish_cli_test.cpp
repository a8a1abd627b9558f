// The vexa-publish program as a release engineer runs it: exit codes, the one-line
// errors and the summary.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/product.h"
#include "release_fixtures.h"
#include "support/shell.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using vexa::test::read_file;
using vexa::test::shell_quote;
using vexa::test::windows_exe;
using vexa::test::write_file;
using vexa::test::zip_holding;

// Result of one run of the tool: its exit code and everything it printed on each stream.
struct Outcome {
    int exit_code;
    std::string out;
    std::string err;
};

class PublishCliTest : public testing::Test {
  protected:
    void SetUp() override {
        // Named after the running test. For a parameterized case the name holds "/" and the case
        // name, so each case gets its own nested folder.
        root_ = fs::temp_directory_path() /
                ("vexa-publish-cli-" +
                 std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        // Clears an earlier run's leftovers, so "out" exists only if this test's own run creates
        // it.
        fs::remove_all(root_);
        // The release folder starts empty; each test writes the files it needs.
        fs::create_directories(root_ / "release");
    }
    void TearDown() override { fs::remove_all(root_); }

    // Runs vexa-publish in the folder cwd (the test's working folder when empty).
    Outcome run(const std::vector<std::string>& args, const fs::path& cwd = {}) const {
        // The "cd ... &&" prefix makes relative arguments resolve in cwd. If cd fails, the tool
        // does not run and the shell's failure is what comes back.
        std::string command =
            cwd.empty() ? std::string() : "cd " + shell_quote(cwd.string()) + " && ";
        command += shell_quote(VEXA_PUBLISH_EXE);
        for (const std::string& arg : args) {
            command += " " + shell_quote(arg);
        }
        // The capture files are absolute paths in the test folder, so they land there whatever cwd
        // is. Standard input is /dev/null so nothing can wait on a terminal.
        command += " >" + shell_quote((root_ / "stdout").string()) + " 2>" +
                   shell_quote((root_ / "stderr").string()) + " </dev/null";
        const int status = std::system(command.c_str());
        // std::system returns the shell's wait status: the exit code is its second byte.
        return {(status >> 8) & 0xff, read_file(root_ / "stdout"), read_file(root_ / "stderr")};
    }

    fs::path root_;
};

std::size_t lines(const std::string& text) {
    // Counts newline characters, so a last line without one is not counted. The one-line checks
    // therefore need the message to end with a newline.
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Standard error without the warnings about the release (these fixtures, archives without
// entries, install no client files).
std::string without_warnings(const std::string& err) {
    std::string kept;
    for (std::size_t at = 0; at < err.size();) {
        // Each line keeps its newline. When none is left, find gives npos, the min turns it into
        // the last index, and +1 makes end the size, so an unterminated last line is kept whole.
        // err.size() - 1 is only reached with a non-empty text.
        const std::size_t end = std::min(err.find('\n', at), err.size() - 1) + 1;
        const std::string line = err.substr(at, end - at);
        // Only whole lines that start with the warning prefix are dropped; any other text, errors
        // included, passes through.
        if (!line.starts_with("vexa-publish: warning: ")) {
            kept += line;
        }
        at = end;
    }
    return kept;
}

TEST_F(PublishCliTest, PublishesAndSummarisesEveryFile) {
    write_file(root_ / "release" / "jre.zip", zip_holding("abc"));
    // An empty backend gives the 0-byte summary entry, and its empty-file warning is filtered out
    // below. Its folder name e3b0c44298fc1c14 is the first 16 hex digits of the empty input's
    // SHA-256.
    write_file(root_ / "release" / "backend.jar", "");
    write_file(root_ / "vexa-launcher", windows_exe("launcher"));
    write_file(root_ / "release" / "release.json", R"({"version": "7", "components": [
        {"id": "jre", "version": "21", "file": "jre.zip", "type": "archive", "destination": "jre"},
        {"id": "backend", "version": "3", "file": "backend.jar", "type": "file",
         "destination": "java/electron-backend.jar"}]})");
    const Outcome r = run({"--launcher", (root_ / "vexa-launcher").string(), "--launcher-version",
                           "2.0", (root_ / "release").string(), (root_ / "out").string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(without_warnings(r.err), "");
    // Each file is published under a folder named by the first 16 hex digits of its SHA-256. The
    // summary line gives the id, the version, that path, the size and the full digest.
    EXPECT_NE(r.out.find("jre 21: components/c9efb2f99b205d5c/jre.zip (25 bytes, sha256 "
                         "c9efb2f99b205d5c87d8d9b60683e46749e18d86eafd1bd7877e77ff2b5888eb)"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("backend 3: components/e3b0c44298fc1c14/backend.jar (0 bytes"),
              std::string::npos);
    // The launcher goes under launcher/ instead of components/, with the version from
    // --launcher-version. The summary is expected to report 98 bytes for windows_exe("launcher").
    EXPECT_NE(r.out.find("launcher 2.0: launcher/c20cdb926aad6acf/vexa-launcher (98 bytes"),
              std::string::npos);
    EXPECT_TRUE(fs::exists(root_ / "out" / "version.json"));
    EXPECT_TRUE(fs::exists(root_ / "out" / "launcher-version.json"));
}

struct ExitCase {
    const char* name;
    std::vector<std::string> args;  // "{root}" stands for the test folder
    int exit_code;
    // May hold "{root}", which is replaced as in the arguments.
    const char* stderr_part;
};

// Reuses PublishCliTest's folder setup and run(), with one parameter per case.
class PublishCliExitTest : public PublishCliTest, public testing::WithParamInterface<ExitCase> {};

TEST_P(PublishCliExitTest, ExitsWithOneLineOnStandardError) {
    // The listed jre.zip is never written, so any case that gets past the argument checks fails on
    // the missing file, as MissingComponentFile expects.
    write_file(root_ / "release" / "release.json",
               R"({"version": "1", "components": [{"id": "jre", "version": "2", "file": "jre.zip",
              "type": "archive", "destination": "jre"}]})");
    std::vector<std::string> args;
    for (std::string arg : GetParam().args) {
        if (const auto at = arg.find("{root}"); at != std::string::npos) {
            arg.replace(at, 6, root_.string());
        }
        args.push_back(arg);
    }
    const Outcome r = run(args);
    std::string part = GetParam().stderr_part;
    if (const auto at = part.find("{root}"); at != std::string::npos) {
        part.replace(at, 6, root_.string());
    }
    EXPECT_EQ(r.exit_code, GetParam().exit_code);
    // Exactly one newline on standard error: one message, with no warnings and nothing else.
    EXPECT_EQ(lines(r.err), 1u) << r.err;
    EXPECT_EQ(r.err.rfind("vexa-publish: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(part), std::string::npos) << r.err;
    // No error leaves a published version.json behind.
    EXPECT_FALSE(fs::exists(root_ / "out" / "version.json"));
}

// In FolderNotUtf8 the lone byte \xE9 is not valid UTF-8, and the message must show it as EF BF
// BD, so the error line is itself valid UTF-8. After "--" every argument is a folder, so "--force"
// in ThreeFolders makes a third one. LauncherWithoutValue shows options are still read after the
// folders. OutputIsTheReleaseFolder needs the trailing slash ignored, and ReleaseFolderIsAFile
// passes release.json itself. LauncherVersionAlone uses the "=" form and is refused for lacking
// --launcher.
INSTANTIATE_TEST_SUITE_P(
    Cases, PublishCliExitTest,
    testing::Values(
        ExitCase{"NoArguments", {}, 2, "expected RELEASE_FOLDER and OUTPUT_FOLDER"},
        ExitCase{"UnknownOption",
                 {"--bogus", "{root}/release", "{root}/out"},
                 2,
                 "unknown option --bogus"},
        ExitCase{
            "UnknownShortOption", {"-x", "{root}/release", "{root}/out"}, 2, "unknown option -x"},
        ExitCase{"FlagWithValue",
                 {"--force=yes", "{root}/release", "{root}/out"},
                 2,
                 "--force takes no value"},
        ExitCase{"LauncherVersionAlone",
                 {"--launcher-version=2.0", "{root}/release", "{root}/out"},
                 2,
                 "--launcher-version needs --launcher"},
        ExitCase{"FolderNotUtf8",
                 {"{root}/rel\xE9", "{root}/out"},
                 2,
                 "RELEASE_FOLDER {root}/rel\xEF\xBF\xBD is not valid UTF-8; names must be UTF-8"},
        ExitCase{"LauncherNotUtf8",
                 {"--launcher", "{root}/l\xE9", "{root}/release", "{root}/out"},
                 2,
                 "names must be UTF-8"},
        ExitCase{"ThreeFolders",
                 {"--", "{root}/release", "{root}/out", "--force"},
                 2,
                 "expected RELEASE_FOLDER and OUTPUT_FOLDER"},
        ExitCase{"LauncherWithoutValue",
                 {"{root}/release", "{root}/out", "--launcher"},
                 2,
                 "--launcher needs a value"},
        ExitCase{
            "MissingComponentFile", {"{root}/release", "{root}/out"}, 2, "Component \"jre\": file"},
        ExitCase{"NoReleaseFolder",
                 {"{root}/elsewhere", "{root}/out"},
                 2,
                 "Cannot read release description"},
        ExitCase{"OutputIsTheReleaseFolder",
                 {"{root}/release", "{root}/release/"},
                 2,
                 "is the release folder"},
        ExitCase{"ReleaseFolderIsAFile",
                 {"{root}/release/release.json", "{root}/out"},
                 2,
                 "Cannot read release description"}),
    [](const testing::TestParamInfo<ExitCase>& info) { return info.param.name; });

// A republish over a served release: refused without --force, then the files of the
// earlier release are listed, and removed with --prune.
TEST_F(PublishCliTest, RepublishNeedsForceListsLeftoversAndPrunes) {
    // Writes a release of the given version whose jre.zip holds the given text, replacing the
    // previous one in place.
    const auto release = [&](std::string_view version, std::string_view jre) {
        write_file(root_ / "release" / "jre.zip", zip_holding(jre));
        write_file(root_ / "release" / "release.json",
                   std::string(R"({"version": ")") + std::string(version) +
                       R"(", "components": [{"id": "jre", "version": "2", "file": "jre.zip",
              "type": "archive", "destination": "jre"}]})");
    };
    const std::string in = (root_ / "release").string();
    const std::string out = (root_ / "out").string();
    release("1.10", "abc");
    ASSERT_EQ(run({in, out}).exit_code, 0);

    // Versions compare part by part as numbers: 1.9 is older than 1.10, although the text "1.9"
    // sorts after "1.10".
    release("1.9", "new");
    // Kept to show that the refused run leaves the served manifest untouched.
    const std::string served = read_file(root_ / "out" / "version.json");
    Outcome r = run({in, out});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(without_warnings(r.err),
              "vexa-publish: Version 1.9 is not newer than the served version 1.10 (--force "
              "publishes it anyway)\n");
    EXPECT_EQ(read_file(root_ / "out" / "version.json"), served);

    // The new content "new" hashes to a different folder. The jre.zip published for "abc" under
    // c9efb2f99b205d5c therefore stays behind and is listed, not removed.
    r = run({"--force", in, out});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(without_warnings(r.err), "");
    EXPECT_NE(r.out.find("Left over from an earlier release: components/c9efb2f99b205d5c/jre.zip\n"
                         "1 file no manifest names; --prune removes it\n"),
              std::string::npos)
        << r.out;

    // 1.11 is newer than the served 1.9, so this run needs no --force. --prune deletes the
    // leftover from the 1.10 release.
    release("1.11", "new");
    r = run({"--prune", in, out});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("Removed components/c9efb2f99b205d5c/jre.zip\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("Left over"), std::string::npos) << r.out;
    // The emptied hash folder goes too, not only the file.
    EXPECT_FALSE(fs::exists(root_ / "out" / "components" / "c9efb2f99b205d5c"));
}

TEST_F(PublishCliTest, UnwritableOutputExitsWithOne) {
    write_file(root_ / "release" / "jre.zip", zip_holding("abc"));
    write_file(root_ / "release" / "release.json",
               R"({"version": "1", "components": [{"id": "jre", "version": "2", "file": "jre.zip",
              "type": "archive", "destination": "jre"}]})");
    // A file where the output folder belongs makes folder creation fail. Failing to write exits
    // with 1, unlike the 2 given for refused input.
    write_file(root_ / "out", "a file where the output folder should be");
    const Outcome r = run({(root_ / "release").string(), (root_ / "out").string()});
    EXPECT_EQ(r.exit_code, 1);
    // Warnings are filtered out before counting; the failure itself is one line.
    EXPECT_EQ(lines(without_warnings(r.err)), 1u) << r.err;
    EXPECT_NE(r.err.find("Cannot create folder"), std::string::npos) << r.err;
}

TEST_F(PublishCliTest, VersionPrintsTheLauncherVersion) {
    const Outcome r = run({"--version"});
    EXPECT_EQ(r.exit_code, 0);
    // The version goes to standard output with a trailing newline, and nothing goes to standard
    // error.
    EXPECT_EQ(r.out, "vexa-publish " + std::string(vexa::config::LAUNCHER_VERSION) + "\n");
    EXPECT_EQ(r.err, "");
}

// Options with values in either form, and "--" before folders that look like options.
TEST_F(PublishCliTest, ValuesAfterAnEqualsSignAndFoldersAfterDoubleDash) {
    write_file(root_ / "vexa-launcher", windows_exe("launcher"));
    struct Case {
        const char* name;
        std::vector<std::string> args;  // run in the test folder
        const char* output;             // the output folder
        const char* launcher_version;
    };
    // The double-dash case gives no --launcher-version, so the manifest must carry the default
    // LAUNCHER_VERSION. "--force" and "--prune" after "--" are the release and output folders, not
    // options.
    const Case cases[] = {
        {"separate",
         {"--launcher", "vexa-launcher", "--launcher-version", "2.0", "release", "out1"},
         "out1",
         "2.0"},
        {"equals",
         {"--launcher=vexa-launcher", "--launcher-version=2.1", "release", "out2"},
         "out2",
         "2.1"},
        {"double dash",
         {"--launcher=vexa-launcher", "--", "--force", "--prune"},
         "--prune",
         vexa::config::LAUNCHER_VERSION.data()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The release folder is always the second-to-last argument and the output folder the last.
        const std::string release = c.args[c.args.size() - 2];
        write_file(root_ / release / "jre.zip", zip_holding("abc"));
        write_file(root_ / release / "release.json",
                   R"({"version": "1", "components": [{"id": "jre", "version": "2",
                   "file": "jre.zip", "type": "archive", "destination": "jre"}]})");
        // Runs in the test folder so the relative names resolve there.
        const Outcome r = run(c.args, root_);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        const auto manifest =
            nlohmann::json::parse(read_file(root_ / c.output / "launcher-version.json"));
        EXPECT_EQ(manifest.at("version"), c.launcher_version);
        EXPECT_TRUE(fs::exists(root_ / c.output / "version.json"));
    }
}

// --dry-run writes nothing and prints what the publish that follows writes; --json
// prints it as one object that matches the manifests on disk.
TEST_F(PublishCliTest, DryRunAndJsonDescribeWhatIsWritten) {
    using nlohmann::json;
    write_file(root_ / "vexa-launcher", windows_exe("launcher"));
    const auto release = [&](std::string_view version, std::string_view jre) {
        write_file(root_ / "release" / "jre.zip", zip_holding(jre));
        write_file(root_ / "release" / "release.json",
                   std::string(R"({"version": ")") + std::string(version) +
                       R"(", "components": [{"id": "jre", "version": "2", "file": "jre.zip",
              "type": "archive", "destination": "jre"}]})");
    };
    const std::string in = (root_ / "release").string();
    const std::string out = (root_ / "out").string();
    const std::string launcher = "--launcher=" + (root_ / "vexa-launcher").string();
    struct Step {
        const char* version;
        const char* jre;
    };
    // The first step publishes into a missing output folder; the second finds the first step's
    // release already served.
    for (const Step step : {Step{"1", "abc"}, Step{"2", "new"}}) {
        SCOPED_TRACE(step.version);
        release(step.version, step.jre);
        const bool served = fs::exists(root_ / "out");
        const std::string version_json = read_file(root_ / "out" / "version.json");

        // The plain dry run names the final paths but writes nothing.
        Outcome r = run({"--dry-run", launcher, in, out});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_NE(r.out.find("Dry run: nothing is written.\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("to be placed at " + out + "/components/"), std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("Would write " + out + "/version.json"), std::string::npos) << r.out;

        r = run({"--dry-run", "--json", launcher, in, out});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(without_warnings(r.err), "");
        // The dry runs leave the output folder's existence and the served manifest exactly as
        // before.
        EXPECT_EQ(fs::exists(root_ / "out"), served);
        EXPECT_EQ(read_file(root_ / "out" / "version.json"), version_json);
        json planned = json::parse(r.out);
        EXPECT_EQ(planned.at("dryRun"), true);

        r = run({"--json", launcher, in, out});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        const json written = json::parse(r.out);
        EXPECT_EQ(written.at("dryRun"), false);
        // With its dryRun flag set aside, the dry run's plan must equal what the real run reports.
        planned["dryRun"] = false;
        EXPECT_EQ(planned, written);

        EXPECT_EQ(written.at("version"), step.version);
        // null on the first step, since nothing was served, and "1" on the second.
        EXPECT_EQ(written.at("replacedVersion"), served ? json("1") : json());
        // The manifests are listed with launcher-version.json first.
        EXPECT_EQ(written.at("manifests"),
                  json({out + "/launcher-version.json", out + "/version.json"}));
        const json manifest = json::parse(read_file(root_ / "out" / "version.json"));
        // This release.json gives no platform, and the manifest is expected under win-x64.
        const json& listed = manifest.at("platforms").at("win-x64").at("components");
        ASSERT_EQ(written.at("components").size(), listed.size());
        for (std::size_t i = 0; i < listed.size(); ++i) {
            const json& component = written.at("components")[i];
            for (const char* key : {"id", "version", "url", "sha256", "size"}) {
                EXPECT_EQ(component.at(key), listed[i].at(key)) << key;
            }
            // Each component's url is relative to the output folder, and path is that url joined
            // to the folder.
            EXPECT_EQ(component.at("path"), out + "/" + listed[i].at("url").get<std::string>());
        }
        const json launcher_manifest =
            json::parse(read_file(root_ / "out" / "launcher-version.json"));
        const json& entry = launcher_manifest.at("platforms").at("win-x64");
        EXPECT_EQ(written.at("launcher").at("version"), launcher_manifest.at("version"));
        for (const char* key : {"url", "sha256", "size"}) {
            EXPECT_EQ(written.at("launcher").at(key), entry.at(key)) << key;
        }
        // On the second step the jre.zip hashed from "abc" is left over, since "new" was published
        // under another folder.
        EXPECT_EQ(written.at("leftovers"),
                  served ? json({"components/c9efb2f99b205d5c/jre.zip"}) : json::array());
        // No --prune was given, so nothing is removed.
        EXPECT_EQ(written.at("pruned"), json::array());
        // The warnings (this release installs no client files) as standard error gave them.
        json warned = json::array();
        // Collects the warning texts without their prefix, in order. When find gives npos, substr
        // takes the rest of the text and at jumps to the end.
        for (std::size_t at = 0; at < r.err.size();) {
            const std::size_t end = r.err.find('\n', at);
            constexpr std::string_view PREFIX = "vexa-publish: warning: ";
            const std::string line = r.err.substr(at, end - at);
            if (line.starts_with(PREFIX)) {
                warned.push_back(line.substr(PREFIX.size()));
            }
            at = end == std::string::npos ? r.err.size() : end + 1;
        }
        // Keeps the comparison below from passing on two empty lists.
        EXPECT_FALSE(warned.empty());
        EXPECT_EQ(written.at("warnings"), warned);
    }
}

// A release description that cannot be used: one line in the tool's own words, naming
// the component and its file where one is concerned.
TEST_F(PublishCliTest, ReleaseErrorsAreOneLineInTheToolsOwnWords) {
    // Each case gives a release.json and the substrings its one error line must hold.
    struct Case {
        const char* name;
        std::string release_json;
        std::vector<std::string> parts;
    };
    const Case cases[] = {
        {"broken",
         "{\"version\": \"1\",\n \"components\": [,]}",
         {"release.json: not valid JSON at line 2, column 17: unexpected ','"}},
        {"latin-1 name",
         "{\"version\": \"1\", \"components\": [{\"id\": \"jre\", \"version\": \"2\",\n"
         "\"file\": \"jr\xE9.zip\", \"type\": \"archive\", \"destination\": \"jre\"}]}",
         {"component \"jre\"", "\"file\" is not valid UTF-8 at line 2, column 12",
          "names must be UTF-8"}},
        {"missing file",
         R"({"version": "1", "components": [{"id": "jre", "version": "2", "file": "j.zip",
            "type": "archive", "destination": "jre"}]})",
         {"Component \"jre\": file ", "j.zip not found"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(root_ / "release" / "release.json", c.release_json);
        const Outcome r = run({"--json", (root_ / "release").string(), (root_ / "out").string()});
        EXPECT_EQ(r.exit_code, 2);
        // Even with --json, a failure prints nothing on standard output.
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(lines(r.err), 1u) << r.err;
        // The message must not be the JSON library's raw exception text.
        EXPECT_EQ(r.err.find("json.exception"), std::string::npos) << r.err;
        for (const std::string& part : c.parts) {
            EXPECT_NE(r.err.find(part), std::string::npos) << r.err;
        }
    }
}

TEST_F(PublishCliTest, HelpExplainsTheReleaseFolderAndExitsWithZero) {
    const Outcome r = run({"--help"});
    EXPECT_EQ(r.exit_code, 0);
    // The help must show the launcher version that is used when --launcher-version is absent.
    const std::string default_version =
        "(default " + std::string(vexa::config::LAUNCHER_VERSION) + ")";
    const std::string_view parts[] = {"release.json",
                                      "\"destination\"",
                                      "version.json",
                                      "launcher-version.json",
                                      "VEXA_UPDATE_BASE_URL",
                                      "nginx",
                                      default_version,
                                      "--force",
                                      "--prune",
                                      "--dry-run",
                                      "--json",
                                      "--version",
                                      "\"replacedVersion\"",
                                      "\"leftovers\""};
    for (const std::string_view part : parts) {
        EXPECT_NE(r.out.find(part), std::string::npos) << part;
    }
}

}  // namespace

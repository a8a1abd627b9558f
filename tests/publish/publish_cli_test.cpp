// The vexa-publish program as a release engineer runs it: exit codes, the one-line
// errors and the summary.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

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

struct Outcome {
    int exit_code;
    std::string out;
    std::string err;
};

class PublishCliTest : public testing::Test {
  protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("vexa-publish-cli-" +
                 std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "release");
    }
    void TearDown() override { fs::remove_all(root_); }

    Outcome run(const std::vector<std::string>& args) const {
        std::string command = shell_quote(VEXA_PUBLISH_EXE);
        for (const std::string& arg : args) {
            command += " " + shell_quote(arg);
        }
        command += " >" + shell_quote((root_ / "stdout").string()) + " 2>" +
                   shell_quote((root_ / "stderr").string()) + " </dev/null";
        const int status = std::system(command.c_str());
        // std::system returns the shell's wait status: the exit code is its second byte.
        return {(status >> 8) & 0xff, read_file(root_ / "stdout"), read_file(root_ / "stderr")};
    }

    fs::path root_;
};

std::size_t lines(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Standard error without the warnings about the release (these fixtures, archives without
// entries, install no client files).
std::string without_warnings(const std::string& err) {
    std::string kept;
    for (std::size_t at = 0; at < err.size();) {
        const std::size_t end = std::min(err.find('\n', at), err.size() - 1) + 1;
        const std::string line = err.substr(at, end - at);
        if (!line.starts_with("vexa-publish: warning: ")) {
            kept += line;
        }
        at = end;
    }
    return kept;
}

TEST_F(PublishCliTest, PublishesAndSummarisesEveryFile) {
    write_file(root_ / "release" / "jre.zip", zip_holding("abc"));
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
    EXPECT_NE(r.out.find("jre 21: components/c9efb2f99b205d5c/jre.zip (25 bytes, sha256 "
                         "c9efb2f99b205d5c87d8d9b60683e46749e18d86eafd1bd7877e77ff2b5888eb)"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("backend 3: components/e3b0c44298fc1c14/backend.jar (0 bytes"),
              std::string::npos);
    EXPECT_NE(r.out.find("launcher 2.0: launcher/c20cdb926aad6acf/vexa-launcher (98 bytes"),
              std::string::npos);
    EXPECT_TRUE(fs::exists(root_ / "out" / "version.json"));
    EXPECT_TRUE(fs::exists(root_ / "out" / "launcher-version.json"));
}

struct ExitCase {
    const char* name;
    std::vector<std::string> args;  // "{root}" stands for the test folder
    int exit_code;
    const char* stderr_part;
};

class PublishCliExitTest : public PublishCliTest, public testing::WithParamInterface<ExitCase> {};

TEST_P(PublishCliExitTest, ExitsWithOneLineOnStandardError) {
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
    EXPECT_EQ(r.exit_code, GetParam().exit_code);
    EXPECT_EQ(lines(r.err), 1u) << r.err;
    EXPECT_EQ(r.err.rfind("vexa-publish: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(GetParam().stderr_part), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(root_ / "out" / "version.json"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PublishCliExitTest,
    testing::Values(
        ExitCase{"NoArguments", {}, 2, "expected RELEASE_FOLDER and OUTPUT_FOLDER"},
        ExitCase{"UnknownOption", {"--dry-run", "{root}/release", "{root}/out"}, 2, "--dry-run"},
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

    release("1.9", "new");
    const std::string served = read_file(root_ / "out" / "version.json");
    Outcome r = run({in, out});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(without_warnings(r.err),
              "vexa-publish: Version 1.9 is not newer than the served version 1.10 (--force "
              "publishes it anyway)\n");
    EXPECT_EQ(read_file(root_ / "out" / "version.json"), served);

    r = run({"--force", in, out});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(without_warnings(r.err), "");
    EXPECT_NE(r.out.find("Left over from an earlier release: components/c9efb2f99b205d5c/jre.zip\n"
                         "1 files no manifest names; --prune removes them\n"),
              std::string::npos)
        << r.out;

    release("1.11", "new");
    r = run({"--prune", in, out});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("Removed components/c9efb2f99b205d5c/jre.zip\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("Left over"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(root_ / "out" / "components" / "c9efb2f99b205d5c"));
}

TEST_F(PublishCliTest, UnwritableOutputExitsWithOne) {
    write_file(root_ / "release" / "jre.zip", zip_holding("abc"));
    write_file(root_ / "release" / "release.json",
               R"({"version": "1", "components": [{"id": "jre", "version": "2", "file": "jre.zip",
              "type": "archive", "destination": "jre"}]})");
    write_file(root_ / "out", "a file where the output folder should be");
    const Outcome r = run({(root_ / "release").string(), (root_ / "out").string()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(lines(without_warnings(r.err)), 1u) << r.err;
    EXPECT_NE(r.err.find("Cannot create folder"), std::string::npos) << r.err;
}

TEST_F(PublishCliTest, HelpExplainsTheReleaseFolderAndExitsWithZero) {
    const Outcome r = run({"--help"});
    EXPECT_EQ(r.exit_code, 0);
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
                                      "--prune"};
    for (const std::string_view part : parts) {
        EXPECT_NE(r.out.find(part), std::string::npos) << part;
    }
}

}  // namespace

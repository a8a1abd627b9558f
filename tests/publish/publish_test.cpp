// vexa-publish's library: release descriptions in, manifests out, read back with the
// launcher's own parsers.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "publish/publish.h"
#include "publish/release.h"
#include "support/temp_folder.h"
#include "version_check/component_manifest.h"
#include "version_check/launcher_manifest.h"

namespace vexa::publish {
namespace {

namespace fs = std::filesystem;
using vexa::test::read_file;
using vexa::test::write_file;

// Files with digests computed independently (sha256sum).
constexpr std::string_view ABC = "abc";
constexpr std::string_view ABC_SHA256 =
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr std::string_view EMPTY_SHA256 =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr std::string_view HELLO = "hello\n";
constexpr std::string_view HELLO_SHA256 =
    "5891b5b522d5df086d0ff0b110fbd9d21bb4fc7163af34d08286a2e846f6be03";

constexpr std::string_view GOOD_RELEASE = R"({
  "version": "2026.12.1",
  "releaseDate": "2026-12-17",
  "releaseNotes": null,
  "components": [
    {"id": "jre", "version": "21.0.2", "file": "jre.zip", "type": "archive", "destination": "jre"},
    {"id": "backend", "version": "3.4.0", "file": "lib/electron-backend.jar", "type": "file",
     "destination": "java/electron-backend.jar"},
    {"id": "app", "version": "1.4.2", "file": "my app.tar.gz", "type": "archive",
     "destination": "app"}
  ]
})";

class PublishTest : public testing::Test {
  protected:
    void SetUp() override {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "_" + info->name();
        for (char& c : name) {
            if (c == '/') {
                c = '_';
            }
        }
        root_ = fs::temp_directory_path() / ("vexa-publish-test-" + name);
        release_ = root_ / "release";
        output_ = root_ / "out";
        fs::remove_all(root_);
        fs::create_directories(release_ / "lib");
        write_file(release_ / "jre.zip", ABC);
        write_file(release_ / "lib" / "electron-backend.jar", "");
        write_file(release_ / "my app.tar.gz", HELLO);
    }
    void TearDown() override { fs::remove_all(root_); }

    PublishOptions options(std::optional<fs::path> launcher = std::nullopt) const {
        return {.release_dir = release_,
                .output_dir = output_,
                .launcher = std::move(launcher),
                .launcher_version = "1.0.6"};
    }

    fs::path root_;
    fs::path release_;
    fs::path output_;
};

TEST_F(PublishTest, GoodReleaseReadsBackWithDigestsAndSizesOfTheFiles) {
    write_file(release_ / "release.json", GOOD_RELEASE);
    auto result = publish(options());
    ASSERT_TRUE(result) << result.error().message;

    auto manifest = version_check::parse_version_manifest(read_file(output_ / "version.json"));
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_EQ(manifest->version, "2026.12.1");
    ASSERT_TRUE(manifest->platforms.contains("win-x64"));
    const auto& components = manifest->platforms.at("win-x64").components;
    ASSERT_EQ(components.size(), 3u);

    struct Expected {
        std::string id, url, sha256;
        std::uint64_t size;
        std::string type, destination;
        fs::path copy;
    };
    const Expected expected[] = {
        {"jre", "components/jre.zip", std::string(ABC_SHA256), ABC.size(), "archive", "jre",
         output_ / "components" / "jre.zip"},
        {"backend", "components/lib/electron-backend.jar", std::string(EMPTY_SHA256), 0, "file",
         "java/electron-backend.jar", output_ / "components" / "lib" / "electron-backend.jar"},
        {"app", "components/my%20app.tar.gz", std::string(HELLO_SHA256), HELLO.size(), "archive",
         "app", output_ / "components" / "my app.tar.gz"},
    };
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(expected[i].id);
        EXPECT_EQ(components[i].id, expected[i].id);
        EXPECT_EQ(components[i].url, expected[i].url);
        EXPECT_EQ(components[i].sha256, expected[i].sha256);
        EXPECT_EQ(components[i].size, expected[i].size);
        EXPECT_EQ(components[i].type, expected[i].type);
        EXPECT_EQ(components[i].destination, expected[i].destination);
        EXPECT_EQ(fs::file_size(expected[i].copy), expected[i].size);
    }
    // Without a launcher build no launcher manifest is written.
    EXPECT_FALSE(fs::exists(output_ / "launcher-version.json"));
    EXPECT_FALSE(result->launcher_manifest);
}

TEST_F(PublishTest, ManifestIsIndentedWithTwoSpacesInKeyOrder) {
    write_file(release_ / "release.json", R"({"version": "1", "components": [
        {"id": "jre", "version": "2", "file": "jre.zip", "type": "archive", "destination": "jre"}]})");
    ASSERT_TRUE(publish(options()));
    const std::string expected = std::string(R"({
  "version": "1",
  "releaseDate": null,
  "releaseNotes": null,
  "platforms": {
    "win-x64": {
      "components": [
        {
          "id": "jre",
          "version": "2",
          "url": "components/jre.zip",
          "sha256": ")") + std::string(ABC_SHA256) +
                                 R"(",
          "size": 3,
          "type": "archive",
          "destination": "jre"
        }
      ]
    }
  }
}
)";
    EXPECT_EQ(read_file(output_ / "version.json"), expected);
}

TEST_F(PublishTest, LauncherBuildIsPublishedBesideTheComponents) {
    write_file(release_ / "release.json", GOOD_RELEASE);
    const fs::path build = root_ / "vexa-launcher.exe";
    write_file(build, HELLO);
    auto result = publish(options(build));
    ASSERT_TRUE(result) << result.error().message;

    auto manifest =
        version_check::parse_launcher_manifest(read_file(output_ / "launcher-version.json"));
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_EQ(manifest->version, "1.0.6");
    ASSERT_TRUE(manifest->platforms.contains("win-x64"));
    const auto& entry = manifest->platforms.at("win-x64");
    EXPECT_EQ(entry.url, "launcher/vexa-launcher.exe");
    EXPECT_EQ(entry.sha256, HELLO_SHA256);
    EXPECT_EQ(entry.size, HELLO.size());
    EXPECT_EQ(read_file(output_ / "launcher" / "vexa-launcher.exe"), HELLO);
}

TEST_F(PublishTest, MissingLauncherBuildIsAnInputErrorAndWritesNothing) {
    write_file(release_ / "release.json", GOOD_RELEASE);
    auto result = publish(options(root_ / "missing.exe"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, PublishError::Kind::Input);
    EXPECT_NE(result.error().message.find("missing.exe"), std::string::npos);
    EXPECT_FALSE(fs::exists(output_));
}

// Releases that must be refused before anything is written, with a message naming the
// cause.
struct RefusedCase {
    const char* name;
    std::optional<std::string> release_json;  // nullopt: no release.json at all
    const char* message_part;
};

class RefusedReleaseTest : public PublishTest, public testing::WithParamInterface<RefusedCase> {};

std::string one_component(std::string_view fields) {
    return std::string(R"({"version": "1", "components": [{)") + std::string(fields) + "}]}";
}

std::string with_destination(std::string_view destination) {
    return one_component(
        std::string(R"("id": "jre", "version": "2", "file": "jre.zip", "type": "archive", )") +
        R"("destination": ")" + std::string(destination) + "\"");
}

TEST_P(RefusedReleaseTest, IsRefusedWithoutWriting) {
    const RefusedCase& c = GetParam();
    if (c.release_json) {
        write_file(release_ / "release.json", *c.release_json);
    }
    auto result = publish(options());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, PublishError::Kind::Input);
    EXPECT_NE(result.error().message.find(c.message_part), std::string::npos)
        << result.error().message;
    EXPECT_EQ(result.error().message.find('\n'), std::string::npos);
    EXPECT_FALSE(fs::exists(output_));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedReleaseTest,
    testing::Values(
        RefusedCase{"NoDescription", std::nullopt, "Cannot read release description"},
        RefusedCase{"NotJson", "{\"version\": ", "Invalid release description"},
        RefusedCase{"KeyTwice", R"({"version": "1", "version": "2", "components": []})",
                    "duplicate key \"version\""},
        RefusedCase{"NestedTooDeeply",
                    R"({"version": "1", "components": [], "x": )" + std::string(40'000, '[') +
                        std::string(40'000, ']') + "}",
                    "nesting deeper than 64 levels"},
        RefusedCase{"NoComponents", R"({"version": "1"})", "missing \"components\""},
        RefusedCase{"UnknownKey", R"({"version": "1", "components": [], "platfrom": "x"})",
                    "unknown key \"platfrom\""},
        RefusedCase{"ComponentWithoutType",
                    one_component(R"("id": "jre", "version": "2", "file": "jre.zip", )"
                                  R"("destination": "jre")"),
                    "components[0]: missing \"type\""},
        RefusedCase{"TypeInOtherCase",
                    one_component(R"("id": "jre", "version": "2", "file": "jre.zip", )"
                                  R"("type": "Archive", "destination": "jre")"),
                    "type \"Archive\""},
        RefusedCase{
            "ArchiveOfUnknownFormat",
            one_component(R"("id": "jre", "version": "2", "file": "lib/electron-backend.jar", )"
                          R"("type": "archive", "destination": "jre")"),
            "must end in .zip, .tar.gz or .tgz"},
        RefusedCase{"MissingFile",
                    one_component(R"("id": "jre", "version": "2", "file": "jre-21.zip", )"
                                  R"("type": "archive", "destination": "jre")"),
                    "Component \"jre\": file"},
        RefusedCase{"FileOutsideTheFolder",
                    one_component(R"("id": "jre", "version": "2", "file": "../jre.zip", )"
                                  R"("type": "archive", "destination": "jre")"),
                    "file \"../jre.zip\" must be a relative path"},
        RefusedCase{"IdWithSeparator",
                    one_component(R"("id": "../jre", "version": "2", "file": "jre.zip", )"
                                  R"("type": "archive", "destination": "jre")"),
                    "id \"../jre\""},
        RefusedCase{"DuplicateId", R"({"version": "1", "components": [
            {"id": "jre", "version": "2", "file": "jre.zip", "type": "archive", "destination": "jre"},
            {"id": "jre", "version": "3", "file": "jre.zip", "type": "archive", "destination": "jre2"}]})",
                    "components[1]: duplicate id \"jre\""},
        RefusedCase{"EmptyDestination", with_destination(""), "destination \"\""},
        RefusedCase{"AbsoluteDestination", with_destination("/abs"), "destination \"/abs\""},
        RefusedCase{"DriveDestination", with_destination("C:\\\\jre"), "destination \"C:\\jre\""},
        RefusedCase{"BackslashClimb", with_destination("..\\\\x"), "destination \"..\\x\""},
        RefusedCase{"SlashClimb", with_destination("a/../../x"), "destination \"a/../../x\""},
        RefusedCase{"TheDataFolderItself", with_destination("a/.."), "destination \"a/..\""},
        RefusedCase{"TempFolder", with_destination("Temp"), "destination \"Temp\""},
        RefusedCase{"StateFile", with_destination("./state.json"), "destination \"./state.json\""}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

// Destinations that stay inside the data folder are accepted as written.
TEST(SafeDestinationTest, TellsInsideFromOutside) {
    struct Case {
        const char* destination;
        bool safe;
    };
    const Case cases[] = {
        {"jre", true},
        {"java/electron-backend.jar", true},
        {"java\\electron-backend.jar", true},
        {"a/../b", true},
        {"temp2", true},
        {"app/temp", true},
        {"java/state.json", true},
        {"", false},
        {".", false},
        {"/abs", false},
        {"\\abs", false},
        {"C:jre", false},
        {"..", false},
        {"..\\x", false},
        {"a/../../x", false},
        {"TEMP/x", false},
        {"STATE.JSON", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_safe_destination(c.destination), c.safe) << c.destination;
    }
}

TEST(RelativeUrlTest, EncodesWhatAUrlPathCannotHoldAndKeepsTheExtension) {
    EXPECT_EQ(relative_url("components", "jre.zip"), "components/jre.zip");
    EXPECT_EQ(relative_url("components", "sub\\ZELVORANT VEXA.tar.gz"),
              "components/sub/ZELVORANT%20VEXA.tar.gz");
    EXPECT_EQ(relative_url("launcher", "a#b?c%.exe"), "launcher/a%23b%3Fc%25.exe");
    EXPECT_EQ(relative_url("components", "\xC3\xA9.jar"), "components/%C3%A9.jar");
}

}  // namespace
}  // namespace vexa::publish

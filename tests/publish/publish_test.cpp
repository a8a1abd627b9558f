// vexa-publish's library: release descriptions in, manifests out, read back with the
// launcher's own parsers.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "platform/sha256.h"
#include "platform/text.h"
#include "publish/publish.h"
#include "publish/release.h"
#include "release_fixtures.h"
#include "support/temp_folder.h"
#ifndef _WIN32
#include "support/write_limit.h"
#endif
#include "version_check/component_manifest.h"
#include "version_check/launcher_manifest.h"

namespace vexa::publish {
namespace {

namespace fs = std::filesystem;
using vexa::test::read_file;
using vexa::test::write_file;

// Files with digests computed independently (sha256sum): archives the launcher's
// installer reads (without entries) and the headers of a 64-bit Windows executable.
using test::targz_holding;
using test::windows_exe;
using test::zip_holding;
// Each fixture file is paired with its SHA-256 as a hex string. The first 16 hex characters of a
// digest name the folder a published copy goes into, so the expected URLs below embed these
// prefixes.
const std::string JRE_ZIP = zip_holding("abc");
constexpr std::string_view JRE_ZIP_SHA256 =
    "c9efb2f99b205d5c87d8d9b60683e46749e18d86eafd1bd7877e77ff2b5888eb";
// Expected digest for the zero-byte lib/electron-backend.jar that SetUp writes.
constexpr std::string_view EMPTY_SHA256 =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
const std::string APP_TGZ = targz_holding("hello\n");
constexpr std::string_view APP_TGZ_SHA256 =
    "1e907ec12aab5c4510788e9dc32d989f51bab8abf6a95bd75e077594ae4f5a1e";
const std::string LAUNCHER_EXE = windows_exe("hello\n");
constexpr std::string_view LAUNCHER_EXE_SHA256 =
    "3003caa159344cf412849d59a9f246cb1582556903fbdd6640e7925b88b79772";

// Three components that cover both types, a file in a subfolder, and a file name with a space. The
// space must come out as %20 in its URL but stay a literal space in the copied file's name.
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

// Fixture giving each test its own release folder and output folder under the system temp
// directory. It seeds the three files GOOD_RELEASE names, but no release.json, so each test writes
// the description it needs.
class PublishTest : public testing::Test {
  protected:
    // The folder name comes from suite and test name. Parameterized tests have names such as
    // "Cases/RefusedReleaseTest", and the '/' is replaced so the name stays a single path segment.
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
        // Clears whatever an earlier aborted run of the same test left, so no test starts with a
        // served release it did not publish.
        fs::remove_all(root_);
        fs::create_directories(release_ / "lib");
        write_file(release_ / "jre.zip", JRE_ZIP);
        write_file(release_ / "lib" / "electron-backend.jar", "");
        write_file(release_ / "my app.tar.gz", APP_TGZ);
    }
    void TearDown() override { fs::remove_all(root_); }

    // Options for a publish from release_ into output_. With no launcher path, only version.json
    // is produced. The launcher version is fixed, and the launcher test checks it is copied into
    // launcher-version.json unchanged.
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

// Reads the output back with the launcher's own parser rather than comparing text. This proves
// what the launcher will accept and where each copy lands.
TEST_F(PublishTest, GoodReleaseReadsBackWithDigestsAndSizesOfTheFiles) {
    write_file(release_ / "release.json", GOOD_RELEASE);
    auto result = publish(options());
    ASSERT_TRUE(result) << result.error().message;

    // version.json is parsed by the same function the launcher uses, so a format drift in either
    // side fails here.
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
        {"jre", "components/c9efb2f99b205d5c/jre.zip", std::string(JRE_ZIP_SHA256), JRE_ZIP.size(),
         "archive", "jre", output_ / "components" / "c9efb2f99b205d5c" / "jre.zip"},
        {"backend", "components/e3b0c44298fc1c14/electron-backend.jar", std::string(EMPTY_SHA256),
         0, "file", "java/electron-backend.jar",
         output_ / "components" / "e3b0c44298fc1c14" / "electron-backend.jar"},
        {"app", "components/1e907ec12aab5c45/my%20app.tar.gz", std::string(APP_TGZ_SHA256),
         APP_TGZ.size(), "archive", "app",
         output_ / "components" / "1e907ec12aab5c45" / "my app.tar.gz"},
    };
    // The bound of 3 matches the ASSERT_EQ on components.size() above, so indexing stays in range.
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(expected[i].id);
        EXPECT_EQ(components[i].id, expected[i].id);
        EXPECT_EQ(components[i].url, expected[i].url);
        EXPECT_EQ(components[i].sha256, expected[i].sha256);
        EXPECT_EQ(components[i].size, expected[i].size);
        EXPECT_EQ(components[i].type, expected[i].type);
        EXPECT_EQ(components[i].destination, expected[i].destination);
        // The copy's size on disk must equal the size in the manifest, which ties the manifest
        // entry to a real file.
        EXPECT_EQ(fs::file_size(expected[i].copy), expected[i].size);
    }
    // Without a launcher build no launcher manifest is written.
    EXPECT_FALSE(fs::exists(output_ / "launcher-version.json"));
    // The result's launcher manifest is empty as well as the file absent, so callers can rely on
    // either.
    EXPECT_FALSE(result->launcher_manifest);
}

// Pins the exact bytes of version.json: two-space indent, keys in a fixed order, a trailing
// newline, and null for releaseDate and releaseNotes when the description omits them.
TEST_F(PublishTest, ManifestIsIndentedWithTwoSpacesInKeyOrder) {
    write_file(release_ / "release.json", R"({"version": "1", "components": [
        {"id": "jre", "version": "2", "file": "jre.zip", "type": "archive", "destination": "jre"}]})");
    ASSERT_TRUE(publish(options()));
    // The digest is spliced in between two raw strings so the expected text reuses the constant
    // instead of repeating it. "size": 25 is JRE_ZIP.size().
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
          "url": "components/c9efb2f99b205d5c/jre.zip",
          "sha256": ")") + std::string(JRE_ZIP_SHA256) +
                                 R"(",
          "size": 25,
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

// A launcher build goes under launcher/<first 16 hex of its digest>/, keeping its file name.
// launcher-version.json carries the version from the options, not from release.json.
TEST_F(PublishTest, LauncherBuildIsPublishedBesideTheComponents) {
    write_file(release_ / "release.json", GOOD_RELEASE);
    const fs::path build = root_ / "vexa-launcher.exe";
    write_file(build, LAUNCHER_EXE);
    auto result = publish(options(build));
    ASSERT_TRUE(result) << result.error().message;

    auto manifest =
        version_check::parse_launcher_manifest(read_file(output_ / "launcher-version.json"));
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_EQ(manifest->version, "1.0.6");
    ASSERT_TRUE(manifest->platforms.contains("win-x64"));
    const auto& entry = manifest->platforms.at("win-x64");
    EXPECT_EQ(entry.url, "launcher/3003caa159344cf4/vexa-launcher.exe");
    EXPECT_EQ(entry.sha256, LAUNCHER_EXE_SHA256);
    EXPECT_EQ(entry.size, LAUNCHER_EXE.size());
    EXPECT_EQ(read_file(output_ / "launcher" / "3003caa159344cf4" / "vexa-launcher.exe"),
              LAUNCHER_EXE);
}

// A launcher path that does not exist is caught before any output is created. The message names
// the missing file so the operator can find it.
TEST_F(PublishTest, MissingLauncherBuildIsAnInputErrorAndWritesNothing) {
    write_file(release_ / "release.json", GOOD_RELEASE);
    auto result = publish(options(root_ / "missing.exe"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, PublishError::Kind::Input);
    EXPECT_NE(result.error().message.find("missing.exe"), std::string::npos);
    // The whole output folder is absent, not merely empty, so validation runs before the first
    // directory is made.
    EXPECT_FALSE(fs::exists(output_));
}

// Every file below a folder with its bytes, as '/' separated relative paths.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            files[entry.path().lexically_relative(folder).generic_string()] =
                read_file(entry.path());
        }
    }
    return files;
}

// A url's path with its %XX escapes decoded.
std::string decoded(std::string_view url) {
    std::string text;
    for (std::size_t i = 0; i < url.size(); ++i) {
        if (url[i] == '%' && i + 2 < url.size()) {
            // std::stoi with base 16 turns the two characters after '%' into the byte value. It
            // throws on non-hex text, which would fail the calling test.
            text += static_cast<char>(std::stoi(std::string(url.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            text += url[i];
        }
    }
    return text;
}

// Whether version.json (and launcher-version.json, if there) name files that are in the
// output folder with the digests and sizes they give.
void expect_consistent(const fs::path& output) {
    auto manifest = version_check::parse_version_manifest(read_file(output / "version.json"));
    ASSERT_TRUE(manifest) << manifest.error();
    std::vector<std::pair<std::string, std::string>> named;  // url, sha256
    for (const auto& component : manifest->platforms.at("win-x64").components) {
        named.emplace_back(component.url, component.sha256);
    }
    if (fs::exists(output / "launcher-version.json")) {
        auto launcher =
            version_check::parse_launcher_manifest(read_file(output / "launcher-version.json"));
        ASSERT_TRUE(launcher) << launcher.error();
        named.emplace_back(launcher->platforms.at("win-x64").url,
                           launcher->platforms.at("win-x64").sha256);
    }
    for (const auto& [url, sha256] : named) {
        SCOPED_TRACE(url);
        // URLs are percent-encoded, while the files on disk carry the raw names, so the URL has to
        // be decoded before it can be used as a path.
        const fs::path file = output / fs::path(decoded(url));
        ASSERT_TRUE(fs::is_regular_file(file));
        auto digest = platform::sha256_file_hex(file);
        ASSERT_TRUE(digest) << digest.error();
        EXPECT_EQ(*digest, sha256);
        // The 16 characters after the first '/' are the digest folder. For
        // "components/c9efb2f99b205d5c/jre.zip" that is c9efb2f99b205d5c, which must be the start
        // of the file's own digest.
        EXPECT_EQ(url.substr(url.find('/') + 1, 16), sha256.substr(0, 16));
    }
}

// Writes a release.json with two archive components and the given version. Tests use it to publish
// the same files under successive versions.
void write_release(const fs::path& folder, std::string_view version) {
    write_file(folder / "release.json",
               std::string(R"({"version": ")") + std::string(version) + R"(", "components": [
        {"id": "jre", "version": "21", "file": "jre.zip", "type": "archive", "destination": "jre"},
        {"id": "app", "version": "1", "file": "my app.tar.gz", "type": "archive",
         "destination": "app"}]})");
}

// Dot-separated parts that are numbers compare by value, not as text, so 10 is above 9. Missing
// parts count as zero, so "1.2" equals "1.2.0", and leading zeros are ignored.
TEST(CompareVersionsTest, NumbersByValueOtherPartsAsText) {
    struct Case {
        const char* a;
        const char* b;
        int order;
    };
    const Case cases[] = {
        {"2026.12.1", "2026.12.1", 0},
        {"2026.12.10", "2026.12.9", 1},
        {"2026.9.30", "2026.12.1", -1},
        {"1.2", "1.2.0", 0},
        {"1.2", "1.2.1", -1},
        {"01.2", "1.2", 0},
        {"1.0-rc1", "1.0-rc2", -1},
        {"1.0-rc1", "1.0", 1},
        {"99999999999999999999.1", "99999999999999999998.9", 1},
        {"2", "10", -1},
    };
    // Each case is also checked with the arguments swapped and the sign flipped, so the comparison
    // must be antisymmetric.
    for (const Case& c : cases) {
        EXPECT_EQ(compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
        EXPECT_EQ(compare_versions(c.b, c.a), -c.order) << c.b << " vs " << c.a;
    }
}

// Publishing over a served release: a version not newer needs force; files already at
// their place are kept as they are.
TEST_F(PublishTest, RepublishNeedsANewerVersionOrForce) {
    write_release(release_, "2026.12.1");
    const fs::path build = root_ / "vexa-launcher.exe";
    write_file(build, LAUNCHER_EXE);
    ASSERT_TRUE(publish(options(build)));
    const auto served = snapshot(output_);
    const fs::path jre = output_ / "components" / "c9efb2f99b205d5c" / "jre.zip";
    // The modification time is captured to show that later accepted publishes do not write jre.zip
    // again.
    const auto written_at = fs::last_write_time(jre);
#ifndef _WIN32
    // The inode is also captured on POSIX. A file replaced by rename would keep identical bytes
    // but get a new inode, so this catches a replacement as well as a rewrite.
    struct stat before {};
    ASSERT_EQ(::stat(jre.c_str(), &before), 0);
#endif

    struct Case {
        const char* version;
        bool force;
        bool published;
    };
    // A version equal to or lower than the served one is refused unless forced. A higher version
    // such as 2026.12.10, above 2026.12.1, is accepted without force.
    const Case cases[] = {
        {"2026.12.1", false, false}, {"2026.9.30", false, false}, {"2026.12.1", true, true},
        {"2026.9.30", true, true},   {"2026.12.10", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.version) + (c.force ? " forced" : ""));
        write_release(release_, c.version);
        PublishOptions forced = options(build);
        forced.force = c.force;
        auto result = publish(forced);
        if (!c.published) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().kind, PublishError::Kind::Input);
            EXPECT_NE(result.error().message.find(std::string("Version ") + c.version +
                                                  " is not newer than the served version"),
                      std::string::npos)
                << result.error().message;
            // A refusal writes nothing: the whole output tree, manifests included, matches the
            // snapshot from before.
            EXPECT_EQ(snapshot(output_), served);
            continue;
        }
        ASSERT_TRUE(result) << result.error().message;
        // Republishing the same files leaves nothing stale, because every file in the output is
        // still named by a manifest.
        EXPECT_TRUE(result->leftovers.empty());
        expect_consistent(output_);
        // The same files: not written again.
        EXPECT_EQ(fs::last_write_time(jre), written_at);
#ifndef _WIN32
        struct stat after {};
        ASSERT_EQ(::stat(jre.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
#endif
    }
}

// Files the new manifests no longer name are only reported as leftovers. They are deleted only
// when a later publish sets prune. Empty digest folders are removed as part of pruning.
TEST_F(PublishTest, NewerReleaseKeepsTheOldFilesUntilPruned) {
    write_release(release_, "1");
    const fs::path build = root_ / "vexa-launcher.exe";
    write_file(build, windows_exe("build 1"));
    ASSERT_TRUE(publish(options(build)));
    // Files of the layout before digest folders, and a temporary file of a failed copy.
    write_file(output_ / "components" / "jre.zip", "old");
    write_file(output_ / "launcher" / "vexa-launcher.exe", "old");
    write_file(output_ / "components" / "0123456789abcdef" / "x.zip.77.tmp", "");

    // New jre bytes give a new digest folder, so the first copy under c9efb2f99b205d5c becomes a
    // leftover.
    write_file(release_ / "jre.zip", zip_holding("jre 2"));
    write_release(release_, "2");
    auto second = publish(options());  // the launcher build stays as published
    ASSERT_TRUE(second) << second.error().message;
    expect_consistent(output_);
    // Leftovers are reported as '/' separated paths relative to the output folder, in sorted
    // order, because the comparison uses the whole vector.
    const std::vector<std::string> leftovers = {
        "components/0123456789abcdef/x.zip.77.tmp",
        "components/c9efb2f99b205d5c/jre.zip",
        "components/jre.zip",
        "launcher/vexa-launcher.exe",
    };
    EXPECT_EQ(second->leftovers, leftovers);
    EXPECT_TRUE(second->pruned.empty());
    // Without prune the old copy stays with its original bytes, so a launcher still holding the
    // previous manifest can finish downloading.
    EXPECT_EQ(read_file(output_ / "components" / "c9efb2f99b205d5c" / "jre.zip"), JRE_ZIP);

    write_release(release_, "3");
    PublishOptions pruning = options();
    pruning.prune = true;
    auto third = publish(pruning);
    ASSERT_TRUE(third) << third.error().message;
    // The prune reports exactly the files the previous publish listed. Nothing new became a
    // leftover, because version 3 names the same files as version 2.
    EXPECT_EQ(third->pruned, leftovers);
    EXPECT_TRUE(third->leftovers.empty());
    expect_consistent(output_);
    // What the manifests name is all that is left, and no empty digest folder.
    std::vector<std::string> left;
    // Structured bindings over the std::map give names already sorted, so only the expected list
    // needs sorting.
    for (const auto& [name, bytes] : snapshot(output_)) {
        left.push_back(name);
    }
    const std::string launcher_sha = *platform::sha256_file_hex(build);
    const std::vector<std::string> named = {
        "components/1e907ec12aab5c45/my app.tar.gz",
        "components/" + platform::sha256_file_hex(release_ / "jre.zip")->substr(0, 16) + "/jre.zip",
        "launcher-version.json",
        "launcher/" + launcher_sha.substr(0, 16) + "/vexa-launcher.exe",
        "version.json",
    };
    std::vector<std::string> expected = named;
    std::ranges::sort(expected);
    EXPECT_EQ(left, expected);
    // Both digest folders lost their only file to the prune and must be gone too, not left empty.
    EXPECT_FALSE(fs::exists(output_ / "components" / "c9efb2f99b205d5c"));
    EXPECT_FALSE(fs::exists(output_ / "components" / "0123456789abcdef"));
}

// Publishing into the release folder itself would mix served files with the source. Three
// spellings of that folder are tried: plain, with a trailing ".", and reached through "out/..".
TEST_F(PublishTest, OutputFolderThatIsTheReleaseFolderIsRefused) {
    write_release(release_, "1");
    for (const fs::path& output : {release_, release_ / ".", root_ / "out" / ".." / "release"}) {
        SCOPED_TRACE(output.string());
        PublishOptions same = options();
        same.output_dir = output;
        auto result = publish(same);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, PublishError::Kind::Input);
        EXPECT_NE(result.error().message.find("is the release folder"), std::string::npos)
            << result.error().message;
        // Neither the manifest nor a components folder appeared in the release folder, so the
        // check happens before writing.
        EXPECT_FALSE(fs::exists(release_ / "version.json"));
        EXPECT_FALSE(fs::exists(release_ / "components"));
    }
}

#ifndef _WIN32
// A write limit (a full disk, as the process sees it) hit half-way through a republish:
// the publish runs in a child process whose file size limit stops the larger component;
// the served release stays byte for byte as it was and consistent.
TEST_F(PublishTest, FailureHalfWayKeepsThePreviousReleaseServed) {
    // First a complete release is served, including a launcher, and its bytes are recorded for
    // comparison after the failed run.
    write_release(release_, "1");
    const fs::path build = root_ / "vexa-launcher.exe";
    write_file(build, windows_exe("build 1"));
    ASSERT_TRUE(publish(options(build)));
    const auto served = snapshot(output_);

    // The first component, small, fits; the second, 20,000 bytes, does not.
    write_file(release_ / "jre.zip", zip_holding("jre 2"));
    // 20,000 bytes of text go into the app archive so the copy crosses the 10,000-byte limit given
    // below, while the new jre.zip stays under it.
    write_file(release_ / "my app.tar.gz", targz_holding(std::string(20'000, 'x')));
    write_file(build, windows_exe("build 2"));
    write_release(release_, "2");

    // The publish runs in a child process with a file size limit, so the parent process keeps
    // writing without the limit. The lambda returns the error message on failure and nothing on
    // success.
    const auto run = test::run_with_write_limit(10'000, [&]() -> std::optional<std::string> {
        const auto result = publish(options(build));
        return result ? std::nullopt : std::optional(result.error().message);
    });
    const std::string& error = run.error;
    EXPECT_EQ(run.exit_code, 1);
    // "File too large" is the system's message for a write past the file size limit. The publish
    // adds that the previous release is still served.
    EXPECT_NE(error.find("File too large"), std::string::npos) << error;
    EXPECT_NE(error.find("the previous release is still served unchanged"), std::string::npos)
        << error;
    // The whole error must be on one line.
    EXPECT_EQ(error.find('\n'), std::string::npos);

    // Everything served before is still there as it was; the new small component may
    // wait at its own name, and no temporary file is left behind.
    auto after = snapshot(output_);
    // Every file served before must still be present with the same bytes. Each match is erased
    // from the new snapshot so only new files remain afterwards.
    for (const auto& [name, bytes] : served) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(after.contains(name));
        EXPECT_EQ(after.at(name), bytes);
        after.erase(name);
    }
    // The one allowed new file is the small jre copy, already complete under its digest folder,
    // which no manifest names yet. No ".tmp" file may remain.
    for (const auto& [name, bytes] : after) {
        EXPECT_EQ(name, "components/" +
                            platform::sha256_file_hex(release_ / "jre.zip")->substr(0, 16) +
                            "/jre.zip");
    }
    expect_consistent(output_);
}
#endif

// Releases that must be refused before anything is written, with a message naming the
// cause.
struct RefusedCase {
    // Used as the parameterized test's name suffix, so it must hold only letters, digits and
    // underscores.
    const char* name;
    // Without a value, the test writes no release.json, to exercise an unreadable description.
    std::optional<std::string> release_json;  // nullopt: no release.json at all
    const char* message_part;
};

// Inherits the PublishTest folders, so each case runs against the same seeded release files.
class RefusedReleaseTest : public PublishTest, public testing::WithParamInterface<RefusedCase> {};

// Wraps component fields into a release with version "1" and a one-element components array.
std::string one_component(std::string_view fields) {
    return std::string(R"({"version": "1", "components": [{)") + std::string(fields) + "}]}";
}

// Builds a valid jre component with only the destination varied, so each case fails on the
// destination check alone.
std::string with_destination(std::string_view destination) {
    return one_component(
        std::string(R"("id": "jre", "version": "2", "file": "jre.zip", "type": "archive", )") +
        R"("destination": ")" + std::string(destination) + "\"");
}

// Every case must fail as an input error with a one-line message that names the cause, does not
// leak the JSON library's exception text, and leaves the output folder uncreated.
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
    EXPECT_EQ(result.error().message.find("json.exception"), std::string::npos)
        << result.error().message;
    EXPECT_FALSE(fs::exists(output_));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedReleaseTest,
    testing::Values(
        RefusedCase{"NoDescription", std::nullopt, "Cannot read release description"},
        RefusedCase{"NotJson", "{\"version\": ", "Invalid release description"},
        RefusedCase{"BrokenJson", "{\"version\": \"1\",\n  \"components\": [}",
                    "release.json: not valid JSON at line 2, column 18: unexpected '}'"},
        RefusedCase{"Latin1FileName",
                    one_component("\"id\": \"jre\", \"version\": \"2\", \"file\": \"jr\xE9.zip\", "
                                  "\"type\": \"archive\", \"destination\": \"jre\""),
                    "component \"jre\" (components[0], file \"jr\xEF\xBF\xBD.zip\"): \"file\" is "
                    "not valid UTF-8 at line 1, column 74 (byte 0xE9); names must be UTF-8"},
        RefusedCase{"Latin1OutsideAnyComponent", "{\"version\": \"1\xE9\",\n\"components\": [",
                    "not valid UTF-8 at line 1, column 15 (byte 0xE9); names must be UTF-8"},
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
                    "component \"jre\" (components[0], file \"jre.zip\"): missing \"type\""},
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
                    "component \"jre\" (components[1], file \"jre.zip\"): duplicate id"},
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
    // "Temp" and "state.json" are refused only as the first segment, and in any letter case, as
    // "TEMP/x" and "STATE.JSON" show. Deeper or longer names such as "app/temp" and "temp2" are
    // accepted.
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

// A dry run checks what a publish checks, writes nothing, and says what the publish then
// writes: into a missing output folder, and over a served release (with prune).
TEST_F(PublishTest, DryRunWritesNothingAndDescribesThePublish) {
    write_release(release_, "1");
    const fs::path build = root_ / "vexa-launcher.exe";
    write_file(build, windows_exe("build 1"));
    struct Step {
        const char* version;
        const char* jre;
        bool prune;
    };
    std::string first_jre_url;  // left over after the second step, so pruned
    for (const Step& step : {Step{"1", "abc", false}, Step{"2", "new jre", true}}) {
        SCOPED_TRACE(step.version);
        write_release(release_, step.version);
        write_file(release_ / "jre.zip", zip_holding(step.jre));
        PublishOptions dry = options(build);
        dry.prune = step.prune;
        dry.dry_run = true;
        // Whether the output folder existed is recorded, so the test can check that a dry run
        // neither creates it nor changes its contents.
        const bool served = fs::exists(output_);
        const auto before = served ? snapshot(output_) : std::map<std::string, std::string>();
        auto planned = publish(dry);
        ASSERT_TRUE(planned) << planned.error().message;
        EXPECT_TRUE(planned->dry_run);
        EXPECT_EQ(fs::exists(output_), served);
        if (served) {
            EXPECT_EQ(snapshot(output_), before);
        }
        // A version not newer than the served one is refused in a dry run as well.
        if (served) {
            // Rewriting release.json to version "1" while "1" is served checks that the version
            // rule applies to dry runs. The step's own version is written back before the real
            // publish.
            PublishOptions again = dry;
            write_release(release_, "1");
            auto refused = publish(again);
            ASSERT_FALSE(refused);
            EXPECT_NE(refused.error().message.find("not newer"), std::string::npos);
            write_release(release_, step.version);
        }

        PublishOptions real = dry;
        real.dry_run = false;
        auto published = publish(real);
        ASSERT_TRUE(published) << published.error().message;
        EXPECT_FALSE(published->dry_run);
        EXPECT_EQ(planned->version, published->version);
        EXPECT_EQ(planned->replaced_version, published->replaced_version);
        ASSERT_EQ(planned->components.size(), published->components.size());
        for (std::size_t i = 0; i < planned->components.size(); ++i) {
            const PublishedFile& a = planned->components[i];
            const PublishedFile& b = published->components[i];
            // std::tie compares every listed field at once. The path must be identical, so a dry
            // run computes the same destination path it will later write.
            EXPECT_EQ(std::tie(a.id, a.version, a.url, a.sha256, a.size, a.path),
                      std::tie(b.id, b.version, b.url, b.sha256, b.size, b.path));
            EXPECT_TRUE(fs::is_regular_file(b.path));
        }
        ASSERT_TRUE(planned->launcher && published->launcher);
        EXPECT_EQ(planned->launcher->path, published->launcher->path);
        EXPECT_EQ(planned->launcher_manifest, published->launcher_manifest);
        EXPECT_EQ(planned->version_manifest, published->version_manifest);
        EXPECT_EQ(planned->leftovers, published->leftovers);
        EXPECT_EQ(planned->pruned, published->pruned);
        if (!step.prune) {
            // The first jre's URL is kept; the second step's new jre bytes make that file a
            // leftover, and prune removes it.
            first_jre_url = published->components.at(0).url;
        } else {
            EXPECT_EQ(published->pruned, std::vector<std::string>{first_jre_url});
        }
    }
}

// An output path that cannot become a folder fails a dry run as it fails a publish.
TEST_F(PublishTest, DryRunRefusesAnOutputThatIsAFile) {
    write_file(release_ / "release.json", GOOD_RELEASE);
    write_file(output_, "not a folder");
    PublishOptions dry = options();
    dry.dry_run = true;
    auto result = publish(dry);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, PublishError::Kind::Output);
    EXPECT_NE(result.error().message.find("is not a folder"), std::string::npos)
        << result.error().message;
    EXPECT_EQ(read_file(output_), "not a folder");
}

// A served version.json that is not JSON is described by line and column.
TEST_F(PublishTest, UnreadableServedManifestIsDescribedInOwnWords) {
    write_file(release_ / "release.json", GOOD_RELEASE);
    write_file(output_ / "version.json", "{\"version\": \"1\",\n  \"platforms\": ");
    auto result = publish(options());
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().message.find("version.json: not valid JSON at line 2, column 16: "
                                          "unexpected end of input"),
              std::string::npos)
        << result.error().message;
    EXPECT_EQ(result.error().message.find("json.exception"), std::string::npos);
}

// Progress is reported for files of at least the threshold, hashed, copied and checked,
// from 0 to the whole size; smaller files report nothing.
TEST_F(PublishTest, ProgressIsReportedForFilesAboveTheThreshold) {
    write_file(release_ / "release.json", GOOD_RELEASE);
    struct Case {
        std::uint64_t threshold;
        std::vector<std::string> files;  // reported, each for every step
    };
    const Case cases[] = {
        {100, {"my app.tar.gz"}},
        {1, {"jre.zip", "my app.tar.gz"}},  // not the empty electron-backend.jar
        {DEFAULT_PROGRESS_THRESHOLD, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.threshold);
        fs::remove_all(output_);
        // Keyed by step and file name, each entry collects the done values in the order they were
        // reported.
        std::map<std::pair<int, std::string>, std::vector<std::uint64_t>> seen;
        PublishOptions reported = options();
        reported.progress_threshold = c.threshold;
        reported.progress = [&](const Progress& progress) {
            // The total is looked up directly under release_ by file name. This works because the
            // one file in lib/ is empty and so is never reported.
            EXPECT_EQ(progress.total, fs::file_size(release_ / progress.file.filename()));
            seen[{static_cast<int>(progress.step), platform::path_text(progress.file.filename())}]
                .push_back(progress.done);
        };
        ASSERT_TRUE(publish(reported));
        std::map<std::pair<int, std::string>, std::vector<std::uint64_t>> expected;
        for (const std::string& file : c.files) {
            const std::uint64_t size = fs::file_size(release_ / file);
            expected[{static_cast<int>(Progress::Step::Hashing), file}] = {0, size};
            expected[{static_cast<int>(Progress::Step::Copying), file}] = {0, size};
            // The copy before its rename, then every file once more after the manifests.
            expected[{static_cast<int>(Progress::Step::Checking), file}] = {0, size, 0, size};
        }
        EXPECT_EQ(seen, expected);
    }
}

#ifndef _WIN32
// A file in the output folder whose name is not UTF-8 is listed readably and pruned.
TEST_F(PublishTest, LeftoverWithANameOutsideUtf8IsListedAndPruned) {
    write_file(release_ / "release.json", GOOD_RELEASE);
    const fs::path stray = output_ / "components" / "old" / "jr\xE9.zip";
    write_file(stray, "old");
    auto listed = publish(options());
    ASSERT_TRUE(listed) << listed.error().message;
    EXPECT_EQ(listed->leftovers, std::vector<std::string>{"components/old/jr\xEF\xBF\xBD.zip"});
    PublishOptions prune = options();
    prune.prune = true;
    // force is needed because the second publish uses the same version as the first.
    prune.force = true;
    auto pruned = publish(prune);
    ASSERT_TRUE(pruned) << pruned.error().message;
    EXPECT_EQ(pruned->pruned, std::vector<std::string>{"components/old/jr\xEF\xBF\xBD.zip"});
    EXPECT_FALSE(fs::exists(stray));
}
#endif

// Backslashes become '/', and a space, '#', '?' and '%' are percent-encoded. Each byte of a
// non-ASCII UTF-8 character is escaped on its own. The file extension is left intact.
TEST(RelativeUrlTest, EncodesWhatAUrlPathCannotHoldAndKeepsTheExtension) {
    EXPECT_EQ(relative_url("components", "jre.zip"), "components/jre.zip");
    EXPECT_EQ(relative_url("components", "sub\\ZELVORANT VEXA.tar.gz"),
              "components/sub/ZELVORANT%20VEXA.tar.gz");
    EXPECT_EQ(relative_url("launcher", "a#b?c%.exe"), "launcher/a%23b%3Fc%25.exe");
    EXPECT_EQ(relative_url("components", "\xC3\xA9.jar"), "components/%C3%A9.jar");
}

}  // namespace
}  // namespace vexa::publish

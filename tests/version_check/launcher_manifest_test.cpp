/*
 * Tests two things: parse_launcher_manifest, and check_launcher_update, which decides from file
 * digests whether the launcher needs an update. The parsing tests start from one full MANIFEST
 * text. A correct copy must read into an equal LauncherVersionManifest. Each reject case makes one
 * text substitution in it and pins the exact error message, with its location. The update tests
 * write a file, a folder or nothing at a path with non-ASCII characters. They then compare the
 * "win-x64" digest against that path, and last against the running test binary itself.
 */
#include "version_check/launcher_manifest.h"

#include <algorithm>
#include <cctype>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/known_folders.h"
#include "platform/sha256.h"

namespace vexa::version_check {
namespace {

namespace fs = std::filesystem;

// The SHA-256 of the three bytes "abc", the standard test vector. The tests write exactly "abc" to
// the executable so that its digest equals this.
const std::string SHA_ABC = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

std::string upper(std::string text) {
    // Goes through unsigned char because std::toupper is undefined for negative char values other
    // than EOF.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// ---- reading -------------------------------------------------------------------------

const std::string MANIFEST = R"({
  "version": "1.0.5",
  "notes": "ignored",
  "platforms": {
    "win-x64": {"url": "launcher/setup.exe", "sha256": ")" +
                             SHA_ABC +
                             R"(", "size": 4096, "signature": "ignored"},
    "linux-x64": {"url": "https://cdn.example/l", "sha256": "00", "size": 0}
  }
})";

// Comparing whole structs shows that "notes" and "signature" are dropped. It also shows that the
// linux entry's absolute url and its two-digit digest "00" are kept as given.
TEST(ParseLauncherManifest, ReadsEveryMemberAndIgnoresUnknownKeys) {
    const auto manifest = parse_launcher_manifest(MANIFEST);
    ASSERT_TRUE(manifest.has_value()) << manifest.error();
    LauncherVersionManifest expected;
    expected.version = "1.0.5";
    expected.platforms["win-x64"] = {"launcher/setup.exe", SHA_ABC, 4096};
    expected.platforms["linux-x64"] = {"https://cdn.example/l", "00", 0};
    EXPECT_EQ(*manifest, expected);
}

// from is replaced once, at its first occurrence in MANIFEST, by to. error is the exact message
// expected.
struct RejectCase {
    const char* name;
    std::string from;
    std::string to;
    std::string error;
};

class RejectLauncherManifest : public ::testing::TestWithParam<RejectCase> {};

TEST_P(RejectLauncherManifest, WholeDocumentWithWhatAndWhere) {
    const auto& c = GetParam();
    std::string text = MANIFEST;
    const auto at = text.find(c.from);
    // Stops a case whose from text is not in MANIFEST, which would otherwise test an unchanged,
    // valid document.
    ASSERT_NE(at, std::string::npos) << c.from;
    text.replace(at, c.from.size(), c.to);
    const auto manifest = parse_launcher_manifest(text);
    ASSERT_FALSE(manifest.has_value());
    EXPECT_EQ(manifest.error(), c.error);
}

// Some cases: "4e3" equals 4000 but is refused as a non-integer, shown as 4000.0. The linux-x64
// entry is validated too. A repeated key is refused rather than one value winning. Removing the
// version together with its comma keeps the JSON valid, so only the missing key is reported.
INSTANTIATE_TEST_SUITE_P(
    Cases, RejectLauncherManifest,
    ::testing::Values(RejectCase{"MissingSize", R"("size": 4096, )", "",
                                 "missing key \"size\" at /platforms/win-x64"},
                      RejectCase{"MissingVersion", R"("version": "1.0.5",)", "",
                                 "missing key \"version\" at the top level"},
                      RejectCase{"VersionNull", R"("version": "1.0.5")", R"("version": null)",
                                 "expected a string at /version, found null"},
                      RejectCase{"SizeExponent", R"("size": 4096)", R"("size": 4e3)",
                                 "expected an integer from 0 to 18446744073709551615 at "
                                 "/platforms/win-x64/size, found 4000.0"},
                      RejectCase{"UrlNotText", R"("url": "launcher/setup.exe")", R"("url": {})",
                                 "expected a string at /platforms/win-x64/url, found object"},
                      RejectCase{"FaultUnderOtherPlatform", R"("sha256": "00")", R"("sha256": 0)",
                                 "expected a string at /platforms/linux-x64/sha256, found 0"},
                      RejectCase{"DuplicateKey", R"("notes": "ignored")",
                                 R"("notes": 1, "notes": 2)",
                                 "duplicate key \"notes\" at the top level"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the digest check ----------------------------------------------------------------

enum class Executable { Abc, Missing, Folder };

struct CheckCase {
    const char* name;
    // Each entry becomes a platform in the manifest with that digest, url "launcher/setup.exe" and
    // size 77. update says whether an update is expected.
    std::map<std::string, std::string> digests;  // platform key -> "sha256"
    Executable executable;
    bool update;
};

class CheckLauncherUpdate : public ::testing::TestWithParam<CheckCase> {
  protected:
    void SetUp() override {
        // The non-ASCII characters and the space in the folder name exercise path handling beyond
        // plain ASCII.
        folder_ = fs::temp_directory_path() / fs::path(u8"vexa-launcher-check-\u00f6 \u6d4b");
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Parameterised test names contain '/', as in "ComparesTheRunningFileDigest/SameDigest".
        // The '/' is replaced so the name stays one path component, appended without a separator
        // to give each case its own folder.
        std::replace(name.begin(), name.end(), '/', '-');
        folder_ += name;
        // Clears anything a previously aborted run left behind before the folder is recreated.
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }
    fs::path folder_;
};

TEST_P(CheckLauncherUpdate, ComparesTheRunningFileDigest) {
    const auto& c = GetParam();
    const fs::path executable = folder_ / "ZELVORANT VEXA Client.exe";
    // Abc writes the three bytes whose digest is SHA_ABC. Folder puts a directory at the
    // executable's path. Missing creates nothing.
    if (c.executable == Executable::Abc) {
        std::ofstream(executable, std::ios::binary) << "abc";
    } else if (c.executable == Executable::Folder) {
        fs::create_directories(executable);
    }
    LauncherVersionManifest manifest;
    manifest.version = "1.0.5";
    for (const auto& [key, digest] : c.digests) {
        manifest.platforms[key] = {"launcher/setup.exe", digest, 77};
    }
    const auto update = check_launcher_update(manifest, executable);
    if (c.update) {
        ASSERT_TRUE(update.has_value());
        // The update carries the win-x64 entry unchanged: for UpperCaseDigest that is the
        // uppercase digest text.
        EXPECT_EQ(*update, (LauncherUpdate{"launcher/setup.exe", c.digests.at("win-x64"), 77}));
    } else {
        EXPECT_FALSE(update.has_value());
    }
}

// The cases pin the comparison. It is exact text, so an uppercase or 63-character digest means an
// update. Only the "win-x64" entry is consulted: without it there is never an update, even with no
// file. A missing or unreadable file, such as a folder, means an update.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckLauncherUpdate,
    ::testing::Values(
        CheckCase{"SameDigest", {{"win-x64", SHA_ABC}}, Executable::Abc, false},
        CheckCase{"OtherDigest", {{"win-x64", std::string(64, '0')}}, Executable::Abc, true},
        CheckCase{"UpperCaseDigest", {{"win-x64", upper(SHA_ABC)}}, Executable::Abc, true},
        CheckCase{"ShortenedDigest", {{"win-x64", SHA_ABC.substr(0, 63)}}, Executable::Abc, true},
        CheckCase{
            "OnlyOtherPlatform", {{"win-arm64", std::string(64, '0')}}, Executable::Abc, false},
        CheckCase{"NoEntryAndNoFile", {}, Executable::Missing, false},
        CheckCase{"FileMissing", {{"win-x64", SHA_ABC}}, Executable::Missing, true},
        CheckCase{"FolderInPlaceOfFile", {{"win-x64", SHA_ABC}}, Executable::Folder, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The overload without a path hashes the running program. Its own digest must give no update, and
// the same digest in uppercase must give one.
TEST(CheckLauncherUpdateRunning, UsesThisProgramsOwnDigest) {
    const auto executable = platform::current_exe_path();
    ASSERT_TRUE(executable.has_value()) << executable.error();
    const auto digest = platform::sha256_file_hex(*executable);
    ASSERT_TRUE(digest.has_value()) << digest.error();

    LauncherVersionManifest manifest;
    manifest.version = "0.0.1";  // never consulted
    manifest.platforms["win-x64"] = {"launcher/setup.exe", *digest, 1};
    EXPECT_FALSE(check_launcher_update(manifest).has_value());

    manifest.platforms["win-x64"].sha256 = upper(*digest);
    EXPECT_TRUE(check_launcher_update(manifest).has_value());
}

}  // namespace
}  // namespace vexa::version_check

/*
 * Tests four steps of update checking. Version.json text is read into a VersionManifest, the
 * win-x64 component list is chosen, and the components needing an update are found against the
 * recorded local state. The display-name and total-size helpers are tested last. MANIFEST is one
 * valid document, and each rejection case edits one piece of it by find-and-replace. The parser
 * must then reject the whole document with a message naming the fault and a slash-separated
 * location. Platform choice is checked through the warnings it logs, captured by a sink added to
 * the version-check logger for each test.
 */
#include "version_check/component_manifest.h"

#include <limits>
#include <sstream>

#include <gtest/gtest.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ostream_sink.h>

#include "base/logging.h"

namespace vexa::version_check {
namespace {

// Relative component urls are joined to this base with '/', so "app/app.zip" becomes BASE +
// "/app/app.zip", while full urls are kept as they are.
const std::string BASE = "https://localhost/software/updates/zelvorant/vexa-client-electron";
// 64 characters, the length of a SHA-256 digest written in hex.
const std::string SHA_A = std::string(64, 'a');
const std::string SHA_B = std::string(64, 'b');
// The largest size the parser accepts; the app component in MANIFEST uses it to test the top of
// the range.
constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();

// ---- reading -------------------------------------------------------------------------

const std::string MANIFEST = R"({
  "version": "2.4.0",
  "releaseDate": "2026-12-01",
  "releaseNotes": null,
  "future": {"anything": [1, 2]},
  "platforms": {
    "win-arm64": {"components": []},
    "win-x64": {
      "components": [
        {"id": "app", "version": "2.4.0", "url": "app/app-2.4.0.zip", "sha256": ")" +
                             SHA_A + R"(",
         "size": 18446744073709551615, "type": "archive", "destination": "app", "extra": 1},
        {"id": "backend", "version": "7", "url": "https://cdn.example/b.jar", "sha256": ")" +
                             SHA_B + R"(",
         "size": 0, "type": "file", "destination": "java/electron-backend.jar"}
      ]
    }
  }
})";

// Unknown keys at any level ("future", "extra") are skipped, and a null releaseNotes is accepted.
// Expected components are written in ComponentManifest order: id, version, url, sha256, size,
// type, destination.
TEST(ParseVersionManifest, ReadsEveryMemberAndIgnoresUnknownKeys) {
    const auto manifest = parse_version_manifest(MANIFEST);
    ASSERT_TRUE(manifest.has_value()) << manifest.error();
    VersionManifest expected;
    expected.version = "2.4.0";
    expected.release_date = "2026-12-01";
    // A platform with an empty components list still gets its own entry.
    expected.platforms["win-arm64"] = {};
    expected.platforms["win-x64"].components = {
        {"app", "2.4.0", "app/app-2.4.0.zip", SHA_A, MAX, "archive", "app"},
        {"backend", "7", "https://cdn.example/b.jar", SHA_B, 0, "file",
         "java/electron-backend.jar"}};
    EXPECT_EQ(*manifest, expected);
}

struct RejectCase {
    const char* name;
    std::string from;  // a piece of MANIFEST ...
    std::string to;    // ... replaced by this
    std::string error;
    // When false, the error only has to contain the text. This is used for syntax errors, where
    // only the words "parse error" are checked.
    bool exact = true;
};

class RejectVersionManifest : public ::testing::TestWithParam<RejectCase> {};

TEST_P(RejectVersionManifest, WholeDocumentWithWhatAndWhere) {
    const auto& c = GetParam();
    std::string text = MANIFEST;
    // Only the first occurrence of from is replaced. For MissingVersion, the top-level "version"
    // comes before the app component's identical piece, so the top-level key is removed.
    const auto at = text.find(c.from);
    ASSERT_NE(at, std::string::npos) << c.from;
    text.replace(at, c.from.size(), c.to);
    const auto manifest = parse_version_manifest(text);
    ASSERT_FALSE(manifest.has_value());
    if (c.exact) {
        EXPECT_EQ(manifest.error(), c.error);
    } else {
        EXPECT_NE(manifest.error().find(c.error), std::string::npos) << manifest.error();
    }
}

// The range message gives the uint64 bounds, then the location and what was found. A number shows
// as written (1.5, -1), or as a double when beyond 64 bits (1.8446744073709552e+19), and a quoted
// value shows only its type, "string".
const std::string SIZE_RANGE = "expected an integer from 0 to 18446744073709551615 at ";

// A fault under a platform that is never selected (win-arm64) still rejects the document.
// Duplicate keys are errors instead of last-one-wins, both inside a component and among platform
// names.
INSTANTIATE_TEST_SUITE_P(
    Cases, RejectVersionManifest,
    ::testing::Values(
        RejectCase{"MissingSha256", R"("sha256": ")" + SHA_B + "\",", "",
                   "missing key \"sha256\" at /platforms/win-x64/components/1"},
        RejectCase{"MissingVersion", R"("version": "2.4.0",)", "",
                   "missing key \"version\" at the top level"},
        RejectCase{"MissingPlatforms", R"("platforms")", R"("platformz")",
                   "missing key \"platforms\" at the top level"},
        RejectCase{"MissingComponents", R"("win-arm64": {"components": []})", R"("win-arm64": {})",
                   "missing key \"components\" at /platforms/win-arm64"},
        RejectCase{"SizeFraction", R"("size": 0,)", R"("size": 1.5,)",
                   SIZE_RANGE + "/platforms/win-x64/components/1/size, found 1.5"},
        RejectCase{"SizeQuoted", R"("size": 0,)", R"("size": "0",)",
                   SIZE_RANGE + "/platforms/win-x64/components/1/size, found string"},
        RejectCase{"SizeNegative", R"("size": 0,)", R"("size": -1,)",
                   SIZE_RANGE + "/platforms/win-x64/components/1/size, found -1"},
        RejectCase{
            "SizeBeyond64Bits", "18446744073709551615", "18446744073709551616",
            SIZE_RANGE + "/platforms/win-x64/components/0/size, found 1.8446744073709552e+19"},
        RejectCase{"TypeNotText", R"("type": "file")", R"("type": 1)",
                   "expected a string at /platforms/win-x64/components/1/type, found 1"},
        RejectCase{"IdNull", R"("id": "app")", R"("id": null)",
                   "expected a string at /platforms/win-x64/components/0/id, found null"},
        RejectCase{"ReleaseNotesNotText", R"("releaseNotes": null)", R"("releaseNotes": [])",
                   "expected a string or null at /releaseNotes, found array"},
        RejectCase{"ComponentsNotArray", R"("win-arm64": {"components": []})",
                   R"("win-arm64": {"components": {}})",
                   "expected an array at /platforms/win-arm64/components, found object"},
        RejectCase{"FaultUnderOtherPlatform", R"("win-arm64": {"components": []})",
                   R"("win-arm64": {"components": [{"id": "x"}]})",
                   "missing key \"version\" at /platforms/win-arm64/components/0"},
        RejectCase{"DuplicateKeyInComponent", R"("id": "app")", R"("id": "app", "id": "app")",
                   "duplicate key \"id\" at /platforms/win-x64/components/0"},
        RejectCase{"DuplicatePlatform", R"("win-arm64")", R"("win-x64")",
                   "duplicate key \"win-x64\" at /platforms"},
        RejectCase{"TrailingData", "\n}", "\n}\n}", "parse error", false},
        RejectCase{"NotJson", "\"platforms\":", "\"platforms\"", "parse error", false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- platform choice -----------------------------------------------------------------

class CapturedWarnings : public ::testing::Test {
  protected:
    // Adds a sink on the shared version-check logger that writes "level name: message" lines into
    // lines_.
    void SetUp() override {
        logger_ = base::logger(base::TARGET_VERSION_CHECK);
        sink_ = std::make_shared<spdlog::sinks::ostream_sink_mt>(lines_);
        sink_->set_formatter(std::make_unique<spdlog::pattern_formatter>(
            "%l %n: %v", spdlog::pattern_time_type::utc, "\n"));
        logger_->sinks().push_back(sink_);
    }
    // Pops the last sink, which is this fixture's as long as the test adds none. Without it the
    // logger would keep writing into lines_ after the fixture is destroyed.
    void TearDown() override { logger_->sinks().pop_back(); }

    std::shared_ptr<spdlog::logger> logger_;
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
    std::ostringstream lines_;
};

// An existing win-x64 entry gives its components in manifest order and logs nothing.
TEST_F(CapturedWarnings, SelectsWinX64Only) {
    const auto manifest = parse_version_manifest(MANIFEST);
    ASSERT_TRUE(manifest.has_value()) << manifest.error();
    const auto components = select_platform(*manifest);
    ASSERT_EQ(components.size(), 2U);
    EXPECT_EQ(components[0].id, "app");
    EXPECT_EQ(components[1].id, "backend");
    EXPECT_EQ(lines_.str(), "");
}

// Platform keys are compared exactly, so "WIN-X64" does not count as win-x64. Without a match the
// result is empty and one warning is logged.
TEST_F(CapturedWarnings, MissingPlatformWarnsAndGivesNothing) {
    VersionManifest manifest;
    manifest.platforms["win-arm64"].components = {
        {"app", "1", "a.zip", SHA_A, 1, "archive", "app"}};
    manifest.platforms["WIN-X64"].components = manifest.platforms["win-arm64"].components;
    EXPECT_TRUE(select_platform(manifest).empty());
    EXPECT_EQ(lines_.str(),
              "warning vexa_launcher::version_check: Platform win-x64 not found in version.json\n");
}

// ---- the update decision -------------------------------------------------------------

ComponentManifest component(std::string id, std::string sha256, std::string version = "1") {
    // Url and destination are derived from the id; size is 10 and type "archive".
    return ComponentManifest{id, version, id + ".zip", sha256, 10, "archive", id};
}

struct PlanCase {
    const char* name;
    std::vector<ComponentManifest> components;
    // Maps an id to its recorded state, written here as {version, digest}.
    std::unordered_map<std::string, config::ComponentState> installed;
    std::vector<std::string> planned;  // ids, in order
};

class PlanUpdates : public ::testing::TestWithParam<PlanCase> {};

// A component is planned when no state is recorded for its id, or when the recorded digest differs
// byte for byte. Versions are ignored, and there is no case folding or trimming. With two "jre"
// entries, only the one with SHA_B differs from the recorded SHA_A, so one update results.
TEST_P(PlanUpdates, ByIdAndExactDigest) {
    const auto& c = GetParam();
    config::LocalState state;
    state.components = c.installed;
    std::vector<std::string> planned;
    for (const auto& update : plan_updates(c.components, state, BASE)) {
        planned.push_back(update.id);
    }
    EXPECT_EQ(planned, c.planned);
}

const std::string SHA_A_UPPER = std::string(64, 'A');

INSTANTIATE_TEST_SUITE_P(
    Cases, PlanUpdates,
    ::testing::Values(
        PlanCase{"NoEntry", {component("jre", SHA_A)}, {}, {"jre"}},
        PlanCase{
            "SameDigestOtherVersion", {component("jre", SHA_A, "2")}, {{"jre", {"1", SHA_A}}}, {}},
        PlanCase{"OtherDigest", {component("jre", SHA_B)}, {{"jre", {"1", SHA_A}}}, {"jre"}},
        PlanCase{
            "UpperCaseDigest", {component("jre", SHA_A_UPPER)}, {{"jre", {"1", SHA_A}}}, {"jre"}},
        PlanCase{
            "DigestWithBlank", {component("jre", SHA_A + " ")}, {{"jre", {"1", SHA_A}}}, {"jre"}},
        PlanCase{"IdComparedExactly", {component("JRE", SHA_A)}, {{"jre", {"1", SHA_A}}}, {"JRE"}},
        PlanCase{"ManifestOrderKept",
                 {component("app", SHA_A), component("jre", SHA_A), component("backend", SHA_B)},
                 {{"jre", {"1", SHA_A}}},
                 {"app", "backend"}},
        PlanCase{"SameIdTwice",
                 {component("jre", SHA_A), component("jre", SHA_B)},
                 {{"jre", {"1", SHA_A}}},
                 {"jre"}},
        PlanCase{"EmptyList", {}, {{"jre", {"1", SHA_A}}}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// ComponentUpdate lists type and destination before size, then resolved_url, unlike the
// ComponentManifest order. Keep that in mind when writing these initialisers.
TEST(PlanUpdates, CopiesTheComponentAndResolvesItsUrl) {
    const std::vector<ComponentManifest> components = {
        {"app", "2.4.0", "app/app.zip", SHA_A, 123, "archive", "app"},
        {"backend", "7", "https://cdn.example/b.jar", SHA_B, 5, "file", "java/b.jar"}};
    const auto updates = plan_updates(components, config::LocalState{}, BASE);
    ASSERT_EQ(updates.size(), 2U);
    EXPECT_EQ(updates[0], (ComponentUpdate{"app", "2.4.0", "app/app.zip", SHA_A, "archive", "app",
                                           123, BASE + "/app/app.zip"}));
    EXPECT_EQ(updates[1].resolved_url, "https://cdn.example/b.jar");
}

// ---- names and sizes -----------------------------------------------------------------

struct NameCase {
    std::string id;
    std::string name;
};

class DisplayName : public ::testing::TestWithParam<NameCase> {};

// Only the exact lower-case ids get a name. Anything else, including "App", "jre " and the empty
// id, is returned unchanged.
TEST_P(DisplayName, KnownIdsElseTheId) {
    EXPECT_EQ(display_name(GetParam().id), GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(Cases, DisplayName,
                         ::testing::Values(NameCase{"jre", "Java Runtime"},
                                           NameCase{"backend", "Backend"},
                                           NameCase{"app", "Application"}, NameCase{"App", "App"},
                                           NameCase{"jre ", "jre "}, NameCase{"fonts", "fonts"},
                                           NameCase{"", ""}));

struct SumCase {
    std::vector<std::uint64_t> sizes;
    std::uint64_t total;
};

class TotalSize : public ::testing::TestWithParam<SumCase> {};

// total_size caps the sum at the uint64 maximum. MAX/2+1 twice is 2^64, which would wrap to 0, and
// a later 0 must not lower the capped total.
TEST_P(TotalSize, SaturatesInsteadOfWrapping) {
    std::vector<ComponentUpdate> updates;
    for (const auto size : GetParam().sizes) {
        // Only size matters here; the other fields keep their defaults.
        ComponentUpdate update;
        update.size = size;
        updates.push_back(update);
    }
    EXPECT_EQ(total_size(updates), GetParam().total);
}

INSTANTIATE_TEST_SUITE_P(Cases, TotalSize,
                         ::testing::Values(SumCase{{}, 0}, SumCase{{1, 2, 3}, 6},
                                           SumCase{{MAX - 1, 1}, MAX}, SumCase{{MAX, 1}, MAX},
                                           SumCase{{MAX / 2 + 1, MAX / 2 + 1, 0}, MAX},
                                           SumCase{{MAX, MAX, MAX}, MAX}));

}  // namespace
}  // namespace vexa::version_check

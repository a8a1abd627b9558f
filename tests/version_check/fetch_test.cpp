// The manifest fetches against a real HTTPS server on loopback.

#include "version_check/fetch.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "support/https_server.h"

namespace vexa::version_check {
namespace {

using test::HttpsServer;

// Routes are placed under this path, and server.url(BASE_PATH) is the base given to the fetchers,
// so a fetch must append "/" plus the document name to reach the route.
constexpr std::string_view BASE_PATH = "/software/updates/zelvorant/vexa-client-electron";

// Carries an unknown key ("extra") and a null releaseDate, which a successful parse must accept.
// The component size 1234 is checked by the version.json fetcher below.
const std::string VERSION_JSON = R"({
  "version": "2.4.0", "releaseDate": null, "extra": 1,
  "platforms": {"win-x64": {"components": [
    {"id": "jre", "version": "17.0.9", "url": "jre/openjdk.zip", "size": 1234,
     "sha256": "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
     "type": "archive", "destination": "jre"}]}}})";

// Its "version" 1.0.6 differs from version.json's 2.4.0, so the success check can tell either
// document's result apart from other text.
const std::string LAUNCHER_JSON = R"({"version": "1.0.6", "platforms": {"win-x64":
  {"url": "launcher/setup.exe", "size": 42,
   "sha256": "fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210"}}})";

// One of the two documents, fetched through the function under test; the manifest's
// "version" on success.
struct Document {
    const char* name;
    std::string body;
    // Calls the function under test and reduces the outcome to the manifest's "version" or the
    // fetch error text, so every behaviour can be judged the same way for both documents.
    std::function<std::expected<std::string, std::string>(downloader::HttpClient&,
                                                          std::string_view)>
        fetch;
};

const Document DOCUMENTS[] = {
    {"version.json", VERSION_JSON,
     [](downloader::HttpClient& client,
        std::string_view base) -> std::expected<std::string, std::string> {
         auto manifest = fetch_version_manifest(client, base);
         if (!manifest) {
             return std::unexpected(manifest.error());
         }
         // Checks one parsed member beyond "version", so a fetch that dropped the platform data
         // would not pass as a success.
         EXPECT_EQ(manifest->platforms.at("win-x64").components.at(0).size, 1234U);
         return manifest->version;
     }},
    {"launcher-version.json", LAUNCHER_JSON,
     [](downloader::HttpClient& client,
        std::string_view base) -> std::expected<std::string, std::string> {
         auto manifest = fetch_launcher_manifest(client, base);
         if (!manifest) {
             return std::unexpected(manifest.error());
         }
         // Same idea for the launcher manifest: the win-x64 entry's relative url must survive the
         // fetch.
         EXPECT_EQ(manifest->platforms.at("win-x64").url, "launcher/setup.exe");
         return manifest->version;
     }},
};

// One server-side scenario; combined with each of the two documents, giving 18 test cases.
struct Behaviour {
    const char* name;
    // Sets up the route for path with the document's body.
    std::function<void(HttpsServer&, const std::string& path, const std::string& body)> routes;
    std::string error;  // "{}" stands for the document's name; empty: success
    // When false, only the prefix of the error is pinned, and some parser detail must follow it.
    bool exact = true;
};

const Behaviour BEHAVIOURS[] = {
    {"ok", [](HttpsServer& s, const std::string& p, const std::string& b) { s.serve(p, b); }, ""},
    {"chunked",
     [](HttpsServer& s, const std::string& p, const std::string& b) {
         // The body is sent with chunked length instead of a declared one, so the client must
         // reassemble it.
         s.serve(p, b, HttpsServer::Length::Chunked, 200, 16);
     },
     ""},
    {"redirected",
     [](HttpsServer& s, const std::string& p, const std::string& b) {
         // The target route is set up first; the document path then answers 302 to it. Success
         // therefore needs the client to follow redirects, while requests[0] stays the original
         // path.
         s.serve("/mirror/doc", b);
         s.redirect(p, "/mirror/doc", 302);
     },
     ""},
    {"not_found",
     [](HttpsServer& s, const std::string& p, const std::string&) {
         // The body "missing" is never parsed: a non-success status must become the "returned
         // HTTP" error.
         s.serve(p, "missing", HttpsServer::Length::Declared, 404);
     },
     "{} returned HTTP 404 Not Found"},
    {"unknown_status",
     [](HttpsServer& s, const std::string& p, const std::string& b) {
         // 599 has no standard reason phrase, so the error text shows "<unknown status code>" in
         // its place.
         s.serve(p, b, HttpsServer::Length::Declared, 299 + 300);
     },
     "{} returned HTTP 599 <unknown status code>"},
    {"not_json",
     [](HttpsServer& s, const std::string& p, const std::string&) {
         s.serve(p, "<html>maintenance</html>");
     },
     "Failed to parse {}: ", false},
    {"not_a_manifest",
     [](HttpsServer& s, const std::string& p, const std::string&) {
         // Valid JSON but without "platforms", so the failure comes from the manifest schema
         // rather than the JSON syntax.
         s.serve(p, R"({"version": "1"})");
     },
     "Failed to parse {}: ", false},
    // About 80 KB of nesting: refused at the 65th level.
    {"deeply_nested",
     [](HttpsServer& s, const std::string& p, const std::string&) {
         // 40,000 '[' followed by 40,000 ']' is 80,000 bytes of nesting. It is far past the
         // 64-level limit, and the message is pinned exactly.
         s.serve(p, std::string(40'000, '[') + std::string(40'000, ']'));
     },
     "Failed to parse {}: nesting deeper than 64 levels"},
    {"body_cut_short",
     [](HttpsServer& s, const std::string& p, const std::string& b) {
         // Sends only the first half of the body while announcing the full size. The test expects
         // this to surface as a parse failure, not a fetch failure.
         s.cut(p, b.substr(0, b.size() / 2), b.size());
     },
     "Failed to parse {}: ", false},
};

// Replaces only the first "{}". For example, "{} returned HTTP 404 Not Found" with "version.json"
// becomes "version.json returned HTTP 404 Not Found". Empty text stays empty, which the test reads
// as "expect success".
std::string with_name(std::string text, std::string_view name) {
    if (const auto at = text.find("{}"); at != std::string::npos) {
        text.replace(at, 2, name);
    }
    return text;
}

class FetchManifest : public testing::TestWithParam<std::tuple<Document, Behaviour>> {
  protected:
    // Constructed before each test body and destroyed after it, so it spans the server and client
    // the body creates.
    test::ScopedTestCa ca_;
};

TEST_P(FetchManifest, Outcome) {
    const auto& [document, behaviour] = GetParam();
    HttpsServer server;
    behaviour.routes(server, std::string(BASE_PATH) + "/" + document.name, document.body);
    auto client = downloader::make_http_client();
    ASSERT_TRUE(client) << client.error();

    // client is an expected holding a pointer-like handle; the double dereference reaches the
    // HttpClient.
    const auto result = document.fetch(**client, server.url(BASE_PATH));

    const std::string expected = with_name(behaviour.error, document.name);
    if (expected.empty()) {
        ASSERT_TRUE(result) << result.error();
        // Both documents share this branch, and each fetcher returns only its own version, so
        // either value counts as a pass.
        EXPECT_TRUE(*result == "2.4.0" || *result == "1.0.6") << *result;
    } else if (result) {
        ADD_FAILURE() << "succeeded, expected " << expected;
    } else if (behaviour.exact) {
        EXPECT_EQ(result.error(), expected);
    } else {
        EXPECT_TRUE(result.error().starts_with(expected)) << result.error();
        // With a non-exact expectation, something must follow the prefix, so a bare "Failed to
        // parse version.json: " fails.
        EXPECT_GT(result.error().size(), expected.size());
    }
    // The first request must be the document path in every case, including redirects and failures.
    // Any request made after a redirect comes later in the list.
    const auto requests = server.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].path, std::string(BASE_PATH) + "/" + document.name);
}

INSTANTIATE_TEST_SUITE_P(VersionCheck, FetchManifest,
                         testing::Combine(testing::ValuesIn(DOCUMENTS),
                                          testing::ValuesIn(BEHAVIOURS)),
                         [](const auto& info) {
                             // gtest parameter names allow only letters, digits and '_'. For
                             // example, "launcher-version.json" with "redirected" becomes
                             // "launcher_version_json_redirected".
                             std::string name = std::get<0>(info.param).name;
                             for (char& c : name) {
                                 if (c == '.' || c == '-') {
                                     c = '_';
                                 }
                             }
                             return name + "_" + std::get<1>(info.param).name;
                         });

TEST(FetchManifestOffline, NoServerMeansFetchFailure) {
    test::ScopedTestCa ca;
    auto client = downloader::make_http_client();
    ASSERT_TRUE(client) << client.error();
    // Port 1 on loopback: nothing listens there.
    const std::string base = "https://127.0.0.1:1/software";
    const auto version = fetch_version_manifest(**client, base);
    ASSERT_FALSE(version);
    EXPECT_TRUE(version.error().starts_with("Failed to fetch version.json: ")) << version.error();
    const auto launcher = fetch_launcher_manifest(**client, base);
    ASSERT_FALSE(launcher);
    EXPECT_TRUE(launcher.error().starts_with("Failed to fetch launcher-version.json: "))
        << launcher.error();
}

TEST(FetchManifestOffline, UntrustedServerMeansFetchFailure) {
    test::ScopedTestCa ca;
    // The server presents an identity the client does not accept, so the TLS failure must surface
    // as a fetch failure before any body is parsed.
    HttpsServer server(HttpsServer::Identity::UnknownCa);
    server.serve(std::string(BASE_PATH) + "/version.json", VERSION_JSON);
    auto client = downloader::make_http_client();
    ASSERT_TRUE(client) << client.error();
    const auto version = fetch_version_manifest(**client, server.url(BASE_PATH));
    ASSERT_FALSE(version);
    EXPECT_TRUE(version.error().starts_with("Failed to fetch version.json: ")) << version.error();
}

}  // namespace
}  // namespace vexa::version_check

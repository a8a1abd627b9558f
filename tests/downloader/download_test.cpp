// download_file against a real HTTPS server on loopback.

#include "downloader/download.h"

#include <openssl/evp.h>

#include <cctype>
#include <chrono>
#include <functional>
#include <random>

#include <gtest/gtest.h>

#include "download_outcome.h"
#include "support/https_server.h"
#include "support/temp_folder.h"

namespace vexa::downloader {
namespace {

namespace fs = std::filesystem;
using test::HttpsServer;
using Length = HttpsServer::Length;
using Identity = HttpsServer::Identity;

// Hashes the bytes in one EVP_Digest call and writes each digest byte as two lowercase hex digits,
// high nibble first. A byte 0xA5 becomes "a5", and a SHA-256 digest gives 64 characters.
std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex += "0123456789abcdef"[digest[i] >> 4];
        hex += "0123456789abcdef"[digest[i] & 0xF];
    }
    return hex;
}

// The generator is seeded with a fixed value, so the same seed yields the same bytes on every run
// and BODY_SHA stays stable. Each byte is the low 8 bits of one 32-bit output.
std::string random_bytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(generator());
    }
    return bytes;
}

using test::FileAfter;
using test::ProgressSeen;
using test::read_file;
using test::write_file;

// Each char is cast to unsigned char before std::toupper, since a negative value is outside its
// domain. In a hex digest only the letters a to f change.
std::string upper(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

// Several pieces of 64 KiB and a short last one.
const std::string BODY = random_bytes(300 * 1024 + 123, 7);
const std::string BODY_SHA = sha256_hex(BODY);
const std::string EMPTY_SHA = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
const std::string OTHER_SHA = sha256_hex("something else");
const std::string OLD_CONTENT = "an older download that must not be lost";
// The first 100 KiB of BODY's 307,323 bytes are sent before a connection is cut or stalls. This
// size is passed with BODY to the outcome checker for the Prefix states.
const std::size_t PREFIX_SIZE = 100 * 1024;

// Short stand-ins for the product's limits (300 s for a whole request; fewer than 1 KiB/s
// over 60 s for a stall). The slow body takes about 2.6 s at about 120 KiB/s: well past
// the whole-request deadline, far above the rate. The trickle sends 256 bytes/s.
const auto SHORT_DEADLINE = std::chrono::milliseconds(1000);
// At 1024 bytes/s over a 2 s window, at least 2048 bytes must arrive per window. The trickle
// delivers only about 512 bytes in that time, and the slow body about 245,760.
const StallLimit SHORT_STALL{.bytes_per_second = 1024, .window = std::chrono::seconds(2)};
const std::size_t SLOW_PIECE = 12 * 1024;
const auto SLOW_PAUSE = std::chrono::milliseconds(100);
// At 64 bytes a piece, all of BODY would take about 4,802 pieces, roughly 20 minutes of pauses, so
// only the stall limit ends that case.
const std::size_t TRICKLE_PIECE = 64;
const auto TRICKLE_PAUSE = std::chrono::milliseconds(250);

// One download scenario. Fields left out keep these defaults: a successful download of BODY from a
// trusted server into out.bin, with no earlier file and a default StallLimit.
struct Case {
    const char* name;
    std::function<void(HttpsServer&)> routes;
    std::string expected_sha = BODY_SHA;
    std::string error = {};  // empty: success; otherwise the expected text or its prefix
    // When false, error is only a prefix. It is used where the text after a fixed start varies.
    bool exact_error = true;
    FileAfter file = FileAfter::Body;
    ProgressSeen progress = ProgressSeen::None;
    Identity identity = Identity::Trusted;
    // When true, OLD_CONTENT is written at the destination first, so a failure can be checked for
    // keeping or removing the earlier file.
    bool old_file = false;
    std::string destination = "out.bin";
    // Runs against the temporary folder before any old file is written, to put a file, folder or
    // link in the way.
    std::function<void(const fs::path& dir)> prepare = {};
    // A minute by default, far longer than any body here. Only cases that set SHORT_DEADLINE meet
    // a whole-request deadline shorter than their transfer.
    std::chrono::milliseconds request_timeout{60'000};
    StallLimit stall_limit = {};
};

// Registers /hop0 through /hop{hops-1}, each redirecting by absolute URL to the next and the last
// to /file, then returns the first path. With hops = 3 that gives /hop0 to /hop1, /hop1 to /hop2
// and /hop2 to /file. Callers add /get's own redirect, so 9 hops make ten redirects in all and 10
// make eleven.
std::string redirect_chain(HttpsServer& server, int hops) {
    for (int i = 0; i < hops; ++i) {
        const std::string next = i + 1 == hops ? "/file" : "/hop" + std::to_string(i + 1);
        server.redirect("/hop" + std::to_string(i), server.url(next));
    }
    return "/hop0";
}

const Case CASES[] = {
    {.name = "content_length",
     .routes = [](HttpsServer& s) { s.serve("/get", BODY); },
     .progress = ProgressSeen::DeclaredTotal,
     .old_file = true},
    {.name = "chunked",
     .routes = [](HttpsServer& s) { s.serve("/get", BODY, Length::Chunked); },
     .progress = ProgressSeen::ZeroTotal},
    {.name = "redirect_302_absolute",
     .routes =
         [](HttpsServer& s) {
             s.serve("/file", BODY);
             s.redirect("/get", s.url("/file"));
         },
     .progress = ProgressSeen::DeclaredTotal},
    {.name = "redirect_relative_307",
     .routes =
         [](HttpsServer& s) {
             s.serve("/file", BODY);
             // The Location is a bare path with status 307, so the client must resolve it against
             // the URL it asked for.
             s.redirect("/get", "/file", 307);
         },
     .progress = ProgressSeen::DeclaredTotal},
    {.name = "ten_redirects",
     .routes =
         [](HttpsServer& s) {
             s.serve("/file", BODY);
             s.redirect("/get", s.url(redirect_chain(s, 9)));
         },
     .progress = ProgressSeen::DeclaredTotal},
    {.name = "eleven_redirects",
     .routes =
         [](HttpsServer& s) {
             s.serve("/file", BODY);
             // Eleven redirects in all must fail as a request error and leave the old file
             // untouched.
             s.redirect("/get", s.url(redirect_chain(s, 10)));
         },
     .error = "Download request failed: ",
     .exact_error = false,
     .file = FileAfter::Old,
     .old_file = true},
    {.name = "not_found_keeps_old_file",
     .routes = [](HttpsServer& s) { s.serve("/get", "gone", Length::Declared, 404); },
     .error = "Download returned HTTP 404 Not Found",
     .file = FileAfter::Old,
     .old_file = true},
    {.name = "not_found_creates_nothing",
     .routes = [](HttpsServer& s) { s.serve("/get", "gone", Length::Declared, 404); },
     .error = "Download returned HTTP 404 Not Found",
     .file = FileAfter::Absent},
    {.name = "unknown_status_code",
     .routes = [](HttpsServer& s) { s.serve("/get", "", Length::Declared, 599); },
     .error = "Download returned HTTP 599 <unknown status code>",
     .file = FileAfter::Absent},
    {.name = "redirect_to_error",
     .routes =
         [](HttpsServer& s) {
             // An error status met after a redirect is reported with the final response's status,
             // and no file is made.
             s.serve("/file", "", Length::Declared, 503);
             s.redirect("/get", "/file", 301);
         },
     .error = "Download returned HTTP 503 Service Unavailable",
     .file = FileAfter::Absent},
    {.name = "empty_body",
     .routes = [](HttpsServer& s) { s.serve("/get", ""); },
     .expected_sha = EMPTY_SHA,
     .file = FileAfter::Empty,
     .old_file = true},
    {.name = "empty_chunked_body",
     .routes = [](HttpsServer& s) { s.serve("/get", "", Length::Chunked); },
     .expected_sha = EMPTY_SHA,
     .file = FileAfter::Empty},
    {.name = "wrong_digest_deletes_file",
     .routes = [](HttpsServer& s) { s.serve("/get", BODY); },
     .expected_sha = OTHER_SHA,
     .error = "SHA256 mismatch: expected " + OTHER_SHA + ", got " + BODY_SHA,
     .file = FileAfter::Absent,
     .progress = ProgressSeen::DeclaredTotal,
     .old_file = true},
    {.name = "upper_case_digest_fails",
     .routes = [](HttpsServer& s) { s.serve("/get", BODY); },
     .expected_sha = upper(BODY_SHA),
     .error = "SHA256 mismatch: expected " + upper(BODY_SHA) + ", got " + BODY_SHA,
     .file = FileAfter::Absent,
     .progress = ProgressSeen::DeclaredTotal},
    {.name = "digest_with_blank_fails",
     .routes = [](HttpsServer& s) { s.serve("/get", BODY); },
     .expected_sha = BODY_SHA + " ",
     .error = "SHA256 mismatch: expected " + BODY_SHA + " , got " + BODY_SHA,
     .file = FileAfter::Absent,
     .progress = ProgressSeen::DeclaredTotal},
    {.name = "connection_cut_mid_body",
     .routes = [](HttpsServer& s) { s.cut("/get", BODY.substr(0, PREFIX_SIZE), BODY.size()); },
     .error = "Download stream error: ",
     .exact_error = false,
     .file = FileAfter::Prefix,
     .progress = ProgressSeen::DeclaredTotal,
     .old_file = true},
    // A download has no whole-request deadline: a slow body that keeps arriving
    // completes; one that stalls or trickles below the rate fails.
    {.name = "slow_body_outlasting_request_timeout",
     .routes = [](HttpsServer& s) { s.trickle("/get", BODY, SLOW_PIECE, SLOW_PAUSE); },
     .progress = ProgressSeen::DeclaredTotal,
     .request_timeout = SHORT_DEADLINE,
     .stall_limit = SHORT_STALL},
    {.name = "body_stalls",
     .routes = [](HttpsServer& s) { s.stall("/get", BODY.substr(0, PREFIX_SIZE), BODY.size()); },
     .error = "Download stream error: ",
     .exact_error = false,
     .file = FileAfter::Prefix,
     .progress = ProgressSeen::DeclaredTotal,
     .stall_limit = SHORT_STALL},
    {.name = "chunked_body_never_ends",
     .routes = [](HttpsServer& s) { s.stall("/get", BODY.substr(0, PREFIX_SIZE), std::nullopt); },
     .error = "Download stream error: ",
     .exact_error = false,
     .file = FileAfter::Prefix,
     .progress = ProgressSeen::ZeroTotal,
     .stall_limit = SHORT_STALL},
    {.name = "body_trickles_below_rate",
     .routes = [](HttpsServer& s) { s.trickle("/get", BODY, TRICKLE_PIECE, TRICKLE_PAUSE); },
     .error = "Download stream error: ",
     .exact_error = false,
     .file = FileAfter::SomeOfPrefix,
     .progress = ProgressSeen::DeclaredTotal,
     .stall_limit = SHORT_STALL},
    {.name = "no_response_within_stall_window",
     .routes = [](HttpsServer& s) { s.hang("/get"); },
     .error = "Download request failed: ",
     .exact_error = false,
     .file = FileAfter::Old,
     .old_file = true,
     .stall_limit = SHORT_STALL},
    {.name = "unknown_certificate_authority",
     .routes = [](HttpsServer& s) { s.serve("/get", BODY); },
     .error = "Download request failed: ",
     .exact_error = false,
     .file = FileAfter::Absent,
     .identity = Identity::UnknownCa},
    {.name = "certificate_for_other_host",
     .routes = [](HttpsServer& s) { s.serve("/get", BODY); },
     .error = "Download request failed: ",
     .exact_error = false,
     .file = FileAfter::Old,
     .identity = Identity::OtherHost,
     .old_file = true},
    {.name = "missing_folders_created",
     .routes = [](HttpsServer& s) { s.serve("/get", BODY); },
     .progress = ProgressSeen::DeclaredTotal,
     .destination = "a/b/c/d/out.bin"},
    {.name = "folders_stay_when_request_fails",
     .routes = [](HttpsServer& s) { s.serve("/get", "", Length::Declared, 500); },
     .error = "Download returned HTTP 500 Internal Server Error",
     .file = FileAfter::Absent,
     .destination = "x/y/out.bin",
     .prepare = [](const fs::path&) {}},
    {.name = "parent_is_a_file",
     .routes = [](HttpsServer& s) { s.serve("/get", BODY); },
     .error = "Cannot create directory ",
     .exact_error = false,
     .file = FileAfter::Absent,
     .destination = "blocker/out.bin",
     .prepare = [](const fs::path& dir) { write_file(dir / "blocker", "a file"); }},
#ifndef _WIN32
    // A link at the destination (left by an installed component) is replaced by the
    // file; what it led to is left alone.
    {.name = "link_at_destination_is_replaced",
     .routes = [](HttpsServer& s) { s.serve("/get", BODY); },
     .progress = ProgressSeen::DeclaredTotal,
     .prepare =
         [](const fs::path& dir) {
             // The destination starts as a link to a real file. Afterwards the test expects
             // out.bin to be no longer a link and elsewhere.txt to still say "elsewhere".
             write_file(dir / "elsewhere.txt", "elsewhere");
             fs::create_symlink(dir / "elsewhere.txt", dir / "out.bin");
         }},
#endif
    {.name = "destination_is_a_folder",
     .routes = [](HttpsServer& s) { s.serve("/get", BODY); },
     .error = "Cannot create file ",
     .exact_error = false,
     .file = FileAfter::Directory,
     .prepare = [](const fs::path& dir) { fs::create_directories(dir / "out.bin"); }},
};

// Googletest finds this overload by argument-dependent lookup and prints only the case name in
// messages, instead of the raw bytes of the std::function members.
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

// Members are built in declaration order, so folder_ exists before dir_ binds to its path. ca_
// lives for the whole test.
class DownloadFile : public testing::TestWithParam<Case> {
  protected:
    test::TempFolder folder_;
    const fs::path& dir_ = folder_.path();
    test::ScopedTestCa ca_;
};

TEST_P(DownloadFile, Outcome) {
    const Case& c = GetParam();
    HttpsServer server(c.identity);
    c.routes(server);
    const fs::path destination = dir_ / c.destination;
    if (c.prepare) {
        c.prepare(dir_);
    }
    if (c.old_file) {
        write_file(destination, OLD_CONTENT);
    }

    HttpOptions options;
    options.request_timeout = c.request_timeout;
    options.stall_limit = c.stall_limit;
    auto client = make_http_client(options);
    ASSERT_TRUE(client) << client.error();

    test::ProgressCalls calls;
    const auto result = download_file(
        **client, server.url("/get"), destination, c.expected_sha,
        [&](std::uint64_t received, std::uint64_t total) { calls.emplace_back(received, total); });

    // The expected error, file state and progress come from the case. BODY, OLD_CONTENT and
    // PREFIX_SIZE tell the checker what each file state must contain.
    test::expect_download_outcome(result, calls, destination,
                                  {c.error, c.exact_error, c.file, c.progress},
                                  {BODY, OLD_CONTENT, PREFIX_SIZE});
    // The parent folder must exist afterwards in every case except the one where creating it
    // fails. folders_stay_when_request_fails shows that the folder is made even when the server
    // answers 500.
    if (!c.error.starts_with("Cannot create directory")) {
        EXPECT_TRUE(fs::is_directory(destination.parent_path()));
    }
    // Only the link case writes elsewhere.txt, so these checks run just for it: the link was
    // replaced, and the file it pointed to is unchanged.
    if (fs::exists(dir_ / "elsewhere.txt")) {
        EXPECT_FALSE(fs::is_symlink(destination));
        EXPECT_EQ(read_file(dir_ / "elsewhere.txt"), "elsewhere");
    }
}

INSTANTIATE_TEST_SUITE_P(Downloader, DownloadFile, testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// One request of each kind over the same links: the whole-request deadline that bounds
// the manifests, and the stall limit alone that bounds downloads.
struct LimitCase {
    const char* name;
    std::function<void(HttpsServer&)> routes;
    TimeLimit limit;
    bool completes;
    // False only for the server that never answers, where no head reaches the sink.
    bool head_arrives = true;
};

// The whole body takes about 2.5 s at roughly 120 KiB/s. That is past the 1 s deadline yet far
// above 1 KiB/s, so only the stall limit lets it finish.
const auto SLOW = [](HttpsServer& s) { s.trickle("/get", BODY, SLOW_PIECE, SLOW_PAUSE); };
const auto STALL = [](HttpsServer& s) {
    s.stall("/get", BODY.substr(0, PREFIX_SIZE), BODY.size());
};
const auto TRICKLE = [](HttpsServer& s) { s.trickle("/get", BODY, TRICKLE_PIECE, TRICKLE_PAUSE); };

// The slow and stalled servers are each tried under both limits, the trickle and the silent server
// only under the stall limit.
const LimitCase LIMIT_CASES[] = {
    {"slow_body_whole_request", SLOW, TimeLimit::WholeRequest, false},
    {"slow_body_stall_limit", SLOW, TimeLimit::Stall, true},
    {"stalled_body_whole_request", STALL, TimeLimit::WholeRequest, false},
    {"stalled_body_stall_limit", STALL, TimeLimit::Stall, false},
    {"trickle_below_rate_stall_limit", TRICKLE, TimeLimit::Stall, false},
    {"no_response_stall_limit", [](HttpsServer& s) { s.hang("/get"); }, TimeLimit::Stall, false,
     false},
};

void PrintTo(const LimitCase& c, std::ostream* out) {
    *out << c.name;
}

// Keeps what arrives.
struct Collector final : ResponseSink {
    bool head = false;
    std::string body;
    bool on_head(const ResponseHead&) override {
        head = true;
        return true;
    }
    // Appends each piece in arrival order, so the test can check that the body is an unbroken
    // start of BODY.
    bool on_body(std::span<const std::uint8_t> piece) override {
        body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
        return true;
    }
};

class RequestTimeLimit : public testing::TestWithParam<LimitCase> {
    test::ScopedTestCa ca_;
};

// Calls the client's get directly with the case's TimeLimit instead of going through
// download_file. Between two rows sharing a server, the limit kind is then the only difference.
TEST_P(RequestTimeLimit, Outcome) {
    const LimitCase& c = GetParam();
    HttpsServer server;
    c.routes(server);
    HttpOptions options;
    options.request_timeout = SHORT_DEADLINE;
    options.stall_limit = SHORT_STALL;
    auto client = make_http_client(options);
    ASSERT_TRUE(client) << client.error();

    Collector sink;
    const auto result = (*client)->get(server.url("/get"), sink, c.limit);

    EXPECT_EQ(sink.head, c.head_arrives);
    // Whatever arrived, complete or not, must be the start of BODY, with nothing lost, repeated or
    // reordered.
    EXPECT_TRUE(BODY.starts_with(sink.body)) << "not the start of the body";
    if (c.completes) {
        EXPECT_TRUE(result) << result.error();
        EXPECT_EQ(sink.body.size(), BODY.size());
        return;
    }
    ASSERT_FALSE(result) << "completed, " << sink.body.size() << " bytes";
    // libcurl's texts for its timeout, the client's own for a deadline between redirects.
    EXPECT_TRUE(result.error().starts_with("Operation timed out") ||
                result.error().starts_with("Operation too slow"))
        << result.error();
    // A failing case must also have stopped short of the whole body, not failed after all of it
    // arrived.
    EXPECT_LT(sink.body.size(), BODY.size());
}

INSTANTIATE_TEST_SUITE_P(Downloader, RequestTimeLimit, testing::ValuesIn(LIMIT_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// Only Host and Accept may appear, so any other header the client adds fails the test. Requiring
// exactly one logged request also rules out a retry or an earlier probe.
TEST(DownloadRequest, SendsNoHeadersOfItsOwn) {
    test::ScopedTestCa ca;
    HttpsServer server;
    server.serve("/get", "x");
    auto client = make_http_client();
    ASSERT_TRUE(client) << client.error();
    const test::TempFolder dir;
    const auto result =
        download_file(**client, server.url("/get"), dir.path() / "x", sha256_hex("x"), {});
    ASSERT_TRUE(result) << result.error();

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].method, "GET");
    for (const auto& [name, value] : requests[0].headers) {
        EXPECT_TRUE(name == "Host" || name == "Accept") << name << ": " << value;
    }
}

TEST(DownloadRequest, WriteFailureIsReported) {
    // /dev/full accepts the open and fails every write with ENOSPC.
    test::ScopedTestCa ca;
    HttpsServer server;
    server.serve("/get", BODY);
    auto client = make_http_client();
    ASSERT_TRUE(client) << client.error();
    int calls = 0;
    const auto result = download_file(**client, server.url("/get"), "/dev/full", BODY_SHA,
                                      [&](std::uint64_t, std::uint64_t) { ++calls; });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Write error: No space left on device (os error 28)");
    // No progress may be reported, since a count is reported only for bytes already written, and
    // none were.
    EXPECT_EQ(calls, 0);
}

TEST(DownloadRequest, UnusableUrlsFailBeforeAnyResponse) {
    auto client = make_http_client();
    ASSERT_TRUE(client) << client.error();
    const test::TempFolder dir;
    // Covers a string that is no URL, a scheme other than https, and loopback port 1. Each must
    // fail with the request prefix before any file appears at the destination.
    for (const char* url : {"not a url", "ftp://127.0.0.1/file", "https://127.0.0.1:1/file"}) {
        const auto result = download_file(**client, url, dir.path() / "f", BODY_SHA, {});
        ASSERT_FALSE(result) << url;
        EXPECT_TRUE(result.error().starts_with("Download request failed: ")) << result.error();
        EXPECT_FALSE(fs::exists(dir.path() / "f"));
    }
}

}  // namespace
}  // namespace vexa::downloader

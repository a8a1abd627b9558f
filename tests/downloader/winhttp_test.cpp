// download_file on the WinHTTP backend, under Wine, against tests/support/
// https_test_server.py (started around this program by run-with-https-server).

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "download_outcome.h"
#include "downloader/download.h"
#include "support/temp_folder.h"
#include "support/test_ca_store_win.h"

namespace vexa::downloader {
namespace {

namespace fs = std::filesystem;

// The server's body: byte i is (i * 31 + (i >> 8)) % 251.
std::string server_body() {
    std::string body(300 * 1024 + 123, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) {
        body[i] = static_cast<char>((i * 31 + (i >> 8)) % 251);
    }
    return body;
}

const std::string BODY = server_body();
const std::string BODY_SHA = "c140fb8f45f67f7095dd52ea5d6facd774fdda1c10ac07125896410bcd406907";
const std::string UPPER_SHA = "C140FB8F45F67F7095DD52EA5D6FACD774FDDA1C10AC07125896410BCD406907";
const std::string EMPTY_SHA = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
const std::size_t PREFIX_SIZE = 100 * 1024;
const std::string OLD_CONTENT = "an older download";

// Short stand-ins for the product's limits (300 s for a whole request; fewer than 1 KiB/s
// over 60 s for a stall). The server's /slow body takes about 2.6 s at about 120 KiB/s:
// well past the whole-request deadline, far above the rate; /trickle sends 256 bytes/s.
const int SHORT_DEADLINE_MS = 1000;
const StallLimit SHORT_STALL{.bytes_per_second = 1024, .window = std::chrono::seconds(2)};
// WinHTTP's timeout, whatever its message text (Wine has none). Wine reports a receive
// that timed out with the socket's code (WSAETIMEDOUT) instead.
bool is_timeout(const std::string& error) {
    return error.ends_with("(os error 12002)") || error.ends_with("(os error 10060)");
}

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Adds the test CA of VEXA_TEST_CA_FILE to the CurrentUser ROOT store (trust = true) or
// takes it out again; a separate run of this program does it before the tests start.
bool set_test_ca_trusted(bool trust) {
    return test::set_test_ca_trusted(fs::path(env("VEXA_TEST_CA_FILE")), trust);
}

// Runs this program again with one argument and waits for it (bounded).
bool run_self(const wchar_t* argument) {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(path) + L"\" " + argument;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(path, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        return false;
    }
    const bool done = WaitForSingleObject(process.hProcess, 60'000) == WAIT_OBJECT_0;
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return done && code == 0;
}

enum class Port { Trusted, OtherHost, UnknownCa };
using test::FileAfter;
using test::ProgressSeen;

struct Case {
    const char* name;
    const char* path;
    std::string expected_sha = BODY_SHA;
    std::string error = {};  // empty: success; else the text or its prefix
    bool exact_error = true;
    FileAfter file = FileAfter::Body;
    ProgressSeen progress = ProgressSeen::None;
    Port port = Port::Trusted;
    bool old_file = false;
    const char* destination = "out.bin";
    int timeout_ms = 60'000;
    StallLimit stall_limit = {};
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

const Case CASES[] = {
    {.name = "content_length",
     .path = "/body",
     .progress = ProgressSeen::DeclaredTotal,
     .old_file = true},
    {.name = "chunked", .path = "/chunked", .progress = ProgressSeen::ZeroTotal},
    {.name = "redirect_302", .path = "/redirect", .progress = ProgressSeen::DeclaredTotal},
    {.name = "ten_redirects", .path = "/hop/9", .progress = ProgressSeen::DeclaredTotal},
    {.name = "eleven_redirects",
     .path = "/hop/10",
     .error = "Download request failed: ",
     .exact_error = false,
     .file = FileAfter::Old,
     .old_file = true},
    {.name = "not_found_keeps_old_file",
     .path = "/status/404",
     .error = "Download returned HTTP 404 Not Found",
     .file = FileAfter::Old,
     .old_file = true},
    {.name = "not_found_creates_nothing",
     .path = "/status/404",
     .error = "Download returned HTTP 404 Not Found",
     .file = FileAfter::Absent},
    {.name = "unknown_status_code",
     .path = "/status/599",
     .error = "Download returned HTTP 599 <unknown status code>",
     .file = FileAfter::Absent},
    {.name = "empty_body",
     .path = "/empty",
     .expected_sha = EMPTY_SHA,
     .file = FileAfter::Empty,
     .old_file = true},
    {.name = "wrong_digest_deletes_file",
     .path = "/body",
     .expected_sha = EMPTY_SHA,
     .error = "SHA256 mismatch: expected " + EMPTY_SHA + ", got " + BODY_SHA,
     .file = FileAfter::Absent,
     .progress = ProgressSeen::DeclaredTotal},
    {.name = "upper_case_digest_fails",
     .path = "/body",
     .expected_sha = UPPER_SHA,
     .error = "SHA256 mismatch: expected " + UPPER_SHA + ", got " + BODY_SHA,
     .file = FileAfter::Absent,
     .progress = ProgressSeen::DeclaredTotal},
    {.name = "connection_cut_mid_body",
     .path = "/cut",
     .error = "Download stream error: ",
     .exact_error = false,
     .file = FileAfter::Prefix,
     .progress = ProgressSeen::DeclaredTotal},
    // A download has no whole-request deadline: a slow body that keeps arriving
    // completes; one that stalls or trickles below the rate fails.
    {.name = "slow_body_outlasting_request_timeout",
     .path = "/slow",
     .progress = ProgressSeen::DeclaredTotal,
     .timeout_ms = SHORT_DEADLINE_MS,
     .stall_limit = SHORT_STALL},
    {.name = "body_stalls",
     .path = "/stall",
     .error = "Download stream error: ",
     .exact_error = false,
     .file = FileAfter::Prefix,
     .progress = ProgressSeen::DeclaredTotal,
     .stall_limit = SHORT_STALL},
    {.name = "body_trickles_below_rate",
     .path = "/trickle",
     .error = "Download stream error: ",
     .exact_error = false,
     .file = FileAfter::SomeOfPrefix,
     .progress = ProgressSeen::DeclaredTotal,
     .stall_limit = SHORT_STALL},
    // Wine's chunked decoder holds back the end of a chunk that has not fully arrived.
    {.name = "chunked_body_never_ends",
     .path = "/stall-chunked",
     .error = "Download stream error: ",
     .exact_error = false,
     .file = FileAfter::SomeOfPrefix,
     .progress = ProgressSeen::ZeroTotal,
     .stall_limit = SHORT_STALL},
    {.name = "no_response_within_stall_window",
     .path = "/hang",
     .error = "Download request failed: ",
     .exact_error = false,
     .file = FileAfter::Old,
     .old_file = true,
     .stall_limit = SHORT_STALL},
    {.name = "unknown_certificate_authority",
     .path = "/body",
     .error = "Download request failed: ",
     .exact_error = false,
     .file = FileAfter::Absent,
     .port = Port::UnknownCa},
    {.name = "certificate_for_other_host",
     .path = "/body",
     .error = "Download request failed: ",
     .exact_error = false,
     .file = FileAfter::Old,
     .port = Port::OtherHost,
     .old_file = true},
    {.name = "missing_folders_created",
     .path = "/body",
     .progress = ProgressSeen::DeclaredTotal,
     .destination = "a/b/c/d/out.bin"},
};

class WinHttpDownload : public testing::TestWithParam<Case> {
  protected:
    test::TempFolder folder_;
    const fs::path& dir_ = folder_.path();
};

std::string url_for(Port port, const char* path) {
    const char* variable = port == Port::Trusted     ? "VEXA_TEST_HTTPS_PORT"
                           : port == Port::OtherHost ? "VEXA_TEST_HTTPS_OTHER_HOST_PORT"
                                                     : "VEXA_TEST_HTTPS_UNKNOWN_CA_PORT";
    return "https://localhost:" + env(variable) + path;
}

TEST_P(WinHttpDownload, Outcome) {
    const Case& c = GetParam();
    ASSERT_FALSE(env("VEXA_TEST_HTTPS_PORT").empty())
        << "run through tests/support/run-with-https-server";
    const fs::path destination = dir_ / c.destination;
    if (c.old_file) {
        test::write_file(destination, OLD_CONTENT);
    }
    HttpOptions options;
    options.request_timeout = std::chrono::milliseconds(c.timeout_ms);
    options.stall_limit = c.stall_limit;
    auto client = make_http_client(options);
    ASSERT_TRUE(client) << client.error();

    test::ProgressCalls calls;
    const auto result = download_file(
        **client, url_for(c.port, c.path), destination, c.expected_sha,
        [&](std::uint64_t received, std::uint64_t total) { calls.emplace_back(received, total); });

    test::expect_download_outcome(result, calls, destination,
                                  {c.error, c.exact_error, c.file, c.progress},
                                  {BODY, OLD_CONTENT, PREFIX_SIZE});
    if (!result) {
        std::printf("%s: %s\n", c.name, result.error().c_str());
    }
}

INSTANTIATE_TEST_SUITE_P(Downloader, WinHttpDownload, testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// One request of each kind over the same links: the whole-request deadline that bounds
// the manifests, and the stall limit alone that bounds downloads.
struct LimitCase {
    const char* name;
    const char* path;
    TimeLimit limit;
    bool completes;
    bool head_arrives = true;
};

void PrintTo(const LimitCase& c, std::ostream* out) {
    *out << c.name;
}

const LimitCase LIMIT_CASES[] = {
    {"slow_body_whole_request", "/slow", TimeLimit::WholeRequest, false},
    {"slow_body_stall_limit", "/slow", TimeLimit::Stall, true},
    {"stalled_body_whole_request", "/stall", TimeLimit::WholeRequest, false},
    {"stalled_body_stall_limit", "/stall", TimeLimit::Stall, false},
    {"trickle_below_rate_stall_limit", "/trickle", TimeLimit::Stall, false},
    {"no_response_stall_limit", "/hang", TimeLimit::Stall, false, false},
};

// Keeps what arrives.
struct Collector final : ResponseSink {
    bool head = false;
    std::string body;
    bool on_head(const ResponseHead&) override {
        head = true;
        return true;
    }
    bool on_body(std::span<const std::uint8_t> piece) override {
        body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
        return true;
    }
};

class WinHttpTimeLimit : public testing::TestWithParam<LimitCase> {};

TEST_P(WinHttpTimeLimit, Outcome) {
    const LimitCase& c = GetParam();
    HttpOptions options;
    options.request_timeout = std::chrono::milliseconds(SHORT_DEADLINE_MS);
    options.stall_limit = SHORT_STALL;
    auto client = make_http_client(options);
    ASSERT_TRUE(client) << client.error();

    Collector sink;
    const auto result = (*client)->get(url_for(Port::Trusted, c.path), sink, c.limit);

    EXPECT_EQ(sink.head, c.head_arrives);
    EXPECT_TRUE(BODY.starts_with(sink.body)) << "not the start of the body";
    if (c.completes) {
        EXPECT_TRUE(result) << result.error();
        EXPECT_EQ(sink.body.size(), BODY.size());
        return;
    }
    ASSERT_FALSE(result) << "completed, " << sink.body.size() << " bytes";
    EXPECT_TRUE(is_timeout(result.error())) << result.error();
    EXPECT_LT(sink.body.size(), BODY.size());
}

INSTANTIATE_TEST_SUITE_P(Downloader, WinHttpTimeLimit, testing::ValuesIn(LIMIT_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WinHttpRequest, SendsNoUserAgent) {
    auto client = make_http_client();
    ASSERT_TRUE(client) << client.error();
    struct Collect : ResponseSink {
        std::string text;
        bool on_head(const ResponseHead& head) override { return head.status == 200; }
        bool on_body(std::span<const std::uint8_t> piece) override {
            text.append(reinterpret_cast<const char*>(piece.data()), piece.size());
            return true;
        }
    } sink;
    ASSERT_TRUE((*client)->get(url_for(Port::Trusted, "/headers"), sink, TimeLimit::WholeRequest));
    EXPECT_NE(sink.text.find("Host: localhost"), std::string::npos) << sink.text;
    EXPECT_EQ(sink.text.find("User-Agent"), std::string::npos) << sink.text;
    EXPECT_EQ(sink.text.find("Accept-Encoding"), std::string::npos) << sink.text;
}

}  // namespace
}  // namespace vexa::downloader

int main(int argc, char** argv) {
    using vexa::downloader::run_self;
    using vexa::downloader::set_test_ca_trusted;
    if (argc == 2 && std::string(argv[1]) == "--trust-test-ca") {
        return set_test_ca_trusted(true) ? 0 : 1;
    }
    testing::InitGoogleTest(&argc, argv);
    if (!run_self(L"--trust-test-ca")) {
        std::fprintf(stderr, "cannot trust the test CA (run through run-with-https-server)\n");
        return 1;
    }
    const int result = RUN_ALL_TESTS();
    set_test_ca_trusted(false);
    return result;
}

#pragma once

// The launcher's HTTP client: one interface, a libcurl backend on POSIX and a WinHTTP
// backend on Windows. GET only; the body is streamed to a sink piece by piece.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vexa::downloader {

// The slowest a transfer may move: it fails as a timeout once fewer than
// bytes_per_second * window bytes have arrived within window (a response that has not
// begun counts as nothing arriving). Zero in either field means no limit.
struct StallLimit {
    std::uint64_t bytes_per_second = 1024;
    std::chrono::seconds window{60};

    bool active() const { return bytes_per_second > 0 && window.count() > 0; }
};

struct HttpOptions {
    // Zero means no limit.
    std::chrono::milliseconds connect_timeout{10'000};
    // The whole request: from the start of connecting until the body has been read.
    // Bounds the requests made with TimeLimit::WholeRequest.
    std::chrono::milliseconds request_timeout{300'000};
    // Bounds the requests made with TimeLimit::Stall instead.
    StallLimit stall_limit;
    long max_redirects = 10;
};

// Which of the options bounds one request after it has connected.
enum class TimeLimit {
    // request_timeout: small documents, which either arrive in time or not at all.
    WholeRequest,
    // stall_limit alone: large files, which may take as long as they keep arriving, so
    // that a slow link still completes them.
    Stall,
};

// The final response's status line and headers, delivered before its body.
struct ResponseHead {
    int status = 0;
    // The exact body length: the Content-Length of a response that is not chunked.
    std::optional<std::uint64_t> content_length;
};

// Receives one response. Returning false from either call stops the request; get() then
// fails, and the sink knows why.
class ResponseSink {
  public:
    virtual ~ResponseSink() = default;
    // Called once, for the response that follows the last redirect.
    virtual bool on_head(const ResponseHead& head) = 0;
    // Called for every piece of the body in order, as the backend delivers it; never
    // with an empty piece.
    virtual bool on_body(std::span<const std::uint8_t> piece) = 0;
};

// Sends GET requests without extra headers, following redirects, verifying certificates
// and host names, without decompressing bodies, through the user's proxy. One request at
// a time.
class HttpClient {
  public:
    virtual ~HttpClient() = default;

    // Success: the head and the whole body were delivered. Error: the backend's
    // description of the failure (no response, or the body broke off after on_head); a
    // request that passes its time limit fails as a timeout.
    virtual std::expected<void, std::string> get(std::string_view url, ResponseSink& sink,
                                                 TimeLimit limit) = 0;
};

// The backend of this platform with the given options; when that cannot be made, one
// with the backend's defaults (no timeouts, no stall limit). Error only when even that fails.
std::expected<std::shared_ptr<HttpClient>, std::string> make_http_client(
    const HttpOptions& options = {});

// The status code, a space and its standard reason phrase ("404 Not Found"), or
// "<unknown status code>" in place of the phrase ("599 <unknown status code>").
std::string status_with_reason(int code);

}  // namespace vexa::downloader

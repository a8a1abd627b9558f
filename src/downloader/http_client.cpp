/*
 * Turns HTTP status codes into their standard reason phrases for error texts, and builds this
 * platform's client through the backend factory. status_with_reason looks the code up in a fixed
 * table, so any code not listed, such as 599, gets a placeholder phrase. make_http_client asks the
 * backend for a client with the caller's options. If that fails, it retries once with every
 * timeout and the stall limit set to zero, but with the caller's redirect limit.
 */
#include "downloader/http_client.h"

#include <fmt/format.h>

#include "downloader/http_backend.h"

namespace vexa::downloader {
namespace {

struct Reason {
    int code;
    std::string_view phrase;
};

// The standard reason phrases (IANA HTTP status code registry).
constexpr Reason REASONS[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

// A linear scan; each code appears only once in the table, so the order of entries does not
// matter.
std::string_view reason_phrase(int code) {
    for (const Reason& reason : REASONS) {
        if (reason.code == code) {
            return reason.phrase;
        }
    }
    return "<unknown status code>";
}

}  // namespace

// For example 404 gives "404 Not Found", as in the download error "Download returned HTTP 404 Not
// Found".
std::string status_with_reason(int code) {
    return fmt::format("{} {}", code, reason_phrase(code));
}

std::expected<std::shared_ptr<HttpClient>, std::string> make_http_client(
    const HttpOptions& options) {
    auto client = detail::make_backend_client(options);
    if (client) {
        return client;
    }
    // The backend's defaults: no timeouts, no stall limit.
    HttpOptions defaults;
    // Zero disables each limit, and zeros pass the curl backend's range checks, so only the
    // redirect count or the backend itself can still fail.
    defaults.connect_timeout = std::chrono::milliseconds{0};
    defaults.request_timeout = std::chrono::milliseconds{0};
    defaults.stall_limit = {.bytes_per_second = 0, .window = std::chrono::seconds{0}};
    // The caller's redirect limit is kept, so a negative one that the curl backend rejected fails
    // the retry the same way.
    defaults.max_redirects = options.max_redirects;
    auto fallback = detail::make_backend_client(defaults);
    if (fallback) {
        return fallback;
    }
    // The first attempt's error is dropped; the caller sees only the retry's.
    return std::unexpected(fallback.error());
}

}  // namespace vexa::downloader

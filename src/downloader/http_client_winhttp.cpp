// The Windows backend: WinHTTP, with the system's TLS provider and certificate store.
// WinHTTP follows redirects itself; the proxy is chosen for the URL of the request.

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <climits>
#include <cwctype>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "downloader/http_backend.h"
#include "downloader/proxy.h"
#include "platform/os_error.h"
#include "platform/text.h"

namespace vexa::downloader {
namespace {

using Clock = std::chrono::steady_clock;

// Size of the one read buffer each client allocates once and reuses for every request; a
// WinHttpReadData call asks for at most this many bytes, or fewer when fewer have arrived.
constexpr std::size_t READ_BUFFER_SIZE = 256 * 1024;

// WinHTTP's messages live in winhttp.dll, not in the system message table.
std::string winhttp_error_text(DWORD code) {
    // Only codes in WinHTTP's own range are looked up in winhttp.dll; any other code, and a
    // WinHTTP code whose lookup yields no text, falls through to the generic platform text at the
    // end.
    if (code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST) {
        wchar_t* buffer = nullptr;
        const DWORD length =
            FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           GetModuleHandleW(L"winhttp.dll"), code, 0,
                           reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
        std::wstring message;
        if (length != 0 && buffer != nullptr) {
            message.assign(buffer, length);
        }
        // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate the text with LocalAlloc, so it
        // is released with LocalFree once copied into message.
        if (buffer != nullptr) {
            LocalFree(buffer);
        }
        // System message texts end in a line break; trimming trailing whitespace lets the text sit
        // inside the formatted message, before the code in parentheses.
        while (!message.empty() && std::iswspace(message.back())) {
            message.pop_back();
        }
        if (!message.empty()) {
            return fmt::format("{} (os error {})", platform::wide_to_utf8(message), code);
        }
    }
    return platform::os_error_text(static_cast<int>(code));
}

// GetLastError holds the last error of this thread, so callers invoke this directly after the
// WinHTTP call that failed, before anything else can overwrite it.
std::string last_winhttp_error() {
    return winhttp_error_text(GetLastError());
}

// Owns one HINTERNET and closes it with WinHttpCloseHandle on destruction; copying is deleted and
// no move is declared, so each handle is closed once, by the object that took it.
struct Handle {
    HINTERNET value = nullptr;
    Handle() = default;
    explicit Handle(HINTERNET h) : value(h) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (value != nullptr) {
            WinHttpCloseHandle(value);
        }
    }
    explicit operator bool() const { return value != nullptr; }
};

// Two calls: the first, with no buffer, only learns the size in bytes; the second fills a wide
// string one character longer, for the terminator, and on success leaves in size the bytes written
// without it, which the resize keeps. A missing header or any failure gives no value.
std::optional<std::wstring> query_header(HINTERNET request, DWORD query) {
    DWORD size = 0;
    WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                        &size, WINHTTP_NO_HEADER_INDEX);
    // With no output buffer the first call is expected to fail, so a missing header shows as an
    // error other than ERROR_INSUFFICIENT_BUFFER.
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) {
        return std::nullopt;
    }
    std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
    if (!WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                             WINHTTP_NO_HEADER_INDEX)) {
        return std::nullopt;
    }
    value.resize(size / sizeof(wchar_t));
    return value;
}

// The body's length only when stated exactly: a Transfer-Encoding containing chunked, in any case,
// means none even if Content-Length is present, and Content-Length must be nothing but decimal
// digits. "1024" builds up as 1, 10, 102, 1024; "+5" or " 5" give none.
std::optional<std::uint64_t> exact_length(HINTERNET request) {
    if (const auto encoding = query_header(request, WINHTTP_QUERY_TRANSFER_ENCODING)) {
        std::wstring lower = *encoding;
        for (wchar_t& c : lower) {
            c = static_cast<wchar_t>(std::towlower(c));
        }
        if (lower.find(L"chunked") != std::wstring::npos) {
            return std::nullopt;
        }
    }
    const auto text = query_header(request, WINHTTP_QUERY_CONTENT_LENGTH);
    if (!text || text->empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const wchar_t c : *text) {
        // The check before multiplying keeps value * 10 + 9 within uint64, so no digit can
        // overflow; a longer number gives none.
        if (c < L'0' || c > L'9' || value > (UINT64_MAX - 9) / 10) {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - L'0');
    }
    return value;
}

// Each get holds mutex_ for its whole run, so a client performs one request at a time: deadline_,
// stall_ and buffer_ belong to the request in progress.
class WinHttpClient final : public HttpClient {
  public:
    // The client takes over the session handle, which session_ closes when the client is
    // destroyed.
    WinHttpClient(HINTERNET session, const HttpOptions& options)
        : session_(session), options_(options), buffer_(READ_BUFFER_SIZE) {}

    std::expected<void, std::string> get(std::string_view url, ResponseSink& sink,
                                         TimeLimit limit) override {
        const std::lock_guard lock(mutex_);
        // Limits of the previous request are cleared first; then at most one is set, matching the
        // kind of limit asked for, and none when its option is zero or inactive.
        deadline_.reset();
        stall_.reset();
        if (limit == TimeLimit::WholeRequest && options_.request_timeout.count() > 0) {
            deadline_ = Clock::now() + options_.request_timeout;
        }
        if (limit == TimeLimit::Stall && options_.stall_limit.active()) {
            stall_ = options_.stall_limit;
        }

        std::wstring wide_url = platform::utf8_to_wide(url);
        URL_COMPONENTS parts{};
        parts.dwStructSize = sizeof parts;
        // A length of -1 with a null pointer makes WinHttpCrackUrl point each part into wide_url
        // instead of copying, so the parts are copied into host and path while wide_url is still
        // alive.
        parts.dwSchemeLength = static_cast<DWORD>(-1);
        parts.dwHostNameLength = static_cast<DWORD>(-1);
        parts.dwUrlPathLength = static_cast<DWORD>(-1);
        parts.dwExtraInfoLength = static_cast<DWORD>(-1);
        if (!WinHttpCrackUrl(wide_url.c_str(), static_cast<DWORD>(wide_url.size()), 0, &parts)) {
            return std::unexpected(last_winhttp_error());
        }
        if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
            return std::unexpected(winhttp_error_text(ERROR_WINHTTP_UNRECOGNIZED_SCHEME));
        }
        const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
        std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
        path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
        if (path.empty()) {
            path = L"/";
        }

        // connection is declared before request, so request is closed first when both go out of
        // scope.
        const Handle connection(WinHttpConnect(session_.value, host.c_str(), parts.nPort, 0));
        if (!connection) {
            return std::unexpected(last_winhttp_error());
        }
        const Handle request(
            WinHttpOpenRequest(connection.value, L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                               WINHTTP_DEFAULT_ACCEPT_TYPES,
                               parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0));
        if (!request) {
            return std::unexpected(last_winhttp_error());
        }
        // The redirect limit and the proxy are per-request options and must be set before sending;
        // a proxy setting that could not be parsed fails the request here.
        if (auto configured = configure(request.value, url); !configured) {
            return configured;
        }
        if (auto timed = apply_timeouts(request.value); !timed) {
            return timed;
        }
        if (!WinHttpSendRequest(request.value, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                                WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
            !WinHttpReceiveResponse(request.value, nullptr)) {
            return std::unexpected(last_winhttp_error());
        }

        DWORD status = 0;
        DWORD size = sizeof status;
        if (!WinHttpQueryHeaders(
                request.value, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
            return std::unexpected(last_winhttp_error());
        }
        // A redirect that arrives here was not followed: the limit was reached, or it
        // would have left https.
        if (detail::is_redirect_status(static_cast<long>(status)) &&
            query_header(request.value, WINHTTP_QUERY_LOCATION)) {
            return std::unexpected(winhttp_error_text(ERROR_WINHTTP_REDIRECT_FAILED));
        }

        ResponseHead head;
        head.status = static_cast<int>(status);
        // Without an exact length read_body accepts a body of any size and cannot tell an early
        // close from the end.
        head.content_length = exact_length(request.value);
        // When the sink refuses the head, no body is read and the request ends with the same text
        // as a refused piece of body.
        if (!sink.on_head(head)) {
            return std::unexpected(std::string(detail::STOPPED_BY_RECEIVER));
        }
        return read_body(request.value, head.content_length, sink);
    }

  private:
    std::expected<void, std::string> configure(HINTERNET request, std::string_view url) {
        // max_redirects was checked to be non-negative when the client was made, so the cast to
        // DWORD keeps its value.
        DWORD redirects = static_cast<DWORD>(options_.max_redirects);
        if (!WinHttpSetOption(request, WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &redirects,
                              sizeof redirects)) {
            return std::unexpected(last_winhttp_error());
        }
        // The proxy configuration is read anew for each request; no proxy for this URL leaves the
        // session's direct connection in place.
        const auto chosen = proxy_for_url(user_proxy_config(), url);
        if (!chosen) {
            return std::unexpected(chosen.error());
        }
        const std::optional<ProxyEndpoint>& proxy = *chosen;
        if (!proxy) {
            return {};
        }
        std::wstring server = platform::utf8_to_wide(proxy->host_port());
        WINHTTP_PROXY_INFO info{};
        info.dwAccessType = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
        info.lpszProxy = server.data();
        // No bypass list is given to WinHTTP: the bypass rules were already applied by
        // proxy_for_url.
        info.lpszProxyBypass = nullptr;
        if (!WinHttpSetOption(request, WINHTTP_OPTION_PROXY, &info, sizeof info)) {
            return std::unexpected(last_winhttp_error());
        }
        // Credentials are set only when a user name was given; the password may be empty.
        if (!proxy->username.empty()) {
            std::wstring user = platform::utf8_to_wide(proxy->username);
            std::wstring password = platform::utf8_to_wide(proxy->password);
            if (!WinHttpSetOption(request, WINHTTP_OPTION_PROXY_USERNAME, user.data(),
                                  static_cast<DWORD>(user.size())) ||
                !WinHttpSetOption(request, WINHTTP_OPTION_PROXY_PASSWORD, password.data(),
                                  static_cast<DWORD>(password.size()))) {
                return std::unexpected(last_winhttp_error());
            }
        }
        return {};
    }

    // How long WinHTTP may wait for one send or receive, in milliseconds (0: no limit):
    // the time left of the whole request, or under a stall limit its window, since
    // nothing at all arriving for that long is below any rate. The timeout error when
    // the whole request's time has run out.
    std::expected<int, std::string> remaining() const {
        // A stall window wins over a deadline. The window was checked at creation to be at most
        // INT_MAX / 1000, so its milliseconds fit in int: a window of 30 gives 30000.
        if (stall_) {
            return static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(stall_->window).count());
        }
        if (!deadline_) {
            return 0;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(*deadline_ - Clock::now());
        if (left.count() <= 0) {
            return std::unexpected(winhttp_error_text(ERROR_WINHTTP_TIMEOUT));
        }
        return static_cast<int>(std::min<long long>(left.count(), INT_MAX));
    }

    // WinHttpSetTimeouts takes resolve, connect, send and receive times: name resolution and
    // connecting get connect, sending and receiving get the time left, as does the wait for the
    // response headers.
    std::expected<void, std::string> apply_timeouts(HINTERNET request) const {
        const auto left = remaining();
        if (!left) {
            return std::unexpected(left.error());
        }
        // Connecting may not outlast the whole request's deadline; a stall window leaves
        // the connect timeout as it is.
        int connect = static_cast<int>(options_.connect_timeout.count());
        // With 4000 ms left and connect_timeout 10000 or 0, connect becomes 4000; a
        // connect_timeout of 2000 stays 2000.
        if (deadline_ && (connect == 0 || connect > *left)) {
            connect = *left;
        }
        DWORD response = static_cast<DWORD>(*left);
        if (!WinHttpSetTimeouts(request, connect, connect, *left, *left) ||
            !WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response,
                              sizeof response)) {
            return std::unexpected(last_winhttp_error());
        }
        return {};
    }

    // Reads pieces until WinHTTP reports nothing more, handing each to the sink, then checks the
    // stated length and the deadline.
    std::expected<void, std::string> read_body(HINTERNET request,
                                               std::optional<std::uint64_t> length,
                                               ResponseSink& sink) {
        std::uint64_t received = 0;
        // WinHTTP has no rate limit of its own: the body's bytes are counted in windows of
        // the stall limit's length, and a window that ends with too few fails. A body that
        // stops altogether ends in the receive timeout, one window after its last piece.
        auto window_start = Clock::now();
        std::uint64_t window_bytes = 0;
        for (;;) {
            const auto left = remaining();
            if (!left) {
                return std::unexpected(left.error());
            }
            DWORD timeout = static_cast<DWORD>(*left);
            // The receive timeout is reset before each wait so it follows the shrinking time left
            // of the whole request.
            WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof timeout);
            // Wait for what has arrived and read just that, so that every piece is
            // handed on as it comes instead of waiting for a full buffer.
            DWORD available = 0;
            if (!WinHttpQueryDataAvailable(request, &available)) {
                return std::unexpected(last_winhttp_error());
            }
            DWORD read = 0;
            if (available > 0 &&
                !WinHttpReadData(request, buffer_.data(),
                                 std::min(available, static_cast<DWORD>(buffer_.size())), &read)) {
                return std::unexpected(last_winhttp_error());
            }
            // Zero bytes available means the body has ended, so read stays 0 and the loop ends.
            if (read == 0) {
                break;
            }
            if (stall_) {
                const auto now = Clock::now();
                // A window is judged only when a piece arrives: the bytes of the window just ended
                // are compared with bytes_per_second times its length, and this piece counts
                // toward the new one. With 1000 per second and a window of 10, a window needs
                // 10000 bytes; the limits checked at creation keep that product within uint64.
                if (now - window_start >= stall_->window) {
                    if (window_bytes < stall_->bytes_per_second *
                                           static_cast<std::uint64_t>(stall_->window.count())) {
                        return std::unexpected(winhttp_error_text(ERROR_WINHTTP_TIMEOUT));
                    }
                    window_start = now;
                    window_bytes = 0;
                }
                window_bytes += read;
            }
            received += read;
            if (!sink.on_body({buffer_.data(), read})) {
                return std::unexpected(std::string(detail::STOPPED_BY_RECEIVER));
            }
        }
        // With a stated length, too few bytes mean the connection closed early: a length of 1000
        // with 600 received gives "after 600 of 1000 bytes".
        if (length && received < *length) {
            return std::unexpected(fmt::format(
                "The connection closed after {} of {} bytes of the body", received, *length));
        }
        // The deadline is checked once more, so a whole-request limit that ran out during the last
        // read still fails the request.
        if (const auto left = remaining(); !left) {
            return std::unexpected(left.error());
        }
        return {};
    }

    Handle session_;
    HttpOptions options_;
    std::vector<std::uint8_t> buffer_;
    std::optional<Clock::time_point> deadline_;
    std::optional<StallLimit> stall_;
    std::mutex mutex_;
};

}  // namespace

namespace detail {

// The checks keep later conversions in range: timeouts fit the int and DWORD casts, the window
// fits them as milliseconds, max_redirects fits the DWORD cast, and bytes_per_second times the
// window fits in uint64 in read_body.
std::expected<std::shared_ptr<HttpClient>, std::string> make_backend_client(
    const HttpOptions& options) {
    if (options.connect_timeout.count() < 0 || options.request_timeout.count() < 0 ||
        options.max_redirects < 0 || options.connect_timeout.count() > INT_MAX ||
        options.request_timeout.count() > INT_MAX || options.stall_limit.window.count() < 0 ||
        options.stall_limit.window.count() > INT_MAX / 1000 ||
        options.stall_limit.bytes_per_second > UINT64_MAX / (INT_MAX / 1000)) {
        return std::unexpected("Invalid HTTP client options");
    }
    // No user agent: the request carries no User-Agent header. The proxy is set per
    // request, so the session itself connects directly.
    HINTERNET session = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                    WINHTTP_NO_PROXY_BYPASS, 0);
    if (session == nullptr) {
        return std::unexpected(last_winhttp_error());
    }
    return std::make_shared<WinHttpClient>(session, options);
}

}  // namespace detail
}  // namespace vexa::downloader

// The POSIX backend: libcurl with OpenSSL. Redirects are followed here rather than by
// libcurl, so that the proxy is chosen again for every hop and only the final response
// reaches the sink.

#include <curl/curl.h>

#include <array>
#include <cctype>
#include <limits>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "downloader/http_backend.h"
#include "downloader/proxy.h"

namespace vexa::downloader {
namespace {

using Clock = std::chrono::steady_clock;

std::string scheme_of(std::string_view url) {
    const auto target = url_target(url);
    return target ? target->scheme : std::string();
}

// One exchange (one hop of a request).
struct Exchange {
    CURL* easy = nullptr;
    ResponseSink* sink = nullptr;
    bool head_seen = false;  // the headers of a final (not interim) response ended
    bool redirect = false;   // that response is a redirect to follow
    bool sink_stopped = false;
    std::optional<std::string> location;  // of the response whose headers are arriving
};

// The value of a header line "Name: value" when its name is the given one.
std::optional<std::string_view> header_value(std::string_view line, std::string_view name) {
    if (line.size() <= name.size() || line[name.size()] != ':') {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(line[i])) !=
            std::tolower(static_cast<unsigned char>(name[i]))) {
            return std::nullopt;
        }
    }
    std::string_view value = line.substr(name.size() + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
        value.remove_prefix(1);
    }
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ' ||
                              value.back() == '\t')) {
        value.remove_suffix(1);
    }
    return value;
}

// A redirect target resolved against the URL that answered with it.
std::expected<std::string, std::string> resolve_location(const std::string& base,
                                                         const std::string& location) {
    CURLU* url = curl_url();
    if (url == nullptr) {
        return std::unexpected("Out of memory");
    }
    std::expected<std::string, std::string> result = std::unexpected("Bad redirect location");
    char* text = nullptr;
    if (curl_url_set(url, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
        curl_url_set(url, CURLUPART_URL, location.c_str(), CURLU_URLENCODE) == CURLUE_OK &&
        curl_url_get(url, CURLUPART_URL, &text, 0) == CURLUE_OK) {
        result = std::string(text);
    }
    curl_free(text);
    curl_url_cleanup(url);
    return result;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        exchange.location.reset();  // a new response begins (after an interim one)
        return size * count;
    }
    if (const auto value = header_value(line, "Location")) {
        exchange.location = std::string(*value);
        return size * count;
    }
    if (line != "\r\n" && line != "\n") {
        return size * count;
    }
    long code = 0;
    curl_easy_getinfo(exchange.easy, CURLINFO_RESPONSE_CODE, &code);
    if (code < 200) {
        return size * count;  // an interim response; the real one follows
    }
    exchange.head_seen = true;
    if (detail::is_redirect_status(code) && exchange.location && !exchange.location->empty()) {
        exchange.redirect = true;
        return size * count;
    }
    ResponseHead head;
    head.status = static_cast<int>(code);
    curl_off_t length = -1;
    // libcurl reports -1 for a chunked body, whatever Content-Length says.
    if (curl_easy_getinfo(exchange.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
        length >= 0) {
        head.content_length = static_cast<std::uint64_t>(length);
    }
    if (!exchange.sink->on_head(head)) {
        exchange.sink_stopped = true;
        return 0;
    }
    return size * count;
}

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    const std::size_t length = size * count;
    if (exchange.redirect || length == 0) {
        return length;  // the body of a redirect is dropped
    }
    if (!exchange.sink->on_body({reinterpret_cast<const std::uint8_t*>(data), length})) {
        exchange.sink_stopped = true;
        return CURL_WRITEFUNC_ERROR;
    }
    return length;
}

class CurlClient final : public HttpClient {
  public:
    CurlClient(CURL* easy, const HttpOptions& options) : easy_(easy), options_(options) {}
    ~CurlClient() override { curl_easy_cleanup(easy_); }
    CurlClient(const CurlClient&) = delete;
    CurlClient& operator=(const CurlClient&) = delete;

    std::expected<void, std::string> get(std::string_view url, ResponseSink& sink,
                                         TimeLimit limit) override {
        const std::lock_guard lock(mutex_);
        const auto start = Clock::now();
        const ProxyConfig proxies = user_proxy_config();
        std::string current(url);
        long redirects = 0;
        for (;;) {
            // Zero: no deadline for this hop.
            std::chrono::milliseconds remaining{0};
            if (limit == TimeLimit::WholeRequest && options_.request_timeout.count() > 0) {
                remaining =
                    options_.request_timeout -
                    std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
                if (remaining.count() <= 0) {
                    return std::unexpected(fmt::format(
                        "Operation timed out after {} milliseconds (redirects followed: {})",
                        options_.request_timeout.count(), redirects));
                }
            }
            Exchange exchange;
            exchange.easy = easy_;
            exchange.sink = &sink;
            if (auto result = perform(current, proxies, remaining, limit, exchange); !result) {
                return result;
            }
            if (!exchange.head_seen) {
                return std::unexpected("The server sent no response headers");
            }
            if (!exchange.redirect) {
                return {};
            }
            if (++redirects > options_.max_redirects) {
                return std::unexpected(
                    fmt::format("Maximum ({}) redirects followed", options_.max_redirects));
            }
            auto next = resolve_location(current, *exchange.location);
            if (!next) {
                return std::unexpected(next.error());
            }
            // As WinHTTP's default policy: a secure request never continues in clear.
            if (scheme_of(current) == "https" && scheme_of(*next) != "https") {
                return std::unexpected("Redirect from https to a non-https URL refused");
            }
            current = std::move(*next);
        }
    }

  private:
    std::expected<void, std::string> perform(const std::string& url, const ProxyConfig& proxies,
                                             std::chrono::milliseconds timeout, TimeLimit limit,
                                             Exchange& exchange) {
        // A reset keeps the connection cache, so a redirect to the same host reuses it.
        curl_easy_reset(easy_);
        std::array<char, CURL_ERROR_SIZE> error{};
        const auto chosen = proxy_for_url(proxies, url);
        if (!chosen) {
            return std::unexpected(chosen.error());
        }
        const std::optional<ProxyEndpoint>& proxy = *chosen;
        const std::string proxy_address = proxy ? proxy->address() : std::string();
        const char* ca_file = std::getenv("SSL_CERT_FILE");

        CURLcode rc = CURLE_OK;
        const auto set = [&](CURLoption option, auto value) {
            if (rc == CURLE_OK) {
                rc = curl_easy_setopt(easy_, option, value);
            }
        };
        set(CURLOPT_ERRORBUFFER, error.data());
        set(CURLOPT_URL, url.c_str());
        set(CURLOPT_PROTOCOLS_STR, "http,https");
        set(CURLOPT_FOLLOWLOCATION, 0L);
        set(CURLOPT_NOSIGNAL, 1L);
        set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
        set(CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
        if (limit == TimeLimit::Stall && options_.stall_limit.active()) {
            // libcurl fails with a timeout once its transfer rate (averaged over the last
            // few seconds) has stayed below the limit for the whole window.
            set(CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(options_.stall_limit.bytes_per_second));
            set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(options_.stall_limit.window.count()));
        }
        set(CURLOPT_HTTP_CONTENT_DECODING, 0L);
        set(CURLOPT_SSL_VERIFYPEER, 1L);
        set(CURLOPT_SSL_VERIFYHOST, 2L);
        if (ca_file != nullptr && *ca_file != '\0') {
            // OpenSSL's convention for a replacement CA file; libcurl does not read it.
            set(CURLOPT_CAINFO, ca_file);
            set(CURLOPT_PROXY_CAINFO, ca_file);
        }
        // The proxy is ours to choose: an empty text keeps libcurl from reading the
        // environment itself.
        set(CURLOPT_PROXY, proxy_address.c_str());
        set(CURLOPT_NOPROXY, "");
        if (proxy && !proxy->username.empty()) {
            set(CURLOPT_PROXYUSERNAME, proxy->username.c_str());
            set(CURLOPT_PROXYPASSWORD, proxy->password.c_str());
        }
        // Larger receive pieces than the 16 KiB default: fewer writes, digest updates and
        // progress calls per megabyte.
        set(CURLOPT_BUFFERSIZE, 256L * 1024L);
        set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        set(CURLOPT_HEADERFUNCTION, &on_header);
        set(CURLOPT_HEADERDATA, &exchange);
        set(CURLOPT_WRITEFUNCTION, &on_write);
        set(CURLOPT_WRITEDATA, &exchange);
        if (rc != CURLE_OK) {
            return std::unexpected(
                fmt::format("Cannot configure the request: {}", curl_easy_strerror(rc)));
        }
        rc = curl_easy_perform(easy_);
        curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, nullptr);
        if (rc == CURLE_OK) {
            return {};
        }
        if (exchange.sink_stopped) {
            return std::unexpected(std::string(detail::STOPPED_BY_RECEIVER));
        }
        return std::unexpected(error[0] != '\0' ? std::string(error.data())
                                                : std::string(curl_easy_strerror(rc)));
    }

    CURL* easy_;
    HttpOptions options_;
    std::mutex mutex_;
};

}  // namespace

namespace detail {

std::expected<std::shared_ptr<HttpClient>, std::string> make_backend_client(
    const HttpOptions& options) {
    static const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (init != CURLE_OK) {
        return std::unexpected(
            fmt::format("Cannot initialise libcurl: {}", curl_easy_strerror(init)));
    }
    if (options.connect_timeout.count() < 0 || options.request_timeout.count() < 0 ||
        options.stall_limit.window.count() < 0 ||
        options.stall_limit.window.count() > std::numeric_limits<long>::max() ||
        options.stall_limit.bytes_per_second >
            static_cast<std::uint64_t>(std::numeric_limits<long>::max()) ||
        options.max_redirects < 0) {
        return std::unexpected("Invalid HTTP client options");
    }
    CURL* easy = curl_easy_init();
    if (easy == nullptr) {
        return std::unexpected("Cannot create a libcurl handle");
    }
    return std::make_shared<CurlClient>(easy, options);
}

}  // namespace detail
}  // namespace vexa::downloader

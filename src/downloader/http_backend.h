#pragma once

// The one HTTP backend compiled for this platform: libcurl (http_client_curl.cpp) on
// POSIX, WinHTTP (http_client_winhttp.cpp) on Windows.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "downloader/http_client.h"

namespace vexa::downloader::detail {

// The statuses whose Location is followed.
inline bool is_redirect_status(long code) {
    return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

// get()'s error when the sink returned false.
inline constexpr std::string_view STOPPED_BY_RECEIVER = "The transfer was stopped by its receiver";

std::expected<std::shared_ptr<HttpClient>, std::string> make_backend_client(
    const HttpOptions& options);

}  // namespace vexa::downloader::detail

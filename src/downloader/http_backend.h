#pragma once

// The one HTTP backend compiled for this platform: libcurl (http_client_curl.cpp) on
// POSIX, WinHTTP (http_client_winhttp.cpp) on Windows.

#include <expected>
#include <memory>
#include <string>

#include "downloader/http_client.h"

namespace vexa::downloader::detail {

std::expected<std::shared_ptr<HttpClient>, std::string> make_backend_client(
    const HttpOptions& options);

}  // namespace vexa::downloader::detail

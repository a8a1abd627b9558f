// Proxy rules: the proxy settings of the environment and of the Internet Settings, the
// bypass lists, and the choice for a request URL.
// Input: lines, taken in turn as https_proxy, HTTP_PROXY, all_proxy, NO_PROXY,
// ProxyServer, ProxyOverride and the request URL (an empty or missing line: unset).

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "downloader/proxy.h"

namespace {

using namespace vexa::downloader;

void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "check failed: %s\n", what);
        std::abort();
    }
}

void choose(const ProxyConfig& config, std::string_view url) {
    const auto target = url_target(url);
    const auto proxy = proxy_for_url(config, url);
    if (!proxy || !*proxy) {
        return;
    }
    // A proxy is only ever the one set for the URL's scheme.
    check(target.has_value(), "a proxy is chosen only for a URL with a host");
    const auto& set = target->scheme == "https" ? config.https : config.http;
    check(set.has_value() && set->has_value() && **set == **proxy,
          "the proxy chosen is the one set for the scheme");
    (void)(*proxy)->address();
    (void)(*proxy)->host_port();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::array<std::optional<std::string>, 7> lines;
    for (auto& line : lines) {
        const auto end = input.find('\n');
        const std::string_view text = input.substr(0, end);
        if (!text.empty()) {
            line = std::string(text);
        }
        if (end == std::string_view::npos) {
            break;
        }
        input.remove_prefix(end + 1);
    }
    const std::string url = lines[6].value_or("https://updates.example/a");

    for (std::size_t i = 0; i < 6; ++i) {
        if (lines[i]) {
            if (const auto proxy = parse_proxy(*lines[i])) {
                (void)proxy->address();
            }
            (void)parse_proxy_setting("HTTPS_PROXY", *lines[i], 80);
            (void)parse_no_proxy(*lines[i]);
            (void)parse_proxy_override(*lines[i]);
        }
    }

    const auto environment = proxy_config_from_environment([&](const char* name) {
        constexpr std::array<std::string_view, 4> NAMES = {"https_proxy", "HTTP_PROXY", "all_proxy",
                                                           "NO_PROXY"};
        for (std::size_t i = 0; i < NAMES.size(); ++i) {
            if (NAMES[i] == name) {
                return lines[i];
            }
        }
        return std::optional<std::string>();
    });
    if (environment) {
        choose(*environment, url);
    }

    vexa::platform::InternetSettings settings;
    settings.proxy_enable = true;
    settings.proxy_server = lines[4].value_or("");
    settings.proxy_override = lines[5].value_or("");
    if (const auto internet = proxy_config_from_internet_settings(settings)) {
        choose(*internet, url);
    }
    return 0;
}

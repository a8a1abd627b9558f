/*
 * Turns proxy settings, from the proxy variables of the environment or else from the system's
 * internet settings, into a ProxyConfig: for each of http and https an optional choice holding
 * either a parsed endpoint or the error text of a setting that did not parse, plus bypass rules.
 * proxy_for_url reduces a URL to scheme, host and port, picks that scheme's choice, applies the
 * bypass rules and returns an endpoint, nothing (go direct) or the stored error. Proxies, bypass
 * entries and URLs all pass through split_host_port, so hosts compare in one form: lower case,
 * unbracketed, without trailing dots.
 */
#include "downloader/proxy.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace vexa::downloader {
namespace {

// Lower-cases byte by byte; the cast to unsigned char keeps std::tolower defined for bytes above
// 127.
std::string lower(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
        text.remove_prefix(1);
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.remove_suffix(1);
    }
    return text;
}

// The non-empty entries of a list whose entries are separated by any of the separators.
std::vector<std::string_view> list_entries(std::string_view text, std::string_view separators) {
    std::vector<std::string_view> entries;
    std::size_t start = 0;
    // Looping while start <= size takes the entry after the last separator, and adjacent
    // separators give nothing: "a,,b" with "," yields "a", skips the empty run at 2, yields "b"
    // from 3 to the end, and stops at start 5.
    while (start <= text.size()) {
        auto end = text.find_first_of(separators, start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        if (end > start) {
            entries.push_back(text.substr(start, end - start));
        }
        start = end + 1;
    }
    return entries;
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be decimal digits up to 65535: "8080" passes, "80a", "-1" and "70000"
    // fail, since from_chars takes no sign for an unsigned type.
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || value > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned value = 0;
        // A percent sign is decoded only when two hex digits follow it: "a%20b" becomes "a b",
        // while "%zz" or a trailing "%4" are copied as written.
        if (text[i] == '%' && i + 2 < text.size() &&
            std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16).ptr ==
                text.data() + i + 3) {
            out += static_cast<char>(value);
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Splits "host[:port]" where host may be a bracketed IPv6 literal. The host comes back
// in lower case without brackets and without a trailing dot.
struct HostPort {
    std::string host;
    std::optional<std::uint16_t> port;
    // False when a port was written but did not parse; an absent port with port_valid true means
    // none was written.
    bool port_valid = true;
};

HostPort split_host_port(std::string_view text) {
    HostPort out;
    std::string_view host = text;
    std::string_view port;
    bool has_port = false;
    // A bracketed host takes its port only from a ':' right after ']', and an unclosed bracket
    // leaves all after '[' as host. Unbracketed text has a port only with exactly one colon, so
    // "::1" is all host while "[::1]:8080" gives "::1" and 8080.
    if (text.starts_with('[')) {
        const auto close = text.find(']');
        if (close == std::string_view::npos) {
            host = text.substr(1);
        } else {
            host = text.substr(1, close - 1);
            const std::string_view rest = text.substr(close + 1);
            if (rest.starts_with(':')) {
                has_port = true;
                port = rest.substr(1);
            }
        }
    } else if (std::ranges::count(text, ':') == 1) {
        const auto colon = text.find(':');
        host = text.substr(0, colon);
        has_port = true;
        port = text.substr(colon + 1);
    }
    out.host = lower(host);
    // Trailing dots are dropped so "host." compares equal to "host".
    while (!out.host.empty() && out.host.back() == '.') {
        out.host.pop_back();
    }
    if (has_port) {
        out.port = parse_port(port);
        out.port_valid = out.port.has_value();
    }
    return out;
}

// The port part of "host:port" or "[v6]:port" as written.
std::string_view port_text(std::string_view host_port) {
    // A ':' before the last ']' belongs to an IPv6 address, so then there is no port text.
    const auto close = host_port.rfind(']');
    const auto colon = host_port.rfind(':');
    if (colon == std::string_view::npos || (close != std::string_view::npos && colon < close)) {
        return {};
    }
    return host_port.substr(colon + 1);
}

// A proxy setting as it may be shown: user name and password replaced by "***".
std::string without_credentials(std::string_view text) {
    const auto sep = text.find("://");
    const std::size_t start = sep == std::string_view::npos ? 0 : sep + 3;
    const auto end = std::min(text.find('/', start), text.size());
    const auto at = text.substr(start, end - start).rfind('@');
    if (at == std::string_view::npos) {
        return std::string(text);
    }
    return fmt::format("{}***{}", text.substr(0, start), text.substr(start + at));
}

// "*" matches any run of characters; the comparison is case-insensitive (both sides
// are lower case here).
bool wildcard_match(std::string_view pattern, std::string_view text) {
    // Greedy matching with backtracking: on a mismatch the last '*' absorbs one more character and
    // matching resumes after it. For "a*c" against "abbc" the star takes nothing, then "b", then
    // "bb", after which 'c' matches and the pattern is used up.
    std::size_t p = 0;
    std::size_t t = 0;
    std::size_t star = std::string_view::npos;
    std::size_t resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

// Rules are tried in order and the first match bypasses; a rule with a port applies only to a
// target on that port, the target's port already defaulted from its scheme.
bool bypassed(const std::vector<BypassRule>& rules, const UrlTarget& target) {
    for (const BypassRule& rule : rules) {
        if (rule.port && *rule.port != target.port) {
            continue;
        }
        switch (rule.kind) {
            case BypassRule::Kind::All:
                return true;
            case BypassRule::Kind::Local:
                // Local covers plain names without a dot; the colon test keeps IPv6 literals out.
                if (target.host.find('.') == std::string::npos &&
                    target.host.find(':') == std::string::npos) {
                    return true;
                }
                break;
            case BypassRule::Kind::Domain:
                // A domain rule matches the host itself or a subdomain at a dot: "example.com"
                // matches "a.example.com" but not "badexample.com".
                if (target.host == rule.pattern ||
                    (target.host.size() > rule.pattern.size() &&
                     target.host.ends_with(rule.pattern) &&
                     target.host[target.host.size() - rule.pattern.size() - 1] == '.')) {
                    return true;
                }
                break;
            case BypassRule::Kind::Wildcard:
                if (wildcard_match(rule.pattern, target.host)) {
                    return true;
                }
                break;
        }
    }
    return false;
}

}  // namespace

std::string ProxyEndpoint::host_port() const {
    // A colon can only be part of an IPv6 literal here, which is rebracketed so the port separator
    // stays unambiguous: "::1" with 8080 gives "[::1]:8080".
    const bool ipv6 = host.find(':') != std::string::npos;
    return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::string ProxyEndpoint::address() const {
    return scheme + "://" + host_port();
}

// A written scheme is lower-cased, else proxy.scheme keeps its default; anything after the first
// '/' is dropped. Credentials end at the last '@' and split at their first ':', so a password may
// contain ':'; both are percent-decoded. Without a written port, default_port is used.
std::expected<ProxyEndpoint, std::string> parse_proxy(std::string_view text,
                                                      std::uint16_t default_port) {
    text = trim(text);
    ProxyEndpoint proxy;
    if (const auto sep = text.find("://"); sep != std::string_view::npos) {
        proxy.scheme = lower(text.substr(0, sep));
        text.remove_prefix(sep + 3);
    }
    if (const auto slash = text.find('/'); slash != std::string_view::npos) {
        text = text.substr(0, slash);
    }
    if (const auto at = text.rfind('@'); at != std::string_view::npos) {
        const std::string_view credentials = text.substr(0, at);
        const auto colon = credentials.find(':');
        proxy.username = percent_decode(credentials.substr(0, colon));
        if (colon != std::string_view::npos) {
            proxy.password = percent_decode(credentials.substr(colon + 1));
        }
        text.remove_prefix(at + 1);
    }
    const HostPort host_port = split_host_port(text);
    if (host_port.host.empty()) {
        return std::unexpected("no host name");
    }
    if (!host_port.port_valid) {
        return std::unexpected(fmt::format("bad port \"{}\"", port_text(text)));
    }
    proxy.host = host_port.host;
    proxy.port = host_port.port.value_or(default_port);
    return proxy;
}

// Wraps a parse error with the setting's name and its text, credentials masked, so the message can
// be shown.
ProxyChoice parse_proxy_setting(std::string_view setting, std::string_view text,
                                std::uint16_t default_port) {
    auto proxy = parse_proxy(text, default_port);
    if (!proxy) {
        return std::unexpected(fmt::format("Invalid proxy setting {}=\"{}\": {}", setting,
                                           without_credentials(trim(text)), proxy.error()));
    }
    return proxy;
}

// Entries split on commas, spaces and tabs. Leading dots are stripped, so ".example.com" is a
// domain rule for example.com and its subdomains; entries with no host or a bad port are dropped
// without an error.
std::vector<BypassRule> parse_no_proxy(std::string_view text) {
    std::vector<BypassRule> rules;
    for (const std::string_view entry : list_entries(text, ", \t")) {
        if (entry == "*") {
            rules.push_back({BypassRule::Kind::All, "*", std::nullopt});
            continue;
        }
        HostPort host_port = split_host_port(entry);
        while (host_port.host.starts_with('.')) {
            host_port.host.erase(0, 1);
        }
        if (host_port.host.empty() || !host_port.port_valid) {
            continue;
        }
        rules.push_back({BypassRule::Kind::Domain, host_port.host, host_port.port});
    }
    return rules;
}

std::vector<BypassRule> parse_proxy_override(std::string_view text) {
    std::vector<BypassRule> rules;
    for (const std::string_view item : list_entries(text, ";")) {
        const std::string entry = lower(trim(item));
        if (entry.empty()) {
            continue;
        }
        if (entry == "<local>") {
            rules.push_back({BypassRule::Kind::Local, entry, std::nullopt});
        } else if (entry == "*") {
            rules.push_back({BypassRule::Kind::All, entry, std::nullopt});
        } else {
            std::string_view pattern = entry;
            if (const auto sep = pattern.find("://"); sep != std::string_view::npos) {
                pattern.remove_prefix(sep + 3);
            }
            HostPort host_port = split_host_port(pattern);
            if (host_port.host.empty() || !host_port.port_valid) {
                continue;
            }
            rules.push_back({BypassRule::Kind::Wildcard, host_port.host, host_port.port});
        }
    }
    return rules;
}

std::optional<UrlTarget> url_target(std::string_view url) {
    const auto sep = url.find("://");
    if (sep == std::string_view::npos) {
        return std::nullopt;
    }
    UrlTarget target;
    target.scheme = lower(url.substr(0, sep));
    std::string_view rest = url.substr(sep + 3);
    // The authority ends at the first '/', '?' or '#', and user info up to the last '@' is
    // dropped.
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const auto at = rest.rfind('@'); at != std::string_view::npos) {
        rest.remove_prefix(at + 1);
    }
    const HostPort host_port = split_host_port(rest);
    if (host_port.host.empty() || !host_port.port_valid) {
        return std::nullopt;
    }
    target.host = host_port.host;
    // An explicit port wins; otherwise https gets 443 and every other scheme 80.
    if (host_port.port) {
        target.port = *host_port.port;
    } else if (target.scheme == "https") {
        target.port = 443;
    } else {
        target.port = 80;
    }
    return target;
}

std::optional<std::string> process_environment(const char* name) {
    const char* value = std::getenv(name);
    // An empty variable counts as unset, so the other spelling or the internet settings are
    // consulted.
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    return std::string(value);
}

std::optional<ProxyConfig> proxy_config_from_environment(const EnvironmentLookup& lookup) {
    // The lower-case spelling wins, as curl and most tools read them.
    struct Setting {
        const char* name;
        std::string value;
    };
    const auto either = [&](const char* low, const char* up) -> std::optional<Setting> {
        if (auto value = lookup(low)) {
            return Setting{low, std::move(*value)};
        }
        if (auto value = lookup(up)) {
            return Setting{up, std::move(*value)};
        }
        return std::nullopt;
    };
    const auto https = either("https_proxy", "HTTPS_PROXY");
    const auto http = either("http_proxy", "HTTP_PROXY");
    const auto all = either("all_proxy", "ALL_PROXY");
    // Only when none of the three proxy variables is set is nothing returned, letting the internet
    // settings decide; no_proxy alone does not count.
    if (!https && !http && !all) {
        return std::nullopt;
    }
    ProxyConfig config;
    const auto choose = [&](const std::optional<Setting>& specific) -> std::optional<ProxyChoice> {
        // all_proxy stands in for a scheme without its own variable; each scheme keeps its own
        // result, so a bad https_proxy fails only https requests.
        const auto& setting = specific ? specific : all;
        if (!setting) {
            return std::nullopt;
        }
        return parse_proxy_setting(setting->name, setting->value);
    };
    config.https = choose(https);
    config.http = choose(http);
    if (const auto no_proxy = either("no_proxy", "NO_PROXY")) {
        config.bypass = parse_no_proxy(no_proxy->value);
    }
    return config;
}

std::optional<ProxyConfig> proxy_config_from_internet_settings(
    const platform::InternetSettings& settings) {
    // A disabled or blank ProxyServer gives no configuration.
    if (!settings.proxy_enable || trim(settings.proxy_server).empty()) {
        return std::nullopt;
    }
    ProxyConfig config;
    const std::string_view server = settings.proxy_server;
    if (server.find('=') == std::string_view::npos) {
        // One proxy for every protocol.
        config.http = parse_proxy_setting("ProxyServer", server, 80);
        config.https = config.http;
    } else {
        // "http=host:port;https=host:port;ftp=...": a protocol not listed goes direct.
        for (const std::string_view entry : list_entries(server, "; ")) {
            // Entries split on ';' and spaces; entries without '=' are ignored, and a later entry
            // for the same protocol replaces an earlier one.
            const auto eq = entry.find('=');
            if (eq == std::string_view::npos) {
                continue;
            }
            const std::string protocol = lower(trim(entry.substr(0, eq)));
            if (protocol == "http") {
                config.http = parse_proxy_setting("ProxyServer", entry.substr(eq + 1), 80);
            } else if (protocol == "https") {
                config.https = parse_proxy_setting("ProxyServer", entry.substr(eq + 1), 80);
            }
        }
    }
    config.bypass = parse_proxy_override(settings.proxy_override);
    return config;
}

// Environment variables take precedence over the internet settings, and both are read on every
// call; with neither, a default ProxyConfig is returned.
ProxyConfig user_proxy_config() {
    if (auto config = proxy_config_from_environment(process_environment)) {
        return *config;
    }
    if (const auto settings = platform::read_internet_settings()) {
        if (auto config = proxy_config_from_internet_settings(*settings)) {
            return *config;
        }
    }
    return {};
}

std::expected<std::optional<ProxyEndpoint>, std::string> proxy_for_url(const ProxyConfig& config,
                                                                       std::string_view url) {
    // A URL that cannot be reduced to a host, and any scheme but http and https, go direct.
    const auto target = url_target(url);
    if (!target) {
        return std::nullopt;
    }
    // proxy points at the scheme's optional choice: unset means direct, an error means the setting
    // did not parse.
    const std::optional<ProxyChoice>* proxy = nullptr;
    if (target->scheme == "https") {
        proxy = &config.https;
    } else if (target->scheme == "http") {
        proxy = &config.http;
    } else {
        return std::nullopt;
    }
    // A bypassed host goes direct whatever the proxy setting says; any other request
    // through a setting that cannot be used fails rather than going around it.
    if (!*proxy || bypassed(config.bypass, *target)) {
        return std::nullopt;
    }
    // **proxy is the ProxyChoice; when it holds an error, the request fails instead of going
    // direct.
    if (!**proxy) {
        return std::unexpected((*proxy)->error());
    }
    return ***proxy;
}

}  // namespace vexa::downloader

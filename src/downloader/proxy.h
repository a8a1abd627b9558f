#pragma once

// Which proxy a request goes through. The environment variables HTTPS_PROXY,
// HTTP_PROXY, ALL_PROXY and NO_PROXY (either letter case; the lower-case one wins when
// both are set) take precedence; when none of them names a proxy, the Internet Settings
// apply (Windows only: ProxyEnable, ProxyServer, ProxyOverride). Both HTTP backends
// decide per request URL with these rules. A setting that names a proxy which cannot be
// parsed is never skipped silently: a request it applies to fails with a text that names
// the setting, rather than going around the proxy the user asked for.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/internet_settings.h"

namespace vexa::downloader {

// A proxy to connect through. The credentials are kept apart from the address so that
// the address can be shown without them.
struct ProxyEndpoint {
    std::string scheme = "http";
    std::string host;  // an IPv6 literal without brackets
    std::uint16_t port = 0;
    std::string username;  // percent-decoded
    std::string password;  // percent-decoded

    // "scheme://host:port", IPv6 hosts in brackets, never the credentials.
    std::string address() const;
    // "host:port" (IPv6 in brackets), the form WinHTTP takes.
    std::string host_port() const;
    bool operator==(const ProxyEndpoint&) const = default;
};

// One bypass rule. From NO_PROXY: "*" (everything), a domain ("example.com" or
// ".example.com": the domain and every name below it), a host with a port
// ("host:8443"), an IP literal. From ProxyOverride: a pattern with "*" wildcards, or
// "<local>" (every host name without a dot).
struct BypassRule {
    enum class Kind { All, Domain, Wildcard, Local };
    Kind kind = Kind::Domain;
    std::string pattern;  // lower case, without brackets or trailing dot
    std::optional<std::uint16_t> port;
    bool operator==(const BypassRule&) const = default;
};

// The proxy a setting names, or why it cannot be used: "Invalid proxy setting
// <setting>=\"<value>\": <reason>", the value shown without its credentials.
using ProxyChoice = std::expected<ProxyEndpoint, std::string>;

struct ProxyConfig {
    std::optional<ProxyChoice> http;   // for http:// URLs; nothing: direct
    std::optional<ProxyChoice> https;  // for https:// URLs; nothing: direct
    std::vector<BypassRule> bypass;
    bool operator==(const ProxyConfig&) const = default;
};

// Reads one environment variable; nothing when it is unset.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

// The process environment (an empty value counts as unset).
std::optional<std::string> process_environment(const char* name);

// The rules from the environment variables; nothing when no proxy variable is set.
std::optional<ProxyConfig> proxy_config_from_environment(const EnvironmentLookup& lookup);

// The rules from the Internet Settings; nothing when the proxy is not enabled.
std::optional<ProxyConfig> proxy_config_from_internet_settings(
    const platform::InternetSettings& settings);

// The user's configuration now: the environment, else the Internet Settings, else none.
ProxyConfig user_proxy_config();

// The proxy for a request URL, or nothing for a direct connection (no proxy for its
// scheme, or its host bypassed). Error: the proxy setting for the URL's scheme cannot be
// parsed (ProxyChoice's text); the request must not be sent then.
std::expected<std::optional<ProxyEndpoint>, std::string> proxy_for_url(const ProxyConfig& config,
                                                                       std::string_view url);

// Parses a proxy given as "[scheme://][user[:password]@]host[:port][/]", with the port
// given or default_port (1080 as curl assumes for the environment variables, 80 for the
// Internet Settings). Error: why it cannot be used ("no host name", "bad port \"x\"").
std::expected<ProxyEndpoint, std::string> parse_proxy(std::string_view text,
                                                      std::uint16_t default_port = 1080);

// parse_proxy for the value of the named setting (an environment variable's name or
// "ProxyServer"), its error in ProxyChoice's form.
ProxyChoice parse_proxy_setting(std::string_view setting, std::string_view text,
                                std::uint16_t default_port = 1080);

// Parses a NO_PROXY list (separated by commas and blanks).
std::vector<BypassRule> parse_no_proxy(std::string_view text);

// Parses a ProxyOverride list (separated by semicolons).
std::vector<BypassRule> parse_proxy_override(std::string_view text);

// The scheme (lower case), host (lower case, without brackets) and port of a URL; the
// port defaults to 80 for http and 443 for https. Nothing when the URL has no host.
struct UrlTarget {
    std::string scheme;
    std::string host;
    std::uint16_t port = 0;
};
std::optional<UrlTarget> url_target(std::string_view url);

}  // namespace vexa::downloader

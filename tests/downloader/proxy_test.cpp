#include "downloader/proxy.h"

#include <map>
#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "support/env.h"

namespace vexa::downloader {
namespace {

using Env = std::map<std::string, std::string>;

EnvironmentLookup lookup_in(const Env& env) {
    return [&env](const char* name) -> std::optional<std::string> {
        const auto it = env.find(name);
        if (it == env.end() || it->second.empty()) {
            return std::nullopt;
        }
        return it->second;
    };
}

// The proxy address chosen for a URL, "direct", or "refused: <error>".
std::string choice(const ProxyConfig& config, const std::string& url) {
    const auto proxy = proxy_for_url(config, url);
    if (!proxy) {
        return "refused: " + proxy.error();
    }
    return *proxy ? (*proxy)->address() : "direct";
}

struct EnvCase {
    const char* name;
    Env env;
    const char* url;
    const char* expected;  // proxy address or "direct"
};

class EnvironmentRules : public testing::TestWithParam<EnvCase> {};

TEST_P(EnvironmentRules, ChooseProxyPerUrl) {
    const EnvCase& c = GetParam();
    const auto config = proxy_config_from_environment(lookup_in(c.env)).value_or(ProxyConfig{});
    EXPECT_EQ(choice(config, c.url), c.expected);
}

const char* const HTTPS_URL = "https://updates.example.com/x/version.json";
const char* const HTTP_URL = "http://updates.example.com/x";

INSTANTIATE_TEST_SUITE_P(
    Proxy, EnvironmentRules,
    testing::Values(
        EnvCase{"nothing_set", {}, HTTPS_URL, "direct"},
        EnvCase{"https_upper", {{"HTTPS_PROXY", "http://p:3128"}}, HTTPS_URL, "http://p:3128"},
        EnvCase{"https_lower", {{"https_proxy", "p:3128"}}, HTTPS_URL, "http://p:3128"},
        EnvCase{"lower_wins",
                {{"https_proxy", "low:1"}, {"HTTPS_PROXY", "up:2"}},
                HTTPS_URL,
                "http://low:1"},
        EnvCase{"empty_lower_falls_back",
                {{"https_proxy", ""}, {"HTTPS_PROXY", "up:2"}},
                HTTPS_URL,
                "http://up:2"},
        EnvCase{"https_var_not_for_http", {{"HTTPS_PROXY", "p:1"}}, HTTP_URL, "direct"},
        EnvCase{"http_upper_for_http", {{"HTTP_PROXY", "p:8080"}}, HTTP_URL, "http://p:8080"},
        EnvCase{"http_var_not_for_https", {{"http_proxy", "p:8080"}}, HTTPS_URL, "direct"},
        EnvCase{"all_proxy_fallback", {{"ALL_PROXY", "a:9"}}, HTTPS_URL, "http://a:9"},
        EnvCase{"all_proxy_lower", {{"all_proxy", "a:9"}}, HTTP_URL, "http://a:9"},
        EnvCase{"specific_beats_all",
                {{"ALL_PROXY", "a:9"}, {"HTTPS_PROXY", "s:8"}},
                HTTPS_URL,
                "http://s:8"},
        EnvCase{"default_port_1080", {{"HTTPS_PROXY", "http://p"}}, HTTPS_URL, "http://p:1080"},
        EnvCase{"credentials_not_in_address",
                {{"HTTPS_PROXY", "http://user:secret@p:3128/"}},
                HTTPS_URL,
                "http://p:3128"},
        EnvCase{"no_proxy_star", {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "*"}}, HTTPS_URL, "direct"},
        EnvCase{"no_proxy_lower",
                {{"HTTPS_PROXY", "p:1"}, {"no_proxy", "example.com"}},
                HTTPS_URL,
                "direct"},
        EnvCase{"domain_suffix",
                {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "example.com"}},
                "https://a.b.example.com/",
                "direct"},
        EnvCase{"leading_dot_suffix",
                {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", ".example.com"}},
                "https://www.example.com/",
                "direct"},
        EnvCase{"leading_dot_covers_domain",
                {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", ".example.com"}},
                "https://example.com/",
                "direct"},
        EnvCase{"suffix_needs_label_boundary",
                {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "example.com"}},
                "https://badexample.com/",
                "http://p:1"},
        EnvCase{"case_insensitive",
                {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "Example.COM"}},
                "https://UPDATES.example.com/",
                "direct"},
        EnvCase{"list_with_blanks",
                {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "foo.org, example.com ,bar"}},
                HTTPS_URL,
                "direct"},
        EnvCase{"host_port_match",
                {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "updates.example.com:443"}},
                HTTPS_URL,
                "direct"},
        EnvCase{"host_port_other_port",
                {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "updates.example.com:8443"}},
                HTTPS_URL,
                "http://p:1"},
        EnvCase{"explicit_url_port",
                {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "localhost:8443"}},
                "https://localhost:8443/a",
                "direct"},
        EnvCase{"ipv4_literal",
                {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "127.0.0.1"}},
                "https://127.0.0.1:9000/a",
                "direct"},
        EnvCase{"ipv4_other",
                {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "127.0.0.1"}},
                "https://127.0.0.2/a",
                "http://p:1"},
        EnvCase{"ipv6_literal",
                {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "::1"}},
                "https://[::1]:8443/a",
                "direct"},
        EnvCase{"ipv6_bracketed_with_port",
                {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "[::1]:8443"}},
                "https://[::1]:8443/a",
                "direct"},
        EnvCase{"ipv6_proxy_address",
                {{"HTTPS_PROXY", "http://[fd00::1]:3128"}},
                HTTPS_URL,
                "http://[fd00::1]:3128"},
        EnvCase{"userinfo_in_url_ignored",
                {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "example.com"}},
                "https://user@evil.test@example.com/",
                "direct"},
        EnvCase{"no_proxy_alone_is_no_proxy", {{"NO_PROXY", "x"}}, HTTPS_URL, "direct"},
        // A setting that cannot be parsed refuses the request, naming the variable read.
        EnvCase{
            "bad_port",
            {{"HTTPS_PROXY", "http://p:99999"}},
            HTTPS_URL,
            "refused: Invalid proxy setting HTTPS_PROXY=\"http://p:99999\": bad port \"99999\""},
        EnvCase{"bad_lower_wins_over_good_upper",
                {{"https_proxy", "http://:3128"}, {"HTTPS_PROXY", "p:1"}},
                HTTPS_URL,
                "refused: Invalid proxy setting https_proxy=\"http://:3128\": no host name"},
        EnvCase{"credentials_not_shown",
                {{"HTTPS_PROXY", " http://us%40er:secret@p:x/ "}},
                HTTPS_URL,
                "refused: Invalid proxy setting HTTPS_PROXY=\"http://***@p:x/\": bad port \"x\""},
        EnvCase{"bad_all_proxy_for_http",
                {{"HTTPS_PROXY", "p:1"}, {"ALL_PROXY", "p:x"}},
                HTTP_URL,
                "refused: Invalid proxy setting ALL_PROXY=\"p:x\": bad port \"x\""},
        EnvCase{"bad_all_proxy_unused_for_https",
                {{"HTTPS_PROXY", "p:1"}, {"ALL_PROXY", "p:x"}},
                HTTPS_URL,
                "http://p:1"},
        EnvCase{"bad_http_proxy_unused_for_https", {{"HTTP_PROXY", "p:x"}}, HTTPS_URL, "direct"},
        EnvCase{"bad_but_bypassed",
                {{"HTTPS_PROXY", "p:x"}, {"NO_PROXY", "example.com"}},
                HTTPS_URL,
                "direct"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProxyParse, CredentialsAreKeptApartAndDecoded) {
    const auto proxy = parse_proxy("http://us%40er:p%3Ass@proxy.local:3128");
    ASSERT_TRUE(proxy);
    EXPECT_EQ(proxy->username, "us@er");
    EXPECT_EQ(proxy->password, "p:ss");
    EXPECT_EQ(proxy->address(), "http://proxy.local:3128");
    EXPECT_EQ(proxy->host_port(), "proxy.local:3128");
}

TEST(ProxyParse, RejectsWhatHasNoHostOrABadPort) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "no host name"},           {"  ", "no host name"},   {"http://", "no host name"},
        {"http://:80", "no host name"}, {"u:p@", "no host name"}, {"p:99999", "bad port \"99999\""},
        {"p:abc", "bad port \"abc\""},  {"p:", "bad port \"\""},  {"[::1]:x", "bad port \"x\""},
    };
    for (const auto& [text, reason] : cases) {
        const auto proxy = parse_proxy(text);
        ASSERT_FALSE(proxy) << text;
        EXPECT_EQ(proxy.error(), reason) << text;
    }
}

struct SettingsCase {
    const char* name;
    platform::InternetSettings settings;
    const char* url;
    const char* expected;
};

class InternetSettingsRules : public testing::TestWithParam<SettingsCase> {};

TEST_P(InternetSettingsRules, ChooseProxyPerUrl) {
    const SettingsCase& c = GetParam();
    const auto config = proxy_config_from_internet_settings(c.settings).value_or(ProxyConfig{});
    EXPECT_EQ(choice(config, c.url), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Proxy, InternetSettingsRules,
    testing::Values(
        SettingsCase{"disabled", {false, "p:8080", ""}, HTTPS_URL, "direct"},
        SettingsCase{"enabled_without_server", {true, "", ""}, HTTPS_URL, "direct"},
        SettingsCase{"one_for_all", {true, "p:8080", ""}, HTTPS_URL, "http://p:8080"},
        SettingsCase{"one_for_all_http", {true, "p:8080", ""}, HTTP_URL, "http://p:8080"},
        SettingsCase{"default_port_80", {true, "p", ""}, HTTPS_URL, "http://p:80"},
        SettingsCase{"per_protocol_https",
                     {true, "http=h:1;https=s:2;ftp=f:3", ""},
                     HTTPS_URL,
                     "http://s:2"},
        SettingsCase{"per_protocol_http", {true, "http=h:1;https=s:2", ""}, HTTP_URL, "http://h:1"},
        SettingsCase{
            "per_protocol_missing_goes_direct", {true, "http=h:1", ""}, HTTPS_URL, "direct"},
        SettingsCase{
            "override_wildcard", {true, "p:1", "*.example.com;intranet"}, HTTPS_URL, "direct"},
        SettingsCase{"override_exact", {true, "p:1", "intranet"}, "https://intranet/", "direct"},
        SettingsCase{"override_no_match", {true, "p:1", "*.example.org"}, HTTPS_URL, "http://p:1"},
        SettingsCase{
            "override_ip_prefix", {true, "p:1", "192.168.*"}, "https://192.168.1.7/", "direct"},
        SettingsCase{"local_plain_name", {true, "p:1", "<local>"}, "https://fileserver/", "direct"},
        SettingsCase{"local_not_dotted", {true, "p:1", "<local>"}, HTTPS_URL, "http://p:1"},
        SettingsCase{"override_case", {true, "p:1", "*.EXAMPLE.com"}, HTTPS_URL, "direct"},
        SettingsCase{"bad_server",
                     {true, "p:99999", ""},
                     HTTPS_URL,
                     "refused: Invalid proxy setting ProxyServer=\"p:99999\": bad port \"99999\""},
        SettingsCase{"bad_per_protocol_https",
                     {true, "http=h:1;https=s:x", ""},
                     HTTPS_URL,
                     "refused: Invalid proxy setting ProxyServer=\"s:x\": bad port \"x\""},
        SettingsCase{
            "bad_https_unused_for_http", {true, "http=h:1;https=s:x", ""}, HTTP_URL, "http://h:1"},
        SettingsCase{"bad_server_bypassed", {true, "p:x", "*.example.com"}, HTTPS_URL, "direct"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProxyPrecedence, ProcessEnvironmentIsRead) {
    const char* const names[] = {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY",
                                 "all_proxy",   "ALL_PROXY",   "no_proxy",   "NO_PROXY"};
    std::map<std::string, std::string> saved;
    for (const char* name : names) {
        if (const char* value = std::getenv(name)) {
            saved[name] = value;
        }
        test::unset_env(name);
    }
    EXPECT_EQ(choice(user_proxy_config(), HTTPS_URL), "direct");
    test::set_env("HTTPS_PROXY", "http://env-proxy:3128");
    EXPECT_EQ(choice(user_proxy_config(), HTTPS_URL), "http://env-proxy:3128");
    test::set_env("NO_PROXY", "example.com");
    EXPECT_EQ(choice(user_proxy_config(), HTTPS_URL), "direct");
    for (const char* name : names) {
        test::unset_env(name);
    }
    for (const auto& [name, value] : saved) {
        test::set_env(name.c_str(), value);
    }
}

}  // namespace
}  // namespace vexa::downloader

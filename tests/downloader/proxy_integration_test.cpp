// Requests through a real forward proxy (Debian's tinyproxy, started here with its own
// configuration on a free loopback port), chosen by the environment variables.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/temp_folder.h"

#include "downloader/download.h"
#include "support/env.h"
#include "support/https_server.h"

// Declared for posix_spawnp, which passes this process's environment on to the proxy.
extern char** environ;

namespace vexa::downloader {
namespace {

namespace fs = std::filesystem;

// Lists every variable the client may read when choosing a proxy, in both letter cases. Each test
// clears them all first so the outer environment cannot steer a case.
const char* const PROXY_VARIABLES[] = {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY",
                                       "all_proxy",   "ALL_PROXY",   "no_proxy",   "NO_PROXY"};

// Binding to port 0 lets the kernel pick an unused loopback port, which getsockname reads back.
// The socket is then closed so the proxy can bind that port itself.
int free_loopback_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// Returns true once something listens on the port, and is used to wait for the proxy to start.
bool accepts_connections(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

using test::read_file;

// tinyproxy in the foreground, logging every request; stopped with its process.
class ForwardProxy {
  public:
    ForwardProxy() {
        // mkdtemp replaces the XXXXXX in place, so pattern then holds the new folder's path.
        char pattern[] = "/tmp/vexa-proxy-test-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            throw std::runtime_error("cannot create the proxy's folder");
        }
        dir_ = pattern;
        port_ = free_loopback_port();
        // The proxy listens on loopback and accepts only loopback clients. It logs at Info level
        // into its folder, where connects_to looks for CONNECT lines.
        std::ofstream(dir_ / "tinyproxy.conf")
            << "Port " << port_ << "\nListen 127.0.0.1\nTimeout 30\nAllow 127.0.0.1\n"
            << "LogFile \"" << (dir_ / "tinyproxy.log").string() << "\"\nLogLevel Info\n"
            << "MaxClients 20\n";  // no ConnectPort line: CONNECT to every port
        const std::string config = (dir_ / "tinyproxy.conf").string();
        // -d keeps the proxy in the foreground, so pid_ is the proxy itself and the destructor can
        // stop and reap it.
        const char* argv[] = {"tinyproxy", "-d", "-c", config.c_str(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Its standard output and error go to /dev/null, keeping them out of the test output.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int rc =
            posix_spawnp(&pid_, "tinyproxy", &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            throw std::runtime_error("cannot start tinyproxy");
        }
        // Polls every 10 ms and stops waiting after 1000 tries, about 10 s.
        for (int i = 0; i < 1000 && !accepts_connections(port_); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // Sends SIGTERM, then waitpid reaps the child. The folder is removed with an error_code so the
    // destructor never throws.
    ~ForwardProxy() {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    ForwardProxy(const ForwardProxy&) = delete;
    ForwardProxy& operator=(const ForwardProxy&) = delete;

    int port() const { return port_; }
    std::string log() const { return read_file(dir_ / "tinyproxy.log"); }

  private:
    fs::path dir_;
    int port_ = 0;
    pid_t pid_ = -1;
};

struct ProxyCase {
    const char* name;
    // Values may hold {proxy} and {port} (the HTTPS server's port).
    std::map<std::string, std::string> env;
    // Whether the request must open a new tunnel through the proxy.
    bool through_proxy;
    // The download's error when the setting cannot be used; nothing reaches the server.
    const char* error = nullptr;
};

void PrintTo(const ProxyCase& c, std::ostream* out) {
    *out << c.name;
}

class ThroughProxy : public testing::TestWithParam<ProxyCase> {
  protected:
    // One proxy serves the whole suite, started before the first case and stopped after the last,
    // so its log keeps growing across cases.
    static void SetUpTestSuite() { proxy_ = new ForwardProxy(); }
    static void TearDownTestSuite() {
        delete proxy_;
        proxy_ = nullptr;
    }

    // Saves each proxy variable that is set, then unsets it, so a case sees only the variables it
    // sets itself.
    void SetUp() override {
        for (const char* name : PROXY_VARIABLES) {
            if (const char* value = std::getenv(name)) {
                saved_[name] = value;
            }
            test::unset_env(name);
        }
    }
    // Unsets everything the case may have set, then restores the values saved in SetUp.
    void TearDown() override {
        for (const char* name : PROXY_VARIABLES) {
            test::unset_env(name);
        }
        for (const auto& [name, value] : saved_) {
            test::set_env(name.c_str(), value);
        }
    }

    static ForwardProxy* proxy_;
    std::map<std::string, std::string> saved_;
    test::ScopedTestCa ca_;
};

ForwardProxy* ThroughProxy::proxy_ = nullptr;

std::string expand(std::string text, int proxy_port, int server_port) {
    const auto replace = [&](const std::string& key, const std::string& value) {
        for (auto at = text.find(key); at != std::string::npos; at = text.find(key)) {
            text.replace(at, key.size(), value);
        }
    };
    replace("{proxy}", "http://127.0.0.1:" + std::to_string(proxy_port));
    replace("{proxy_port}", std::to_string(proxy_port));
    replace("{port}", std::to_string(server_port));
    return text;
}

// Counts how often the log names a tunnel to the server's port, searching again from one past each
// hit.
std::size_t connects_to(const std::string& log, int port) {
    const std::string needle = "CONNECT localhost:" + std::to_string(port);
    std::size_t count = 0;
    for (auto at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) {
        ++count;
    }
    return count;
}

TEST_P(ThroughProxy, RequestTakesTheChosenRoute) {
    const ProxyCase& c = GetParam();
    test::HttpsServer server;
    // /get redirects to /file by a relative path, so the download makes two requests along the
    // chosen route.
    server.serve("/file", "through the proxy or not");
    server.redirect("/get", "/file");
    for (const auto& [name, value] : c.env) {
        // Each value is expanded with the real ports before it is set, after SetUp has cleared all
        // proxy variables.
        test::set_env(name.c_str(), expand(value, proxy_->port(), server.port()));
    }
    // Counted before the download because the shared log already holds earlier cases' tunnels.
    const std::size_t before = connects_to(proxy_->log(), server.port());

    // The client is created only after the case's variables are set.
    auto client = make_http_client();
    ASSERT_TRUE(client) << client.error();
    const fs::path destination = fs::temp_directory_path() / ("vexa-proxy-" + std::string(c.name));
    const auto result =
        download_file(**client, server.url("/get"), destination,
                      "6a983a0ad1d62d781a12a9557a122af5e76c57182a3153b7e2a488346f680eaa", {});
    const std::string content = read_file(destination);
    fs::remove(destination);
    // A setting that cannot be used must fail with the exact text. No request may reach the
    // server, and no new tunnel may appear in the log.
    if (c.error != nullptr) {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), expand(c.error, proxy_->port(), server.port()));
        EXPECT_TRUE(server.requests().empty());
        EXPECT_EQ(connects_to(proxy_->log(), server.port()), before) << proxy_->log();
        return;
    }
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(content, "through the proxy or not");

    // tinyproxy logs every tunnel it opens (the redirect's hop may reuse the first one).
    const std::size_t after = connects_to(proxy_->log(), server.port());
    if (c.through_proxy) {
        EXPECT_GT(after, before) << proxy_->log();
    } else {
        EXPECT_EQ(after, before) << proxy_->log();
    }
}

// HTTP_PROXY alone must not be used for an https URL. A NO_PROXY entry matching the host, the host
// and port, or "*" bypasses the proxy, while one naming a different port does not. The unparsable
// cases must fail rather than go direct, with credentials shown as *** in the expected text. An
// unparsable proxy for a bypassed host is never used, so that download succeeds directly.
INSTANTIATE_TEST_SUITE_P(
    Downloader, ThroughProxy,
    testing::Values(
        ProxyCase{"no_variables", {}, false},
        ProxyCase{"https_proxy_upper", {{"HTTPS_PROXY", "{proxy}"}}, true},
        ProxyCase{"https_proxy_lower", {{"https_proxy", "{proxy}"}}, true},
        ProxyCase{"all_proxy", {{"ALL_PROXY", "{proxy}"}}, true},
        ProxyCase{"http_proxy_not_for_https", {{"HTTP_PROXY", "{proxy}"}}, false},
        ProxyCase{"no_proxy_host", {{"HTTPS_PROXY", "{proxy}"}, {"NO_PROXY", "localhost"}}, false},
        ProxyCase{"no_proxy_lower_host_port",
                  {{"https_proxy", "{proxy}"}, {"no_proxy", "example.com,localhost:{port}"}},
                  false},
        ProxyCase{
            "no_proxy_other_port", {{"HTTPS_PROXY", "{proxy}"}, {"NO_PROXY", "localhost:1"}}, true},
        ProxyCase{"no_proxy_star", {{"HTTPS_PROXY", "{proxy}"}, {"NO_PROXY", "*"}}, false},
        ProxyCase{"unparsable_proxy_is_not_gone_around",
                  {{"HTTPS_PROXY", "{proxy}99999"}},
                  false,
                  "Download request failed: Invalid proxy setting HTTPS_PROXY="
                  "\"{proxy}99999\": bad port \"{proxy_port}99999\""},
        ProxyCase{"unparsable_lower_all_proxy",
                  {{"all_proxy", "http://user:secret@:8080"}},
                  false,
                  "Download request failed: Invalid proxy setting all_proxy="
                  "\"http://***@:8080\": no host name"},
        ProxyCase{"unparsable_proxy_for_a_bypassed_host",
                  {{"HTTPS_PROXY", "proxy:port"}, {"NO_PROXY", "localhost"}},
                  false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vexa::downloader

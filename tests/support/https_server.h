#pragma once

// A real HTTPS server on the loopback interface for integration tests (cpp-httplib with
// OpenSSL), with routes by exact path that can misbehave on purpose: bodies with or
// without Content-Length, redirects, any status, a body that stalls or trickles, a
// connection cut short, a request never answered.
//
//   vexa::test::HttpsServer server;                       // trusted certificate
//   vexa::test::ScopedTestCa ca;                          // SSL_CERT_FILE = test CA
//   server.serve("/file.bin", bytes);
//   download_file(client, server.url("/file.bin"), ...);

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/scoped_env.h"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace vexa::test {

// The certificates of make-test-pki, generated once per test process in a temporary
// folder that is removed at exit.
struct TestPki {
    std::filesystem::path dir;
    std::filesystem::path ca_cert;                          // the CA the tests trust
    std::filesystem::path server_cert, server_key;          // localhost, 127.0.0.1
    std::filesystem::path other_host_cert, other_host_key;  // other-host.invalid
    std::filesystem::path untrusted_cert, untrusted_key;    // localhost, unknown CA
};
const TestPki& test_pki();

// Points SSL_CERT_FILE at the test CA for its lifetime (the old value is restored).
class ScopedTestCa {
  public:
    ScopedTestCa();

  private:
    ScopedEnv env_;
};

struct RecordedRequest {
    std::string method;
    std::string path;
    std::multimap<std::string, std::string> headers;  // names as the client sent them
};

class HttpsServer {
  public:
    enum class Identity { Trusted, OtherHost, UnknownCa };
    enum class Length { Declared, Chunked };

    explicit HttpsServer(Identity identity = Identity::Trusted);
    ~HttpsServer();  // wakes stalled handlers, stops and joins
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    int port() const;
    // "https://localhost:<port><path>".
    std::string url(std::string_view path) const;

    // Answers GET path with the status and body, sent in pieces of piece_size bytes, with
    // a Content-Length or chunked. A route can be replaced at any time.
    void serve(const std::string& path, std::string body, Length length = Length::Declared,
               int status = 200, std::size_t piece_size = 64 * 1024);
    // A redirect with the Location header as given (absolute or relative).
    void redirect(const std::string& path, const std::string& location, int status = 302);
    // Declares declared_length bytes, sends prefix, then closes the connection.
    void cut(const std::string& path, std::string prefix, std::uint64_t declared_length);
    // Sends the head and prefix, then sends nothing more until the server stops (at most
    // ten minutes); declared length or chunked.
    void stall(const std::string& path, std::string prefix,
               std::optional<std::uint64_t> declared_length);
    // Declares the body's length, then sends it in pieces of piece_size bytes with a pause
    // of interval before each: a slow link. Stops early when the server stops.
    void trickle(const std::string& path, std::string body, std::size_t piece_size,
                 std::chrono::milliseconds interval);
    // Never answers (until the server stops, at most ten minutes).
    void hang(const std::string& path);
    // Any other behaviour.
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
    void handle(const std::string& path, Handler handler);

    // Every request received so far, in order of arrival.
    std::vector<RecordedRequest> requests() const;

  private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace vexa::test

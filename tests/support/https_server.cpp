#include "support/https_server.h"

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "support/temp_folder.h"

namespace vexa::test {
namespace {

// This bounds how long stall and hang block when the server is never destroyed, so a stuck test
// ends eventually.
constexpr auto MAX_STALL = std::chrono::minutes(10);

// A non-zero exit from make-test-pki throws. The file names below are those the script is expected
// to write into dir.
TestPki generate_pki(const std::filesystem::path& dir) {
    TestPki pki;
    pki.dir = dir;
    const std::string command = std::string("sh '") + VEXA_SOURCE_DIR +
                                "/tests/support/make-test-pki' '" + pki.dir.string() + "'";
    if (std::system(command.c_str()) != 0) {
        throw std::runtime_error("make-test-pki failed: " + command);
    }
    pki.ca_cert = pki.dir / "ca.pem";
    pki.server_cert = pki.dir / "server.pem";
    pki.server_key = pki.dir / "server.key";
    pki.other_host_cert = pki.dir / "other-host.pem";
    pki.other_host_key = pki.dir / "other-host.key";
    pki.untrusted_cert = pki.dir / "untrusted.pem";
    pki.untrusted_key = pki.dir / "untrusted.key";
    return pki;
}

// The PKI lives as long as the test program.
struct PkiHolder {
    // folder is declared before pki, so the folder exists when generate_pki runs, and it is
    // removed only after pki is destroyed.
    TempFolder folder{"-pki"};
    TestPki pki = generate_pki(folder.path());
};

}  // namespace

const TestPki& test_pki() {
    // A function-local static: the script runs on the first call only, initialisation is
    // thread-safe, and the holder lives until the program exits.
    static const PkiHolder holder;
    return holder.pki;
}

ScopedTestCa::ScopedTestCa() {
    // env_ records the previous value, and its destructor puts that value back.
    env_.set("SSL_CERT_FILE", test_pki().ca_cert.string());
}

struct HttpsServer::State {
    std::unique_ptr<httplib::SSLServer> server;
    std::thread thread;
    int port = 0;

    // This mutex guards stopping, routes and requests. It is mutable so that the const requests()
    // can lock it.
    mutable std::mutex mutex;
    std::condition_variable stopping_cv;
    bool stopping = false;
    std::map<std::string, Handler> routes;
    std::vector<RecordedRequest> requests;

    // Waits until the server stops (bounded); true when it stops.
    bool wait_for_stop(std::chrono::milliseconds limit = MAX_STALL) {
        // The predicate form ignores spurious wakeups. It returns false when the limit passes with
        // stopping still unset.
        std::unique_lock lock(mutex);
        return stopping_cv.wait_for(lock, limit, [&] { return stopping; });
    }
};

// Trusted keeps the default server pair; the other two identities swap in their own certificate
// and key.
HttpsServer::HttpsServer(Identity identity) : state_(std::make_shared<State>()) {
    const TestPki& pki = test_pki();
    std::filesystem::path cert = pki.server_cert;
    std::filesystem::path key = pki.server_key;
    if (identity == Identity::OtherHost) {
        cert = pki.other_host_cert;
        key = pki.other_host_key;
    } else if (identity == Identity::UnknownCa) {
        cert = pki.untrusted_cert;
        key = pki.untrusted_key;
    }
    state_->server = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
    if (!state_->server->is_valid()) {
        throw std::runtime_error("the test HTTPS server cannot load its certificate");
    }
    // The handler is stored inside server, which State owns. Capturing a shared_ptr would form a
    // cycle that keeps State alive forever; with the weak pointer, a request arriving after State
    // is gone gets a 503.
    std::weak_ptr<State> weak = state_;
    state_->server->Get(".*", [weak](const httplib::Request& request, httplib::Response& response) {
        const auto state = weak.lock();
        if (!state) {
            response.status = 503;
            return;
        }
        // The handler is copied out under the lock and called after it is released. stall and hang
        // block inside wait_for_stop, which takes the same non-recursive mutex, so calling them
        // while holding the lock would deadlock and block requests() and the destructor.
        Handler handler;
        {
            const std::lock_guard lock(state->mutex);
            RecordedRequest recorded{request.method, request.path, {}};
            for (const auto& [name, value] : request.headers) {
                // Connection addresses added by cpp-httplib are dropped, so the log holds only
                // headers the client sent, and ports that change from run to run stay out.
                if (name != "REMOTE_ADDR" && name != "REMOTE_PORT" && name != "LOCAL_ADDR" &&
                    name != "LOCAL_PORT") {
                    recorded.headers.emplace(name, value);
                }
            }
            state->requests.push_back(std::move(recorded));
            if (const auto it = state->routes.find(request.path); it != state->routes.end()) {
                handler = it->second;
            }
        }
        if (handler) {
            handler(request, response);
        } else {
            response.status = 404;
            response.set_content("no such route", "text/plain");
        }
    });
    // One connection may carry up to 100 requests before the server closes it.
    state_->server->set_keep_alive_max_count(100);
    // The port is picked from the free ones; a value of 0 or below means binding failed.
    state_->port = state_->server->bind_to_any_port("127.0.0.1");
    if (state_->port <= 0) {
        throw std::runtime_error("the test HTTPS server cannot bind to the loopback interface");
    }
    // The thread uses a raw pointer. This works because the destructor joins the thread before
    // State and its server go away.
    state_->thread = std::thread([server = state_->server.get()] { server->listen_after_bind(); });
    // The loop polls for up to 500 × 10 ms = 5 s. If the server is still not running after that,
    // nothing is thrown.
    for (int i = 0; i < 500 && !state_->server->is_running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

HttpsServer::~HttpsServer() {
    {
        const std::lock_guard lock(state_->mutex);
        // The flag is set and waiters are woken first, so providers blocked in wait_for_stop
        // return. Otherwise stop and join could wait up to MAX_STALL for them.
        state_->stopping = true;
    }
    state_->stopping_cv.notify_all();
    state_->server->stop();
    if (state_->thread.joinable()) {
        state_->thread.join();
    }
}

int HttpsServer::port() const {
    return state_->port;
}

std::string HttpsServer::url(std::string_view path) const {
    // The URL uses "localhost", the name on the trusted certificate, with the port chosen at bind
    // time.
    return "https://localhost:" + std::to_string(state_->port) + std::string(path);
}

void HttpsServer::handle(const std::string& path, Handler handler) {
    const std::lock_guard lock(state_->mutex);
    // A new handler replaces any earlier one for the same path. The lock is needed because the
    // listener thread reads routes.
    state_->routes[path] = std::move(handler);
}

void HttpsServer::serve(const std::string& path, std::string body, Length length, int status,
                        std::size_t piece_size) {
    // The body is held once in a shared const string, shared by the handler and each provider
    // copy.
    auto shared = std::make_shared<const std::string>(std::move(body));
    handle(path, [shared, length, status, piece_size](const httplib::Request&,
                                                      httplib::Response& response) {
        response.status = status;
        if (length == Length::Declared && shared->empty()) {
            // A content provider of length 0 would leave the length undeclared.
            response.set_content("", "application/octet-stream");
        } else if (length == Length::Declared) {
            // Each call writes at most piece_size bytes, and cpp-httplib calls again at the
            // advanced offset. A 100 KiB body with the default 64 KiB pieces goes out as 65536 and
            // then 36864 bytes.
            response.set_content_provider(shared->size(), "application/octet-stream",
                                          [shared, piece_size](std::size_t offset, std::size_t size,
                                                               httplib::DataSink& sink) {
                                              return sink.write(shared->data() + offset,
                                                                std::min(size, piece_size));
                                          });
        } else {
            response.set_chunked_content_provider(
                "application/octet-stream",
                [shared, piece_size](std::size_t offset, httplib::DataSink& sink) {
                    // Without a declared length, the end is signalled by done() once offset
                    // reaches the body's size.
                    if (offset >= shared->size()) {
                        sink.done();
                        return true;
                    }
                    return sink.write(shared->data() + offset,
                                      std::min(shared->size() - offset, piece_size));
                });
        }
    });
}

void HttpsServer::redirect(const std::string& path, const std::string& location, int status) {
    handle(path, [location, status](const httplib::Request&, httplib::Response& response) {
        response.set_redirect(location, status);
    });
}

void HttpsServer::cut(const std::string& path, std::string prefix, std::uint64_t declared_length) {
    auto shared = std::make_shared<const std::string>(std::move(prefix));
    // The declared length is meant to exceed the prefix. With a 10-byte prefix and 100 declared,
    // the first call writes 10 bytes, and the next call at offset 10 returns false.
    handle(path, [shared, declared_length](const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(
            static_cast<std::size_t>(declared_length), "application/octet-stream",
            [shared](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                if (offset < shared->size()) {
                    return sink.write(shared->data() + offset, shared->size() - offset);
                }
                return false;  // cpp-httplib closes the connection
            });
    });
}

void HttpsServer::stall(const std::string& path, std::string prefix,
                        std::optional<std::uint64_t> declared_length) {
    auto shared = std::make_shared<const std::string>(std::move(prefix));
    std::weak_ptr<State> weak = state_;
    handle(path,
           [shared, declared_length, weak](const httplib::Request&, httplib::Response& response) {
               // The same provider serves both forms. Once the prefix is sent, it waits until
               // stopping and then returns false, which ends the response.
               const auto provide = [shared, weak](std::size_t offset, httplib::DataSink& sink) {
                   if (offset < shared->size()) {
                       return sink.write(shared->data() + offset, shared->size() - offset);
                   }
                   if (const auto state = weak.lock()) {
                       state->wait_for_stop();
                   }
                   return false;
               };
               if (declared_length) {
                   response.set_content_provider(
                       static_cast<std::size_t>(*declared_length), "application/octet-stream",
                       [provide](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                           return provide(offset, sink);
                       });
               } else {
                   // The chunked provider takes (offset, sink), the same signature as provide, so
                   // provide is passed as it is.
                   response.set_chunked_content_provider("application/octet-stream", provide);
               }
           });
}

void HttpsServer::trickle(const std::string& path, std::string body, std::size_t piece_size,
                          std::chrono::milliseconds interval) {
    auto shared = std::make_shared<const std::string>(std::move(body));
    std::weak_ptr<State> weak = state_;
    handle(path, [shared, piece_size, interval, weak](const httplib::Request&,
                                                      httplib::Response& response) {
        response.set_content_provider(
            shared->size(), "application/octet-stream",
            [shared, piece_size, interval, weak](std::size_t offset, std::size_t size,
                                                 httplib::DataSink& sink) {
                const auto state = weak.lock();
                // The wait comes before each piece and aborts once stopping is set. With 10 bytes,
                // 4-byte pieces and 100 ms, the body goes out as 4, 4 and 2 bytes over about 300
                // ms.
                if (!state || state->wait_for_stop(interval)) {
                    return false;
                }
                return sink.write(shared->data() + offset, std::min(size, piece_size));
            });
    });
}

void HttpsServer::hang(const std::string& path) {
    std::weak_ptr<State> weak = state_;
    handle(path, [weak](const httplib::Request&, httplib::Response& response) {
        // The handler itself blocks, so no status line or header is sent until the server stops;
        // only then is the 503 set.
        if (const auto state = weak.lock()) {
            state->wait_for_stop();
        }
        response.status = 503;
    });
}

std::vector<RecordedRequest> HttpsServer::requests() const {
    const std::lock_guard lock(state_->mutex);
    // A copy is returned under the lock, so the caller's vector stays stable while requests keep
    // arriving.
    return state_->requests;
}

}  // namespace vexa::test

#include "client_launch/client_launch.h"

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "base/logging.h"
#include "platform/file_tree.h"
#include "platform/spawn.h"
#include "platform/text.h"

namespace vexa::client_launch {
namespace {

namespace fs = std::filesystem;

}  // namespace

std::expected<ClientPaths, config::LocationError> client_paths() {
    ClientPaths paths;
    for (auto [target, location] : {std::pair{&paths.client_exe, &config::client_exe},
                                    std::pair{&paths.java_exe, &config::java_exe},
                                    std::pair{&paths.backend_jar, &config::backend_jar},
                                    std::pair{&paths.data_dir, &config::data_dir}}) {
        auto path = location();
        if (!path) {
            return std::unexpected(std::move(path.error()));
        }
        *target = std::move(*path);
    }
    return paths;
}

std::expected<void, std::string> launch_client(const ClientPaths& paths) {
    // Any kind of object counts as present; a query that fails counts as nothing there.
    const auto kind = platform::entry_kind(paths.client_exe);
    if (!kind || *kind == platform::EntryKind::Missing) {
        return std::unexpected(
            fmt::format("Application not found: {}", platform::path_text(paths.client_exe)));
    }

    platform::SpawnRequest request;
    request.program = paths.client_exe;
    request.mode = platform::DetachMode::NewProcessGroup;
    // A path that is not valid Unicode is passed as an empty text: the variable is still
    // set, so the client sees it was told but cannot be misled.
    request.environment_overrides = {
        {"VEXA_HOME", platform::path_unicode_text(paths.data_dir)},
        {"VEXA_JRE_PATH", platform::path_unicode_text(paths.java_exe)},
        {"VEXA_JAR_PATH", platform::path_unicode_text(paths.backend_jar)},
    };
    if (auto started = platform::spawn_detached(request); !started) {
        return std::unexpected(fmt::format("Failed to launch {}: {}",
                                           platform::path_text(paths.client_exe), started.error()));
    }
    return {};
}

std::expected<void, std::string> launch_client() {
    auto paths = client_paths();
    if (!paths) {
        return std::unexpected(std::move(paths.error().message));
    }
    return launch_client(*paths);
}

void start_client(const base::StatusHandle& status) {
    // The locations are taken first: a run that cannot determine them reports the
    // message on standard error and shows it as its error, as everywhere else, and
    // posts nothing else.
    auto paths = client_paths();
    if (!paths) {
        config::report_location_failure(paths.error());
        status->set_error(paths.error().message);
        return;
    }

    status->set_status("Starting application...");
    status->set_progress(-1.0F);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    if (auto launched = launch_client(*paths); !launched) {
        status->set_error(fmt::format("Failed to start application: {}", launched.error()));
        return;
    }
    base::logger()->info("Started the client {}", platform::path_text(paths->client_exe));
    // Leave the window up briefly so the user sees the client being started.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    status->request_close();
}

}  // namespace vexa::client_launch

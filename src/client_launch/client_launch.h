#pragma once

// Starting the installed client: an independent process told through VEXA_HOME,
// VEXA_JRE_PATH and VEXA_JAR_PATH where the data folder, the Java runtime and the
// backend lie. The launcher never waits for it.

#include <expected>
#include <filesystem>
#include <string>

#include "base/status.h"
#include "config/locations.h"

namespace vexa::client_launch {

// The locations the client start needs.
struct ClientPaths {
    std::filesystem::path client_exe;
    std::filesystem::path java_exe;
    std::filesystem::path backend_jar;
    std::filesystem::path data_dir;
};

// Error: the location error of the first location that cannot be determined.
std::expected<ClientPaths, config::LocationError> client_paths();

// Starts client_exe detached with no arguments, the inherited working directory and the
// launcher's environment plus the three variables (same-named ones replaced). Only the
// client itself must exist; the runtime and the backend paths are handed over as they are.
// Errors: "Application not found: {}" (nothing at client_exe), "Failed to launch {}: {}"
// (client_exe, the system error text).
std::expected<void, std::string> launch_client(const ClientPaths& paths);

// As above with the locations of this user; a location that cannot be determined gives
// its message ("Cannot determine home directory") as the error.
std::expected<void, std::string> launch_client();

// The last step of a run, on the worker thread: posts "Starting application..." with a
// busy indicator, pauses 300 ms, starts the client (logged at info: "Started the client
// {}") and, 500 ms later, asks the window to close; a failed start posts "Failed to start
// application: {}" and leaves the window open. When a location cannot be determined, its
// message goes to standard error and becomes the window's error, as at every other
// location failure, and nothing else is posted.
void start_client(const base::StatusHandle& status);

}  // namespace vexa::client_launch

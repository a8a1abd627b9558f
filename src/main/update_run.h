#pragma once

#include <chrono>
#include <exception>
#include <string>

#include "base/status.h"
#include "downloader/http_client.h"

namespace vexa::main {

// What a run needs from outside: the update server and the HTTP client settings.
// The product passes the build's base URL and the default options; tests shorten them.
struct RunSettings {
    std::string base_url;
    downloader::HttpOptions http;
};

// The worker's whole job: the run context (HTTP client, state file, state), taken under
// the per-user run lock so that a second launcher waits ("Waiting for another launcher to
// finish...") until this run has started the client or ended; then the maintenance phase
// (self-install and self-update, which may hand the run over to another launcher process
// and end this one, releasing the lock), then the component phase, ending with the client
// start. Its steps are logged at info level (the release and the number of components to
// update, each component's download and installation, up to date, offline), so the log
// file tells what a run did. Never fails: every outcome is posted to the status or
// logged, and the error a run ends with is also logged at error level. A known folder
// that cannot be determined ends the run at once with its message on standard error and
// shown as the run's error; an HTTP client that cannot be made at all ends it with a
// message on standard error and nothing posted. Nothing is thrown: an exception (an
// allocation failure included) ends the run through report_unexpected_failure.
void update_run(const base::StatusHandle& status, const RunSettings& settings);

// Logs an exception that ended the run unexpectedly (error, target vexa_launcher) and
// shows it in the window: "Unexpected error: {}" with "out of memory", the exception's
// text or "unknown exception".
void report_unexpected_failure(const base::StatusHandle& status,
                               const std::exception_ptr& failure) noexcept;

}  // namespace vexa::main

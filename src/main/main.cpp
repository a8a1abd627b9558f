// Entry point of the launcher: logging, the shared status, the worker thread and the
// window on the main thread. The process always ends with code 0 once the window has
// closed (or could not be opened), cutting off whatever the worker is doing.

#include <cstdio>
#include <exception>
#include <optional>
#include <thread>

#include "base/logging.h"
#include "base/status.h"
#include "config/locations.h"
#include "main/worker.h"
#include "platform/process.h"
#include "ui/window.h"

namespace {

int launcher_main() {
    using namespace vexa;
    std::optional<base::LogFile> log_file;
    if (auto path = config::log_file()) {
        log_file = base::LogFile{*path};
    }
    base::init_logging(log_file);

    base::StatusHandle status = base::make_status();

    try {
        std::thread(main::worker_main, status).detach();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Cannot start worker thread: %s\n", e.what());
        return 1;
    }

    if (const auto outcome = ui::run_launcher_window(status); !outcome) {
        base::logger()->error("{}", outcome.error());  // "UI error: ..."
    }
    // Never return with the detached worker still running: static destructors would race it.
    platform::exit_process_now(0);
}

}  // namespace

#ifdef _WIN32
int wmain() {
    return launcher_main();
}
#else
int main() {
    return launcher_main();
}
#endif

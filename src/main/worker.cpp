/*
 * Starts a run with the build's update server URL and default HTTP options, and reports any
 * exception that escapes it as an unexpected failure.
 */
#include "main/worker.h"

#include <exception>
#include <string>

#include "main/base_url.h"
#include "main/update_run.h"

namespace vexa::main {

using base::StatusHandle;

void worker_main(StatusHandle status) {
    try {
        update_run(status, RunSettings{std::string(configured_update_base_url()), {}});
    } catch (...) {
        report_unexpected_failure(status, std::current_exception());
    }
}

}  // namespace vexa::main

#pragma once

#include "base/status.h"

namespace vexa::main {

// Body of the worker thread: runs update_run to its end. No exception leaves the thread:
// one that escapes anyway is reported by report_unexpected_failure.
void worker_main(base::StatusHandle status);

}  // namespace vexa::main

#pragma once

#include "main/status.h"

namespace vexa::main {

// Body of the worker thread: runs update_run to its end.
void worker_main(StatusHandle status);

}  // namespace vexa::main

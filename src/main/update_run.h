#pragma once

#include "main/status.h"

namespace vexa::main {

// The worker's whole job: run context, then the component phase, ending with the
// client start. Never fails: every outcome is posted to the status or logged.
void update_run(const StatusHandle& status);

}  // namespace vexa::main

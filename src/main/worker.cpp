#include "main/worker.h"

#include "main/update_run.h"

namespace vexa::main {

void worker_main(StatusHandle status) { update_run(status); }

}  // namespace vexa::main

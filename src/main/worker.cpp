#include "main/worker.h"

#include <string>

#include "main/base_url.h"
#include "main/update_run.h"

namespace vexa::main {

void worker_main(StatusHandle status) {
    update_run(status, RunSettings{std::string(configured_update_base_url()), {}});
}

}  // namespace vexa::main

#include "main/update_run.h"

namespace vexa::main {

void update_run(const StatusHandle& /*status*/) {}

}  // namespace vexa::main

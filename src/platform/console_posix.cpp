/*
 * Reports whether standard error is attached to a terminal, using isatty on its descriptor.
 */
#include "platform/console.h"

#include <unistd.h>

namespace vexa::platform {

bool standard_error_is_terminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

}  // namespace vexa::platform

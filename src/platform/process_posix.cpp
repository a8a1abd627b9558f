#include "platform/process.h"

#include <unistd.h>

#include <cstdio>

namespace vexa::platform {

void exit_process_now(int code) {
    std::fflush(nullptr);
    _exit(code);
}

}  // namespace vexa::platform

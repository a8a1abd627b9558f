/*
 * Flushes every stdio output stream, then _exit ends the process, skipping atexit handlers and
 * static destructors.
 */
#include "platform/process.h"

#include <unistd.h>

#include <cstdio>

namespace vexa::platform {

void exit_process_now(int code) {
    std::fflush(nullptr);
    _exit(code);
}

unsigned long current_process_id() {
    return static_cast<unsigned long>(getpid());
}

}  // namespace vexa::platform

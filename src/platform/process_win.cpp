#include "platform/process.h"

#include <windows.h>

#include <cstdio>

namespace vexa::platform {

void exit_process_now(int code) {
    std::fflush(nullptr);
    // TerminateProcess does not run DLL detach routines or static destructors, so a
    // worker thread still running cannot race them.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
    ExitProcess(static_cast<UINT>(code));
}

unsigned long current_process_id() {
    return GetCurrentProcessId();
}

}  // namespace vexa::platform

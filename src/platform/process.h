#pragma once

namespace vexa::platform {

// Ends the whole process at once with the exit code, from any thread, without running
// static destructors or atexit handlers (a detached worker may still be running).
// Flush what must be flushed first.
[[noreturn]] void exit_process_now(int code);

// The running process's id (getpid / GetCurrentProcessId).
unsigned long current_process_id();

}  // namespace vexa::platform

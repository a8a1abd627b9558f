#include "platform/run_lock.h"

#include <windows.h>

#include "platform/os_error.h"
#include "platform/text.h"

namespace vexa::platform {
namespace {

HANDLE as_handle(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

// WAIT_ABANDONED: the last owner ended without releasing the mutex. Nothing is guarded
// in memory, so the mutex is simply taken over.
bool taken(DWORD wait) {
    return wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
}

}  // namespace

void RunLock::release() noexcept {
    if (handle_ != NONE) {
        ReleaseMutex(as_handle(handle_));
        CloseHandle(as_handle(handle_));
        handle_ = NONE;
    }
}

std::expected<RunLock, std::string> RunLock::acquire(std::string_view name,
                                                     const std::filesystem::path& /*lock_file*/,
                                                     const std::function<void()>& on_wait) {
    const std::wstring full_name = L"Local\\" + utf8_to_wide(name);
    // No security attributes: the handle is not inheritable, so a started client never
    // holds the mutex open.
    HANDLE mutex = CreateMutexW(nullptr, FALSE, full_name.c_str());
    if (mutex == nullptr) {
        return std::unexpected(last_os_error());
    }
    const auto handle = reinterpret_cast<std::intptr_t>(mutex);
    DWORD wait = WaitForSingleObject(mutex, 0);
    if (wait == WAIT_TIMEOUT) {
        if (on_wait) {
            on_wait();
        }
        wait = WaitForSingleObject(mutex, INFINITE);
    }
    if (!taken(wait)) {
        const std::string error = last_os_error();
        CloseHandle(mutex);
        return std::unexpected(error);
    }
    return RunLock(handle);
}

}  // namespace vexa::platform

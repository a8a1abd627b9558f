#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace vexa::platform {

// A per-user lock held by one process at a time, so that two launchers never update
// the same data folder together. Windows: a named mutex "Local\<name>" (the user's own
// session namespace). POSIX: an exclusive flock on lock_file. Either way the operating
// system releases it when the process ends, however it ends, and a started process
// never inherits it (the mutex handle is not inheritable; the descriptor is
// close-on-exec).
//
// On Windows the mutex belongs to the thread that took it: destroy the RunLock on that
// thread. A mutex left behind by a thread that ended without releasing it counts as
// free.
class RunLock {
  public:
    RunLock(RunLock&& other) noexcept;
    RunLock& operator=(RunLock&& other) noexcept;
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;
    // Releases the lock.
    ~RunLock();

    // Takes the lock. When another holder has it, calls on_wait once and then blocks
    // until it is free. POSIX: lock_file and its folder are created when missing (the
    // file's contents are never read or written); name is not used. Windows: lock_file
    // is not used. Error: the system error text of the step that failed.
    static std::expected<RunLock, std::string> acquire(std::string_view name,
                                                       const std::filesystem::path& lock_file,
                                                       const std::function<void()>& on_wait);

  private:
    explicit RunLock(std::intptr_t handle) : handle_(handle) {}
    void release() noexcept;

    static constexpr std::intptr_t NONE = -1;
    std::intptr_t handle_ = NONE;
};

}  // namespace vexa::platform

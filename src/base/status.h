#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vexa::base {

// What the window copies once per frame.
struct StatusSnapshot {
    std::string status_text;
    std::optional<std::string> error;
    float progress = -1.0F;
    bool close_requested = false;
};

// One write to the status, as seen by an observer.
struct StatusEvent {
    enum class Kind { Status, Error, Progress, Close };
    Kind kind;
    std::string text;       // Status, Error
    float progress = 0.0F;  // Progress
};

inline constexpr std::string_view INITIAL_STATUS_TEXT = "Checking for updates...";

// The record shared by the worker (the only writer) and the window (the only reader).
// One mutex guards the four fields; it is held for one field write or for one copy.
class LauncherStatus {
  public:
    using Observer = std::function<void(const StatusEvent&)>;

    void set_status(std::string_view text);
    void set_error(std::string_view text);
    void set_progress(float value);
    void request_close();

    StatusSnapshot snapshot() const;

    // Test hook: called after every write, on the writing thread, outside the lock.
    void set_observer(Observer observer);

  private:
    void notify(const StatusEvent& event);

    mutable std::mutex mutex_;
    std::string status_text_{INITIAL_STATUS_TEXT};
    std::optional<std::string> error_;
    float progress_ = -1.0F;
    bool close_requested_ = false;
    Observer observer_;
};

using StatusHandle = std::shared_ptr<LauncherStatus>;

StatusHandle make_status();

// The callable the downloader calls with (bytes received, total bytes; 0 when unknown).
using ProgressReporter = std::function<void(std::uint64_t received, std::uint64_t total)>;

// For the launcher's own download: received / total, nothing while total is 0.
ProgressReporter launcher_download_reporter(StatusHandle status);

// For component downloads: one bar over the whole run, from the manifest sizes;
// (bytes_before + received) / bytes_all, nothing while bytes_all is 0.
ProgressReporter component_download_reporter(StatusHandle status, std::uint64_t bytes_before,
                                             std::uint64_t bytes_all);

}  // namespace vexa::base

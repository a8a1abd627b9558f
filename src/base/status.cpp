/*
 * Keeps the launcher status record that the worker writes and the window reads. Each setter stores
 * one field under the mutex, releases it, then hands a matching event to the observer. snapshot
 * copies all four fields under that same lock, so the reader never sees a field half-written. The
 * two reporter factories capture the shared handle in a downloader callback that turns byte counts
 * into a fraction for set_progress.
 */
#include "base/status.h"

#include <limits>
#include <utility>

namespace vexa::base {

void LauncherStatus::set_status(std::string_view text) {
    {
        std::lock_guard lock(mutex_);
        status_text_.assign(text);
    }
    // notify runs only after the lock is released: an observer that calls snapshot would otherwise
    // block forever on the non-recursive mutex.
    notify({StatusEvent::Kind::Status, std::string(text)});
}

void LauncherStatus::set_error(std::string_view text) {
    {
        std::lock_guard lock(mutex_);
        error_.emplace(text);
    }
    notify({StatusEvent::Kind::Error, std::string(text)});
}

void LauncherStatus::set_progress(float value) {
    {
        std::lock_guard lock(mutex_);
        progress_ = value;
    }
    notify({StatusEvent::Kind::Progress, {}, value});
}

void LauncherStatus::request_close() {
    {
        std::lock_guard lock(mutex_);
        close_requested_ = true;
    }
    notify({StatusEvent::Kind::Close, {}});
}

StatusSnapshot LauncherStatus::snapshot() const {
    std::lock_guard lock(mutex_);
    return {status_text_, error_, progress_, close_requested_};
}

void LauncherStatus::set_observer(Observer observer) {
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

// The observer is copied under the lock and the copy is called outside it, so a concurrent
// set_observer never races with the call.
void LauncherStatus::notify(const StatusEvent& event) {
    Observer observer;
    {
        std::lock_guard lock(mutex_);
        observer = observer_;
    }
    if (observer) {
        observer(event);
    }
}

StatusHandle make_status() {
    return std::make_shared<LauncherStatus>();
}

ProgressReporter launcher_download_reporter(StatusHandle status) {
    return [status = std::move(status)](std::uint64_t received, std::uint64_t total) {
        // With an unknown total there is nothing to divide by, so the bar keeps its last value.
        if (total == 0) {
            return;
        }
        status->set_progress(static_cast<float>(received) / static_cast<float>(total));
    };
}

ProgressReporter component_download_reporter(StatusHandle status, std::uint64_t bytes_before,
                                             std::uint64_t bytes_all) {
    return [status = std::move(status), bytes_before, bytes_all](std::uint64_t received,
                                                                 std::uint64_t /*total*/) {
        if (bytes_all == 0) {
            return;
        }
        // The sum saturates instead of wrapping, so a huge manifest size cannot turn the
        // bar back to zero.
        const std::uint64_t done =
            received > std::numeric_limits<std::uint64_t>::max() - bytes_before
                ? std::numeric_limits<std::uint64_t>::max()
                : bytes_before + received;
        // Example: bytes_before 300, received 100, bytes_all 1000 gives 0.4. The fraction is not
        // clamped to 1.
        status->set_progress(static_cast<float>(done) / static_cast<float>(bytes_all));
    };
}

}  // namespace vexa::base

#include "downloader/piece_writer.h"

#include <exception>
#include <system_error>
#include <utility>

namespace vexa::downloader {

PieceWriter::PieceWriter(platform::FileWriter& file, platform::Sha256& digest, Reporter report)
    : file_(file), digest_(digest), report_(std::move(report)) {
    for (Batch& batch : batches_) {
        batch.bytes.reserve(BATCH_BYTES);
        batch.ends.reserve(BATCH_PIECES);
    }
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        // No thread to be had: add() does the work itself.
    }
}

PieceWriter::~PieceWriter() {
    stop();
}

std::expected<void, std::string> PieceWriter::add(std::span<const std::uint8_t> piece) {
    if (!thread_.joinable()) {
        if (failure_) {
            return std::unexpected(*failure_);
        }
        if (auto processed = process(piece); !processed) {
            failure_ = processed.error();
            return processed;
        }
        written_ += piece.size();
        if (report_) {
            report_(written_);
        }
        return {};
    }

    Batch* filling = &batches_[filling_];
    if (!filling->ends.empty() && (filling->ends.size() == BATCH_PIECES ||
                                   filling->bytes.size() + piece.size() > BATCH_BYTES)) {
        // No room left: this batch goes next, the piece starts the other one.
        if (auto idle = helper_idle(true); !idle) {
            return std::unexpected(idle.error());
        }
        hand_over();
        filling = &batches_[filling_];
    }
    if (filling->ends.empty()) {
        filling_since_ = std::chrono::steady_clock::now();
    }
    filling->bytes.insert(filling->bytes.end(), piece.begin(), piece.end());
    written_ += piece.size();
    filling->ends.push_back(written_);

    // Handing over costs a wake-up of the helper; small batches wait for more pieces.
    if (filling->bytes.size() < HAND_OVER_BYTES &&
        std::chrono::steady_clock::now() - filling_since_ < HAND_OVER_DELAY) {
        return {};
    }
    const auto idle = helper_idle(false);
    if (!idle) {
        return std::unexpected(idle.error());
    }
    if (*idle) {
        hand_over();
    }
    return {};
}

std::expected<void, std::string> PieceWriter::finish() {
    if (!thread_.joinable()) {
        if (failure_) {
            return std::unexpected(*failure_);
        }
        return {};
    }
    auto result = helper_idle(true);
    if (result && !batches_[filling_].ends.empty()) {
        hand_over();
        result = helper_idle(true);
    }
    stop();
    if (!result) {
        return std::unexpected(result.error());
    }
    return {};
}

// Whether the helper is idle (waiting until it is, if asked to); if so, the pieces of its
// last batch have been written and hashed and are reported and dropped here. Error: a
// write has failed.
std::expected<bool, std::string> PieceWriter::helper_idle(bool wait) {
    {
        std::unique_lock lock(mutex_);
        if (wait) {
            work_done_.wait(lock, [&] { return work_ == nullptr || failure_; });
        }
        if (failure_) {
            return std::unexpected(*failure_);
        }
        if (work_ != nullptr) {
            return false;
        }
    }
    Batch& done = batches_[1 - filling_];
    if (report_) {
        for (const std::uint64_t end : done.ends) {
            report_(end);
        }
    }
    done.bytes.clear();
    done.ends.clear();
    return true;
}

// Gives the filling batch to the idle helper; the other, empty one is filled next.
void PieceWriter::hand_over() {
    Batch& batch = batches_[filling_];
    filling_ = 1 - filling_;
    {
        const std::lock_guard lock(mutex_);
        work_ = &batch;
    }
    work_ready_.notify_one();
}

void PieceWriter::run() {
    for (;;) {
        Batch* batch = nullptr;
        {
            std::unique_lock lock(mutex_);
            work_ready_.wait(lock, [&] { return closing_ || work_ != nullptr; });
            if (work_ == nullptr) {
                return;  // closing, and nothing is left
            }
            batch = work_;
        }
        auto processed = process(batch->bytes);
        {
            const std::lock_guard lock(mutex_);
            if (processed) {
                work_ = nullptr;
            } else {
                failure_ = std::move(processed.error());
            }
        }
        work_done_.notify_one();
        if (!processed) {
            return;
        }
    }
}

// Writes the bytes, then adds them to the digest.
std::expected<void, std::string> PieceWriter::process(std::span<const std::uint8_t> bytes) {
    try {
        if (auto written = file_.write(bytes); !written) {
            return written;
        }
        digest_.update(bytes);
        return {};
    } catch (const std::exception& e) {
        // Nothing may leave the helper thread.
        return std::unexpected(std::string(e.what()));
    }
}

void PieceWriter::stop() {
    if (!thread_.joinable()) {
        return;
    }
    {
        const std::lock_guard lock(mutex_);
        closing_ = true;
    }
    work_ready_.notify_one();
    thread_.join();
}

}  // namespace vexa::downloader

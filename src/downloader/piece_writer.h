#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_writer.h"
#include "platform/sha256.h"

namespace vexa::downloader {

// Writes the pieces of a body to a file and adds them to a digest on a helper thread, so
// that writing and hashing overlap with receiving the next pieces.
//
// Two batches take turns: add() copies each piece into the batch being filled and hands
// that batch to the helper once the helper is idle and the batch holds HAND_OVER_BYTES,
// or its first piece has waited HAND_OVER_DELAY (a slow body still moves on). While the
// helper works, pieces gather in the other batch (up to BATCH_BYTES or BATCH_PIECES; a
// single larger piece fills a batch alone), and add() waits only when that batch is full.
// Memory is thus bounded by two batches whatever the body's length, and a fast body costs
// one hand-over, one write and one wake-up per batch rather than per piece.
//
// Progress is reported on the thread that calls add() and finish(), once per piece, in
// order, and only after that piece has been written and hashed: when a later piece is
// added or at finish().
//
// The first failed write ends the work: later pieces are neither written nor hashed, and
// add() and finish() return the system's error text. If the helper thread cannot be
// started, add() writes and hashes each piece itself.
class PieceWriter {
  public:
    using Reporter = std::function<void(std::uint64_t written)>;

    static constexpr std::size_t BATCH_BYTES = 1024 * 1024;
    static constexpr std::size_t BATCH_PIECES = 256;
    static constexpr std::size_t HAND_OVER_BYTES = 128 * 1024;
    static constexpr std::chrono::milliseconds HAND_OVER_DELAY{50};

    PieceWriter(platform::FileWriter& file, platform::Sha256& digest, Reporter report);
    ~PieceWriter();  // stops the helper thread after its batch; reports nothing
    PieceWriter(const PieceWriter&) = delete;
    PieceWriter& operator=(const PieceWriter&) = delete;

    // Hands on a copy of the piece. Error: a write has failed.
    std::expected<void, std::string> add(std::span<const std::uint8_t> piece);

    // Writes and hashes every piece handed on (unless a write failed), reports them and
    // stops the helper thread. Call once, before using the file or the digest.
    std::expected<void, std::string> finish();

  private:
    struct Batch {
        std::vector<std::uint8_t> bytes;
        std::vector<std::uint64_t> ends;  // the running byte count after each piece
    };

    void run();
    std::expected<void, std::string> process(std::span<const std::uint8_t> bytes);
    std::expected<bool, std::string> helper_idle(bool wait);
    void hand_over();
    void stop();

    platform::FileWriter& file_;
    platform::Sha256& digest_;
    Reporter report_;
    std::uint64_t written_ = 0;  // bytes handed on

    // batches_[filling_] belongs to the caller; the other one to the helper while it is
    // work_, and afterwards to the caller again, which reports and drops its pieces.
    std::array<Batch, 2> batches_;
    std::size_t filling_ = 0;
    std::chrono::steady_clock::time_point filling_since_;  // when its first piece came

    std::mutex mutex_;
    std::condition_variable work_ready_;  // the helper waits for a batch or for the end
    std::condition_variable work_done_;   // the caller waits for the helper's batch
    Batch* work_ = nullptr;               // the helper's batch; null while it is idle
    bool closing_ = false;
    std::optional<std::string> failure_;
    std::thread thread_;
};

}  // namespace vexa::downloader

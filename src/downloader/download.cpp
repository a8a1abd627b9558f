#include "downloader/download.h"

#include <optional>

#include <fmt/format.h>

#include "downloader/piece_writer.h"
#include "platform/file_tree.h"
#include "platform/file_writer.h"
#include "platform/sha256.h"
#include "platform/text.h"

namespace vexa::downloader {
namespace {

// The body's receiver: opens the file on a 2xx head, then hands every piece to a
// PieceWriter, which writes and hashes it on its own thread while the next one arrives
// and reports it here. A failure of its own is kept here and ends the request.
class FileSink final : public ResponseSink {
  public:
    FileSink(const std::filesystem::path& destination, ProgressFn& on_progress)
        : destination_(destination), on_progress_(on_progress) {}

    bool on_head(const ResponseHead& head) override {
        head_seen_ = true;
        if (head.status < 200 || head.status > 299) {
            failure_ = fmt::format("Download returned HTTP {}", status_with_reason(head.status));
            return false;
        }
        total_ = head.content_length.value_or(0);
        auto file = platform::FileWriter::create(destination_);
        if (!file) {
            failure_ = fmt::format("Cannot create file {}: {}", platform::path_text(destination_),
                                   file.error());
            return false;
        }
        file_.emplace(std::move(*file));
        writer_.emplace(*file_, digest_, [this](std::uint64_t received) {
            if (on_progress_) {
                on_progress_(received, total_);
            }
        });
        return true;
    }

    bool on_body(std::span<const std::uint8_t> piece) override {
        if (auto added = writer_->add(piece); !added) {
            failure_ = fmt::format("Write error: {}", added.error());
            return false;
        }
        return true;
    }

    // Completes the pieces still being written and hashed, and reports them; whatever
    // ended the request, the file then holds every piece received before.
    void finish_writes() {
        if (!writer_) {
            return;
        }
        auto finished = writer_->finish();
        writer_.reset();
        if (!finished && !failure_) {
            failure_ = fmt::format("Write error: {}", finished.error());
        }
    }

    bool head_seen() const { return head_seen_; }
    const std::optional<std::string>& failure() const { return failure_; }
    std::optional<platform::FileWriter>& file() { return file_; }
    std::string finish_digest() { return digest_.finish_hex(); }

  private:
    const std::filesystem::path& destination_;
    ProgressFn& on_progress_;
    std::optional<platform::FileWriter> file_;
    platform::Sha256 digest_;
    std::uint64_t total_ = 0;
    bool head_seen_ = false;
    std::optional<std::string> failure_;
    // Declared last: it uses the file and the digest until it is gone.
    std::optional<PieceWriter> writer_;
};

}  // namespace

std::expected<void, std::string> download_file(HttpClient& client, std::string_view url,
                                               const std::filesystem::path& destination,
                                               std::string_view expected_sha256,
                                               ProgressFn on_progress) {
    if (const auto parent = destination.parent_path(); !parent.empty()) {
        if (auto created = platform::create_folders(parent); !created) {
            return std::unexpected(fmt::format("Cannot create directory {}: {}",
                                               platform::path_text(parent), created.error()));
        }
    }

    // A link at the destination is replaced by the downloaded file, never written through.
    if (auto removed = platform::remove_link(destination); !removed) {
        return std::unexpected(fmt::format("Cannot create file {}: {}",
                                           platform::path_text(destination), removed.error()));
    }

    // No deadline for the whole transfer: a large file on a slow link takes as long as it
    // keeps arriving; only a stalled one fails.
    FileSink sink(destination, on_progress);
    const auto result = client.get(url, sink, TimeLimit::Stall);
    sink.finish_writes();
    if (sink.failure()) {
        return std::unexpected(*sink.failure());
    }
    if (!result) {
        if (!sink.head_seen()) {
            return std::unexpected(fmt::format("Download request failed: {}", result.error()));
        }
        return std::unexpected(fmt::format("Download stream error: {}", result.error()));
    }

    auto& file = sink.file();
    if (!file) {
        return std::unexpected("Download request failed: The server sent no response");
    }
    // The writes are unbuffered system calls and the last one has returned, so nothing is
    // pending; closing completes the file. It is not forced to the storage device: that
    // would cost about as much as hashing it.
    if (auto closed = file->close(); !closed) {
        return std::unexpected(fmt::format("Flush error: {}", closed.error()));
    }

    const std::string actual = sink.finish_digest();
    if (actual != expected_sha256) {
        (void)platform::remove_file(destination);
        return std::unexpected(
            fmt::format("SHA256 mismatch: expected {}, got {}", expected_sha256, actual));
    }
    return {};
}

}  // namespace vexa::downloader

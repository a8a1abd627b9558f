/*
 * Writes archive entries to disk. ParentFolders creates an entry's folders once for each run of
 * files in the same folder. The two write_entry_file overloads create a file and fill it either
 * from the reader's current entry, block by block with zero-filled gaps, or from a string.
 * Failures carry the step at which they happened.
 */
#include "installer/entry_writer.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "installer/archive_source.h"
#include "platform/file_tree.h"
#include "platform/file_writer.h"

namespace vexa::installer {

namespace fs = std::filesystem;

std::expected<void, std::string> ParentFolders::make_for(const fs::path& file) {
    // Example: writing a/b/x and then a/b/y creates a/b only once, and a path with no parent needs
    // nothing. last_ changes only after create_folders succeeds.
    if (!file.has_parent_path() || file.parent_path() == last_) {
        return {};
    }
    if (auto made = platform::create_folders(file.parent_path()); !made) {
        return made;
    }
    last_ = file.parent_path();
    return {};
}

namespace {

using Step = EntryWriteError::Step;

std::unexpected<EntryWriteError> fail(Step step, std::string text) {
    return std::unexpected(EntryWriteError{step, std::move(text)});
}

// Writes count zero bytes.
std::expected<void, std::string> write_zeros(platform::FileWriter& file, std::uint64_t count) {
    static constexpr std::array<std::uint8_t, 16384> ZEROS{};
    // Example: a count of 40000 is written as 16384, 16384 and 7232 bytes.
    while (count > 0) {
        const std::size_t piece =
            count < ZEROS.size() ? static_cast<std::size_t>(count) : ZEROS.size();
        if (auto written = file.write(std::span(ZEROS).first(piece)); !written) {
            return written;
        }
        count -= piece;
    }
    return {};
}

}  // namespace

std::expected<void, EntryWriteError> write_entry_file(struct archive* reader, const fs::path& out,
                                                      std::uint64_t size) {
    auto file = platform::FileWriter::create(out);
    if (!file) {
        return fail(Step::Create, std::move(file.error()));
    }
    std::uint64_t position = 0;
    for (;;) {
        const void* block = nullptr;
        std::size_t length = 0;
        la_int64_t offset = 0;
        const int read = archive_read_data_block(reader, &block, &length, &offset);
        if (read == ARCHIVE_EOF) {
            break;
        }
        // Statuses below ARCHIVE_WARN are failures with no block to keep. A warning still delivers
        // its block, which is written below before the failure is returned.
        if (read < ARCHIVE_WARN) {
            return fail(Step::Read, archive_error_text(reader));
        }
        // A block past the current position leaves a hole that is filled with zeros first: at
        // position 0, a 100-byte block at offset 4096 writes 4096 zeros and then the 100 bytes,
        // and position becomes 4196.
        auto written = offset > 0 && static_cast<std::uint64_t>(offset) > position
                           ? write_zeros(*file, static_cast<std::uint64_t>(offset) - position)
                           : std::expected<void, std::string>();
        if (written) {
            written = file->write(std::span(static_cast<const std::uint8_t*>(block), length));
        }
        if (!written) {
            return fail(Step::Write, std::move(written.error()));
        }
        position = std::max(position, static_cast<std::uint64_t>(offset)) + length;
        if (read != ARCHIVE_OK) {
            return fail(Step::Read, archive_error_text(reader));
        }
    }
    // With size 8192 and position 4196, the file is padded with 3996 zeros; a size of 0, or one
    // below the data written, adds nothing.
    if (size > position) {
        if (auto written = write_zeros(*file, size - position); !written) {
            return fail(Step::Write, std::move(written.error()));
        }
    }
    if (auto closed = file->close(); !closed) {
        return fail(Step::Write, std::move(closed.error()));
    }
    return {};
}

std::expected<void, EntryWriteError> write_entry_file(const fs::path& out,
                                                      std::string_view contents) {
    auto file = platform::FileWriter::create(out);
    if (!file) {
        return fail(Step::Create, std::move(file.error()));
    }
    if (auto written = file->write(
            std::span(reinterpret_cast<const std::uint8_t*>(contents.data()), contents.size()));
        !written) {
        return fail(Step::Write, std::move(written.error()));
    }
    if (auto closed = file->close(); !closed) {
        return fail(Step::Write, std::move(closed.error()));
    }
    return {};
}

}  // namespace vexa::installer

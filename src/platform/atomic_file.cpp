/*
 * Writes the bytes into a per-process temporary file beside the target, syncs and closes it, then
 * renames it over the target; on any failure the temporary file is removed.
 */
#include "platform/atomic_file.h"

#include <cstdint>
#include <span>

#include "platform/file_tree.h"
#include "platform/file_writer.h"

namespace vexa::platform {

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                       std::string_view bytes) {
    const std::filesystem::path temporary = atomic_temporary_path(path);
    auto file = FileWriter::create(temporary);
    if (!file) {
        return std::unexpected(file.error());
    }
    auto written =
        file->write(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    if (written) {
        written = file->sync();
    }
    // A close failure is kept only when every earlier step succeeded, so the returned error is
    // always that of the first step that failed.
    if (auto closed = file->close(); !closed && written) {
        written = std::unexpected(closed.error());
    }
    if (written) {
        written = move_into_place(temporary, path);
    }
    if (!written) {
        (void)remove_file(temporary);
    }
    return written;
}

}  // namespace vexa::platform

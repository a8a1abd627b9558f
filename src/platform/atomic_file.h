#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vexa::platform {

// Replaces the file at path with bytes so that a reader (or the next run after a crash
// or power cut) sees either the old or the new contents whole, never a mix: the bytes
// go to a temporary file beside it ("<name>.<process id>.tmp"), are flushed to disk,
// and the temporary file then takes the place of path in one rename (POSIX rename /
// MoveFileExW with MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH). The parent
// folder must exist. Error: the system error text of the step that failed; the
// temporary file is removed then.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                       std::string_view bytes);

// The temporary file write_file_atomically uses for path in this process.
std::filesystem::path atomic_temporary_path(const std::filesystem::path& path);

// Gives the file at temporary the name path, replacing a file there, in one rename that
// is on disk when this returns (POSIX rename and then fsync of the folder, whose failure
// is not reported since every reader already sees the new file; MoveFileExW with
// MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH). Error: the system error text.
std::expected<void, std::string> move_into_place(const std::filesystem::path& temporary,
                                                 const std::filesystem::path& path);

}  // namespace vexa::platform

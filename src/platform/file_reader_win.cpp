/*
 * Windows implementation of FileReader. handle_ stores the HANDLE as an integer, and native turns
 * it back. open uses the long form of the path and shares the file with readers and deleters but
 * not writers. Each call returns ERROR_INVALID_HANDLE text on a closed reader.
 */
#include <windows.h>

#include <algorithm>

#include "platform/file_reader.h"
#include "platform/long_path_win.h"
#include "platform/os_error.h"

namespace vexa::platform {
namespace {

// CLOSED is checked by every caller before this, and open never stores INVALID_HANDLE_VALUE.
HANDLE native(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

}  // namespace

std::expected<FileReader, std::string> FileReader::open(const std::filesystem::path& path) {
    // FILE_SHARE_DELETE lets others rename or delete the file while it is open. Other writers are
    // refused.
    const HANDLE handle =
        CreateFileW(long_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return std::unexpected(last_os_error());
    }
    return FileReader(reinterpret_cast<std::intptr_t>(handle));
}

void FileReader::close() noexcept {
    if (handle_ != CLOSED) {
        CloseHandle(native(handle_));
        handle_ = CLOSED;
    }
}

std::expected<std::size_t, std::string> FileReader::read(std::span<std::uint8_t> buffer) {
    if (handle_ == CLOSED) {
        return std::unexpected(os_error_text(ERROR_INVALID_HANDLE));
    }
    // ReadFile takes a 32-bit count; larger buffers are read in part.
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
    DWORD count = 0;
    // A synchronous read at the end of the file succeeds with count 0, which is passed on as the
    // end.
    if (!ReadFile(native(handle_), buffer.data(), wanted, &count, nullptr)) {
        return std::unexpected(last_os_error());
    }
    return static_cast<std::size_t>(count);
}

std::string FileReader::end_of_file_text() {
    // ERROR_HANDLE_EOF gives the system's end-of-file text for a short read_exact_at.
    return os_error_text(ERROR_HANDLE_EOF);
}

std::expected<std::uint64_t, std::string> FileReader::seek(std::int64_t offset, Origin origin) {
    if (handle_ == CLOSED) {
        return std::unexpected(os_error_text(ERROR_INVALID_HANDLE));
    }
    const DWORD method = origin == Origin::Start ? FILE_BEGIN
                         : origin == Origin::End ? FILE_END
                                                 : FILE_CURRENT;
    LARGE_INTEGER distance{};
    // The signed offset goes straight into the 64-bit distance, so a negative one moves backwards.
    distance.QuadPart = offset;
    LARGE_INTEGER position{};
    if (!SetFilePointerEx(native(handle_), distance, &position, method)) {
        return std::unexpected(last_os_error());
    }
    return static_cast<std::uint64_t>(position.QuadPart);
}

std::expected<std::uint64_t, std::string> FileReader::size() {
    if (handle_ == CLOSED) {
        return std::unexpected(os_error_text(ERROR_INVALID_HANDLE));
    }
    LARGE_INTEGER size{};
    // GetFileSizeEx gives the total length and leaves the file pointer alone.
    if (!GetFileSizeEx(native(handle_), &size)) {
        return std::unexpected(last_os_error());
    }
    return static_cast<std::uint64_t>(size.QuadPart);
}

}  // namespace vexa::platform

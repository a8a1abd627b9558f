#include "platform/atomic_file.h"

#include <windows.h>

#include <algorithm>
#include <limits>

#include "platform/long_path_win.h"
#include "platform/os_error.h"

namespace vexa::platform {
namespace {

namespace fs = std::filesystem;

std::expected<void, std::string> write_all(HANDLE file, std::string_view bytes) {
    while (!bytes.empty()) {
        const DWORD piece = static_cast<DWORD>(
            std::min<std::size_t>(bytes.size(), std::numeric_limits<DWORD>::max() / 2));
        DWORD count = 0;
        if (!WriteFile(file, bytes.data(), piece, &count, nullptr)) {
            return std::unexpected(last_os_error());
        }
        bytes.remove_prefix(count);
    }
    return {};
}

}  // namespace

fs::path atomic_temporary_path(const fs::path& path) {
    // One name per process: two launchers saving at the same moment never write into
    // each other's temporary file.
    fs::path temporary = path;
    temporary += L"." + std::to_wstring(GetCurrentProcessId()) + L".tmp";
    return temporary;
}

std::expected<void, std::string> write_file_atomically(const fs::path& path,
                                                       std::string_view bytes) {
    const std::wstring temporary = long_path(atomic_temporary_path(path));
    HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return std::unexpected(last_os_error());
    }
    auto written = write_all(file, bytes);
    if (written && !FlushFileBuffers(file)) {
        written = std::unexpected(last_os_error());
    }
    if (!CloseHandle(file) && written) {
        written = std::unexpected(last_os_error());
    }
    if (written && !MoveFileExW(temporary.c_str(), long_path(path).c_str(),
                                MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        written = std::unexpected(last_os_error());
    }
    if (!written) {
        DeleteFileW(temporary.c_str());
    }
    return written;
}

}  // namespace vexa::platform

/*
 * These are the Windows versions of the attribute calls. Windows has no umask and no Unix
 * permission bits, so those calls do nothing. An entry mode only decides whether a file becomes
 * read-only. The modification time is set through a handle opened on the path itself, and every
 * path goes through long_path before a system call.
 */
#include <windows.h>

#include "platform/file_attributes.h"
#include "platform/long_path_win.h"
#include "platform/os_error.h"

namespace vexa::platform {

std::uint32_t file_creation_mask() {
    return 0;
}

std::expected<void, std::string> apply_unix_permissions(const std::filesystem::path&, std::uint32_t,
                                                        std::uint32_t) {
    return {};
}

std::expected<void, std::string> apply_entry_mode(const std::filesystem::path& given,
                                                  std::uint32_t mode, std::uint32_t) {
    // If the owner-write bit is present (for example 0644), the file stays writable and is not
    // looked at. A mode like 0444 goes on to be made read-only.
    if ((mode & 0200) != 0) {
        return {};
    }
    const std::wstring path = long_path(given);
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return std::unexpected(last_os_error());
    }
    // Folders keep their attributes, and a file that is already read-only needs no second call.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
        (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        return {};
    }
    // All other attributes are kept; only the read-only flag is added.
    if (!SetFileAttributesW(path.c_str(), attributes | FILE_ATTRIBUTE_READONLY)) {
        return std::unexpected(last_os_error());
    }
    return {};
}

std::expected<void, std::string> set_modification_time(const std::filesystem::path& given,
                                                       std::int64_t seconds,
                                                       std::uint32_t nanoseconds) {
    // FILETIME counts 100-nanosecond steps since 1601-01-01.
    constexpr std::int64_t FROM_1601 = 11644473600;
    // Seconds since 1970 are shifted to the 1601 epoch and scaled to 100 ns ticks. For example,
    // seconds 0 with nanoseconds 150 gives 11644473600 × 10,000,000 + 1 ticks.
    const auto ticks =
        static_cast<std::uint64_t>((seconds + FROM_1601) * 10'000'000 + nanoseconds / 100);
    // FILETIME stores the 64-bit tick count as a low and a high 32-bit half.
    FILETIME time{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
    const std::wstring path = long_path(given);
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // If the attributes cannot be read, this check is passed and the open below reports the error.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return {};  // a link keeps the time it was made at
    }
    // FILE_FLAG_BACKUP_SEMANTICS allows a folder to be opened, and FILE_FLAG_OPEN_REPARSE_POINT
    // opens the entry itself rather than a destination.
    const HANDLE handle = CreateFileW(
        path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return std::unexpected(last_os_error());
    }
    // The null creation and access times are left unchanged.
    const bool set = SetFileTime(handle, nullptr, nullptr, &time) != 0;
    // The error text is captured before CloseHandle, which may overwrite the last error.
    const std::string error = set ? std::string() : last_os_error();
    CloseHandle(handle);
    if (!set) {
        return std::unexpected(error);
    }
    return {};
}

}  // namespace vexa::platform

#include "platform/known_folders.h"

#include <windows.h>
// windows.h first: the shell headers depend on it.
#include <knownfolders.h>
#include <shlobj.h>

#include <string_view>
#include <vector>

#include "platform/long_path_win.h"
#include "platform/os_error.h"

namespace vexa::platform {
namespace {

namespace fs = std::filesystem;

const KNOWNFOLDERID& folder_id(KnownFolder folder) {
    switch (folder) {
        case KnownFolder::Profile:
            return FOLDERID_Profile;
        case KnownFolder::LocalAppData:
            return FOLDERID_LocalAppData;
        case KnownFolder::RoamingAppData:
            return FOLDERID_RoamingAppData;
        case KnownFolder::Desktop:
            break;
    }
    return FOLDERID_Desktop;
}

}  // namespace

std::optional<fs::path> known_folder(KnownFolder folder) {
    PWSTR buffer = nullptr;
    const HRESULT result = SHGetKnownFolderPath(folder_id(folder), 0, nullptr, &buffer);
    if (FAILED(result) || buffer == nullptr) {
        // The buffer must be freed even when the call fails.
        CoTaskMemFree(buffer);
        return std::nullopt;
    }
    fs::path path(std::wstring(buffer, static_cast<std::size_t>(lstrlenW(buffer))));
    CoTaskMemFree(buffer);
    return path;
}

std::expected<fs::path, std::string> current_exe_path() {
    // GetModuleFileNameW cuts the name short when the buffer is too small: grow it.
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            return std::unexpected(last_os_error());
        }
        if (length < buffer.size()) {
            return fs::path(std::wstring(buffer.data(), length));
        }
        if (buffer.size() >= 32768) {
            return std::unexpected(os_error_text(ERROR_INSUFFICIENT_BUFFER));
        }
        buffer.resize(buffer.size() * 2);
    }
}

namespace {

// The final path GetFinalPathNameByHandleW gives for the entry at full (a "\\?\" path),
// or the system's error code.
std::expected<std::wstring, DWORD> final_path_of_handle(const std::wstring& full) {
    // FILE_FLAG_BACKUP_SEMANTICS lets the handle refer to a folder as well.
    HANDLE handle = CreateFileW(full.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return std::unexpected(GetLastError());
    }
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length = GetFinalPathNameByHandleW(
            handle, buffer.data(), static_cast<DWORD>(buffer.size()), FILE_NAME_NORMALIZED);
        if (length == 0) {
            const DWORD code = GetLastError();
            CloseHandle(handle);
            return std::unexpected(code);
        }
        if (length < buffer.size()) {
            CloseHandle(handle);
            return std::wstring(buffer.data(), length);
        }
        // Too small: length is the size needed, terminating zero included.
        buffer.resize(length + 1);
    }
}

// The final path of an entry that is not a link: its folder's final path and its own
// name as the folder holds it.
std::expected<std::wstring, DWORD> final_path_by_parts(const std::wstring& full) {
    WIN32_FIND_DATAW data{};
    const HANDLE find =
        FindFirstFileExW(full.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) {
        return std::unexpected(GetLastError());
    }
    FindClose(find);
    const std::size_t cut = full.find_last_of(L'\\');
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || cut == std::wstring::npos ||
        cut < long_path_root_length(full)) {
        return std::unexpected(static_cast<DWORD>(ERROR_MORE_DATA));
    }
    const std::wstring parent = full.substr(0, cut);
    auto folder = final_path_of_handle(parent);
    if (!folder && folder.error() == ERROR_MORE_DATA) {
        folder = final_path_by_parts(parent);
    }
    if (!folder) {
        return folder;
    }
    return *folder + L"\\" + data.cFileName;
}

}  // namespace

std::expected<fs::path, std::string> final_path(const fs::path& path) {
    const std::wstring full = long_path(path);
    auto final = final_path_of_handle(full);
    if (!final && final.error() == ERROR_MORE_DATA) {
        // Wine's GetFinalPathNameByHandleW gives no path longer than MAX_PATH
        // (ERROR_MORE_DATA whatever the buffer size); Windows never comes here.
        final = final_path_by_parts(full);
    }
    if (!final) {
        return std::unexpected(os_error_text(static_cast<int>(final.error())));
    }
    return fs::path(without_long_prefix(std::move(*final)));
}

std::expected<fs::path, std::string> system_directory() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const UINT length = GetSystemDirectoryW(buffer.data(), static_cast<UINT>(buffer.size()));
        if (length == 0) {
            return std::unexpected(last_os_error());
        }
        if (length < buffer.size()) {
            return fs::path(std::wstring(buffer.data(), length));
        }
        // Too small: length is the size needed, terminating zero included.
        buffer.resize(length + 1);
    }
}

}  // namespace vexa::platform

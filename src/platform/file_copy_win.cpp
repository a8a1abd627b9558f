#include "platform/file_copy.h"

#include <windows.h>

#include "platform/long_path_win.h"
#include "platform/os_error.h"

namespace vexa::platform {

// CopyFileExW rather than std::filesystem::copy_file: MinGW's libstdc++ refuses to replace
// an existing file there ("File exists") and reports C library error numbers instead of
// the system's own codes. Both paths in "\\?\" form: no MAX_PATH limit.
std::expected<void, std::string> copy_file_replacing(
    const std::filesystem::path& source, const std::filesystem::path& target,
    const std::function<void(std::uint64_t copied)>& progress) {
    // Without flags CopyFileExW replaces the target as CopyFileW does; its routine reports
    // the bytes copied so far (Wine's never calls it).
    const LPPROGRESS_ROUTINE routine = [](LARGE_INTEGER, LARGE_INTEGER transferred, LARGE_INTEGER,
                                          LARGE_INTEGER, DWORD, DWORD, HANDLE, HANDLE,
                                          LPVOID data) -> DWORD {
        (*static_cast<const std::function<void(std::uint64_t)>*>(data))(
            static_cast<std::uint64_t>(transferred.QuadPart));
        return PROGRESS_CONTINUE;
    };
    if (!CopyFileExW(long_path(source).c_str(), long_path(target).c_str(),
                     progress ? routine : nullptr,
                     const_cast<std::function<void(std::uint64_t)>*>(&progress), nullptr, 0)) {
        return std::unexpected(last_os_error());
    }
    return {};
}

}  // namespace vexa::platform

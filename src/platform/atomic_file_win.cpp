#include "platform/atomic_file.h"

#include <windows.h>

#include "platform/long_path_win.h"
#include "platform/os_error.h"

namespace vexa::platform {

namespace fs = std::filesystem;

fs::path atomic_temporary_path(const fs::path& path) {
    // One name per process: two launchers saving at the same moment never write into
    // each other's temporary file.
    fs::path temporary = path;
    temporary += L"." + std::to_wstring(GetCurrentProcessId()) + L".tmp";
    return temporary;
}

std::expected<void, std::string> move_into_place(const fs::path& temporary, const fs::path& path) {
    if (!MoveFileExW(long_path(temporary).c_str(), long_path(path).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return std::unexpected(last_os_error());
    }
    return {};
}

}  // namespace vexa::platform

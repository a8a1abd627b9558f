#include "platform/file_copy.h"

#include <windows.h>

#include "platform/long_path_win.h"
#include "platform/os_error.h"

namespace vexa::platform {

// CopyFileW rather than std::filesystem::copy_file: MinGW's libstdc++ refuses to replace
// an existing file there ("File exists") and reports C library error numbers instead of
// the system's own codes. Both paths in "\\?\" form: no MAX_PATH limit.
std::expected<void, std::string> copy_file_replacing(const std::filesystem::path& source,
                                                     const std::filesystem::path& target) {
    if (!CopyFileW(long_path(source).c_str(), long_path(target).c_str(), FALSE)) {
        return std::unexpected(last_os_error());
    }
    return {};
}

}  // namespace vexa::platform

#include "platform/console.h"

#include <windows.h>

namespace vexa::platform {

// GetConsoleMode succeeds only for a console handle, not for a pipe or a file.
bool standard_error_is_terminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

}  // namespace vexa::platform

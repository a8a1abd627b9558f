#pragma once

#include <string>
#include <system_error>

namespace vexa::platform {

// The operating system's message for an error code followed by " (os error <code>)":
// strerror text on POSIX, FormatMessageW text (trailing line break removed) on Windows.
std::string os_error_text(int code);

// The calling thread's last error code: errno on POSIX, GetLastError() on Windows.
int last_os_error_code();

// os_error_text(last_os_error_code()).
std::string last_os_error();

// Text of an error reported by std::filesystem or another standard library call, in the
// same "<message> (os error <code>)" form. System-category codes are the native codes.
std::string error_code_text(const std::error_code& ec);

}  // namespace vexa::platform

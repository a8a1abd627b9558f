#include "platform/os_error.h"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace vexa::platform {

std::string os_error_text(int code) {
    char buffer[256] = {};
    // GNU strerror_r may return a static string instead of filling the buffer.
    const char* text = strerror_r(code, buffer, sizeof buffer);
    return fmt::format("{} (os error {})", text, code);
}

int last_os_error_code() {
    return errno;
}

std::string last_os_error() {
    return os_error_text(last_os_error_code());
}

std::string error_code_text(const std::error_code& ec) {
    return os_error_text(ec.value());
}

}  // namespace vexa::platform

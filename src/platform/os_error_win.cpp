/*
 * Builds the "<message> (os error <code>)" text on Windows. FormatMessageW allocates the system
 * message, which is copied, freed with LocalFree and stripped of trailing line breaks.
 */
#include "platform/os_error.h"

#include <windows.h>

#include <fmt/format.h>

#include "platform/text.h"

namespace vexa::platform {

std::string os_error_text(int code) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring message;
    if (length != 0 && buffer != nullptr) {
        message.assign(buffer, length);
    }
    if (buffer != nullptr) {
        LocalFree(buffer);
    }
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r')) {
        message.pop_back();
    }
    // A code the system has no message for still gets text.
    if (message.empty()) {
        message = L"Unknown error";
    }
    return fmt::format("{} (os error {})", wide_to_utf8(message), code);
}

int last_os_error_code() {
    return static_cast<int>(GetLastError());
}

std::string last_os_error() {
    return os_error_text(last_os_error_code());
}

std::string error_code_text(const std::error_code& ec) {
    if (ec.category() == std::system_category()) {
        return os_error_text(ec.value());
    }
    // libstdc++ reports some failures with errno values in the generic category.
    return fmt::format("{} (os error {})", ec.message(), ec.value());
}

}  // namespace vexa::platform

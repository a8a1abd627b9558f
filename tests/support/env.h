#pragma once

// Reading, setting and clearing environment variables in tests, on both platforms. Names
// and values are UTF-8; on Windows they go through the wide calls, since the narrow ones
// of the C runtime would take the ANSI code page.

#include <cstdlib>
#include <optional>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace vexa::test {

#ifdef _WIN32
// None when the text is not valid UTF-8.
inline std::optional<std::wstring> env_wide(const std::string& text) {
    if (text.empty()) {
        return std::wstring();
    }
    std::wstring wide(text.size(), L'\0');
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                           static_cast<int>(text.size()), wide.data(),
                                           static_cast<int>(wide.size()));
    if (length <= 0) {
        return std::nullopt;
    }
    wide.resize(static_cast<std::size_t>(length));
    return wide;
}

inline std::string env_utf8(const std::wstring& wide) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string text(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size,
                        nullptr, nullptr);
    return text;
}
#endif

inline std::optional<std::string> get_env(const char* name) {
#ifdef _WIN32
    const wchar_t* value = _wgetenv(env_wide(name).value_or(L"").c_str());
    return value ? std::optional<std::string>(env_utf8(value)) : std::nullopt;
#else
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
#endif
}

inline void set_env(const char* name, const std::string& value) {
#ifdef _WIN32
    // An empty value removes the variable on Windows. A value that is not UTF-8 goes in
    // byte for byte through the narrow call (the ANSI code page), so that tests can still
    // hand such text to code that reads the narrow environment.
    const auto wide = env_wide(value);
    if (wide) {
        _wputenv_s(env_wide(name).value_or(L"").c_str(), wide->c_str());
    } else {
        _putenv_s(name, value.c_str());
    }
#else
    setenv(name, value.c_str(), 1);
#endif
}

inline void unset_env(const char* name) {
#ifdef _WIN32
    _wputenv_s(env_wide(name).value_or(L"").c_str(), L"");
#else
    unsetenv(name);
#endif
}

}  // namespace vexa::test

/*
 * Reads the proxy values under the current user's Internet Settings key through the registry API,
 * converting wide text to UTF-8; a value that is missing or of another type leaves its field at
 * the default.
 */
#include <windows.h>

#include <algorithm>
#include <vector>

#include "platform/internet_settings.h"
#include "platform/text.h"

namespace vexa::platform {
namespace {

constexpr const wchar_t* KEY_PATH =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

std::string read_text(HKEY key, const wchar_t* name) {
    DWORD type = 0;
    DWORD size = 0;
    // The first query only asks for the size in bytes; a non-text, empty or absent value gives an
    // empty string.
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ) || size == 0) {
        return {};
    }
    // One spare element keeps the text terminated even when it is stored without a final null: 10
    // bytes give 6 elements.
    std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1, L'\0');
    DWORD read = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()),
                         &read) != ERROR_SUCCESS) {
        return {};
    }
    std::wstring text(buffer.data(), std::min<std::size_t>(read / sizeof(wchar_t), buffer.size()));
    // Trailing nulls read from the registry are dropped before conversion.
    while (!text.empty() && text.back() == L'\0') {
        text.pop_back();
    }
    return wide_to_utf8(text);
}

}  // namespace

std::optional<InternetSettings> read_internet_settings() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, KEY_PATH, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    InternetSettings settings;
    DWORD enable = 0;
    DWORD type = 0;
    DWORD size = sizeof enable;
    if (RegQueryValueExW(key, L"ProxyEnable", nullptr, &type, reinterpret_cast<BYTE*>(&enable),
                         &size) == ERROR_SUCCESS &&
        type == REG_DWORD) {
        settings.proxy_enable = enable != 0;
    }
    settings.proxy_server = read_text(key, L"ProxyServer");
    settings.proxy_override = read_text(key, L"ProxyOverride");
    RegCloseKey(key);
    return settings;
}

}  // namespace vexa::platform

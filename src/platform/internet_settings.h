#pragma once

#include <optional>
#include <string>

namespace vexa::platform {

// The user's proxy settings from the per-user Internet Settings
// (HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings), as UTF-8.
struct InternetSettings {
    bool proxy_enable = false;   // ProxyEnable (REG_DWORD), missing: false
    std::string proxy_server;    // ProxyServer: "host:port" or "http=h:p;https=h:p"
    std::string proxy_override;  // ProxyOverride: ";"-separated patterns, "<local>"
};

// The current values; nothing when the key cannot be read. The POSIX stand-in has no
// such store and always returns nothing (the environment variables apply there).
std::optional<InternetSettings> read_internet_settings();

}  // namespace vexa::platform

#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace vexa::platform {

enum class KnownFolder { Profile, LocalAppData, RoamingAppData, Desktop };

// Win32: SHGetKnownFolderPath (buffer freed with CoTaskMemFree). POSIX stand-in: $HOME;
// $XDG_DATA_HOME or $HOME/.local/share; $XDG_CONFIG_HOME or $HOME/.config;
// $XDG_DESKTOP_DIR or $HOME/Desktop. Unset, empty or relative values: not determined.
std::optional<std::filesystem::path> known_folder(KnownFolder folder);

// Full path of the running executable (GetModuleFileNameW / /proc/self/exe).
std::expected<std::filesystem::path, std::string> current_exe_path();

// Final, absolute path of an existing file (GetFinalPathNameByHandleW with the "\\?\"
// prefix stripped / realpath). Error: the system error text.
std::expected<std::filesystem::path, std::string> final_path(const std::filesystem::path& path);

#ifdef _WIN32
// The Windows system folder (GetSystemDirectoryW), where cmd.exe lives. A system program
// is started by its full path there, never found through a search that would look in the
// current folder first. Error: the system error text.
std::expected<std::filesystem::path, std::string> system_directory();
#endif

}  // namespace vexa::platform

#pragma once

// Every file-system location of the launcher, derived on demand from the per-user known
// folders (nothing is cached) and fixed names. No operation here creates a folder.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vexa::config {

namespace fs = std::filesystem;

struct LocationError {
    enum class Kind {
        // A known folder could not be determined. Fatal to the run: the caller prints
        // `message` ("Cannot determine home directory", ...) to standard error, shows it
        // as the run's error in the window and ends the worker's run.
        FolderUnknown,
        // A download file that would lie outside temp_dir; `message` names the id.
        Refused,
    };
    Kind kind;
    std::string message;
};

using Location = std::expected<fs::path, LocationError>;

// How a run ends on a location it cannot determine: the message on standard error.
void report_location_failure(const LocationError& error);

inline constexpr std::string_view DATA_DIR_NAME = ".zelvorant-vexa-client";

Location home_dir();
Location data_dir();
Location state_file();
Location log_file();
// The file whose lock keeps a second launcher waiting (POSIX; Windows uses a named mutex):
// data_dir / "launcher.lock".
Location run_lock_file();
Location temp_dir();
Location client_exe();
Location java_exe();
Location backend_jar();

// Where client_exe, java_exe and backend_jar lie below the data folder, names separated
// by '/': what a release must install for the client to start.
std::string client_exe_path();  // "app/<PRODUCT_NAME>.exe"
inline constexpr std::string_view JAVA_EXE_PATH = "jre/bin/java.exe";
inline constexpr std::string_view BACKEND_JAR_PATH = "java/electron-backend.jar";
Location component_target(std::string_view destination);
Location component_download_file(std::string_view id, std::string_view url);
Location launcher_download_file();
Location update_script_file();  // temp_dir / update_script_name()
// The digest the last hand-over to the update script was meant to install (the guard
// against a swap that keeps failing): temp_dir / "launcher_update_attempt".
Location launcher_update_attempt_file();
Location install_dir();
Location install_exe();
Location desktop_dir();
Location start_menu_dir();

// The update script's file name, after the program that runs it: "launcher_update.bat"
// (cmd.exe) on Windows, "launcher_update.sh" (/bin/sh) on the POSIX stand-in.
std::string_view update_script_name();

// The extension a download file takes from its manifest url: ".tar.gz" when the text
// ends with it (case-sensitive), else from the last "." of the whole text, else "".
std::string download_extension(std::string_view url);

}  // namespace vexa::config

#pragma once

// The launcher's own installation: a copy of itself at install_exe, recorded in the local
// state, and the desktop and start-menu shortcuts to that copy.

#include <expected>
#include <filesystem>
#include <string>

#include "config/state.h"

namespace vexa::installer {

// What self_install found or did.
enum class SelfInstallOutcome {
    // Running as install_exe and the state already records the installation.
    AlreadyInstalled,
    // Running as install_exe; the state did not record it and now does (saved).
    MarkedInstalled,
    // Copied to install_exe and the copy started: this process must end now.
    Relaunched,
};

// Why self_install or create_shortcuts stopped. A Failed error is one message that the
// caller logs before it goes on; FolderUnknown carries the message of a known folder that
// cannot be determined ("Cannot determine LOCALAPPDATA", "Cannot determine Desktop path",
// "Cannot determine APPDATA"), which ends the run like every undetermined location.
struct InstallError {
    enum class Kind { Failed, FolderUnknown };
    Kind kind = Kind::Failed;
    std::string message;
    bool operator==(const InstallError&) const = default;
};

// Makes sure the running launcher is the installed copy, with its shortcuts.
//  - Running as install_exe (both paths resolved with normalize_path, then compared name
//    by name): the shortcuts are made where missing (their outcome is not reported); the
//    installation is recorded in state (installed true, installPath the text of
//    install_exe) and saved to state_file unless it already was: AlreadyInstalled or
//    MarkedInstalled. A failed save is not reported: the record stays in state.
//  - Running from anywhere else, whatever state says: install_dir is created, the running
//    file copied onto install_exe (an older or newer copy there is replaced without
//    comparing), "Installed launcher to {}" logged, the shortcuts made, the installation
//    recorded and saved as above, and install_exe started detached with no arguments
//    (Windows: DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP; POSIX: a session of its own):
//    Relaunched. A copy that succeeded stays when the start fails.
// Failed messages: "Cannot determine current exe: {}", "Cannot create install dir {}: {}",
// "Cannot copy launcher to {}: {}", "Cannot relaunch from {}: {}" (paths in native form,
// then the system error).
std::expected<SelfInstallOutcome, InstallError> self_install(
    config::LocalState& state, const std::filesystem::path& state_file);

// Writes "ZELVORANT VEXA Client.lnk" in desktop_dir and then in start_menu_dir, each a
// link to exe started in exe's folder, where nothing exists yet at that path: a file
// already there is never rewritten, whatever it points to. No folder is created, so a
// missing folder fails that shortcut. A failed desktop shortcut ends the call before the
// start-menu shortcut (start_menu_dir is not even looked up). Each written link is logged
// ("Created desktop shortcut: {}", "Created start menu shortcut: {}", target
// vexa_launcher::installer).
// Failed messages: "Cannot determine install directory" (exe has no folder), "Cannot
// create shell link: {}" (exe does not exist, or a path a link cannot hold), "Cannot
// create desktop shortcut: {}", "Cannot create start menu shortcut: {}" (the link
// writer's "io: ..." text).
std::expected<void, InstallError> create_shortcuts(const std::filesystem::path& exe);

// The name of both shortcut files: PRODUCT_NAME followed by ".lnk".
std::filesystem::path shortcut_file_name();

}  // namespace vexa::installer

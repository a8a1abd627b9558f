#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace vexa::platform {

// How a started process is set apart from the launcher.
enum class DetachMode {
    // Windows: DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP (0x208), no console of the
    // launcher's and a process group of its own. POSIX: a new session.
    NewProcessGroup,
    // Windows: CREATE_NO_WINDOW, a console program without a console window.
    // POSIX: a new session, as above.
    NoWindow,
};

struct SpawnRequest {
    // Started by its path as given (no search of PATH).
    std::filesystem::path program;
    // UTF-8. On Windows the command line is the program path in double quotes followed by
    // the arguments, quoted so that the C runtime's parser gives them back unchanged.
    std::vector<std::string> arguments;
    // UTF-8 name and value pairs added to the launcher's own environment; each replaces an
    // inherited variable of the same name (case-insensitive on Windows).
    std::vector<std::pair<std::string, std::string>> environment_overrides;
    DetachMode mode = DetachMode::NewProcessGroup;
};

// Starts the program as an independent process and returns without waiting for it. The
// working directory and the standard handles are inherited; nothing else is (Windows:
// no handle inheritance; POSIX: descriptors opened close-on-exec stay behind).
// POSIX: the program is started from a short-lived intermediate process, so it is
// reparented to init (or the nearest subreaper) and never lingers as a zombie of the
// caller; it leads a session of its own.
// Error: the system error text of the failed start (a missing program, a folder, a
// file that cannot be executed).
std::expected<void, std::string> spawn_detached(const SpawnRequest& request);

}  // namespace vexa::platform

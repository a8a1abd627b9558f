#pragma once

// POSIX only: a stand-in launcher for the hand-over tests, and waiting for its marker.

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "support/shell.h"
#include "support/temp_folder.h"

namespace vexa::test {

// A shell script standing in for a launcher build: writes "<build> <pid> <session id>"
// to the marker (through a temporary name, so the marker appears whole).
inline std::string stand_in_launcher(const std::string& build,
                                     const std::filesystem::path& marker) {
    const std::string target = shell_quote(marker.native());
    const std::string temporary = shell_quote(marker.native() + ".tmp");
    // The session id is the fourth field after the command name in /proc/<pid>/stat.
    std::string text = "#!/bin/sh\n";
    text += "read -r stat < /proc/$$/stat\n";
    text += "stat=${stat##*) }\n";
    text += "set -- $stat\n";
    text += "echo \"" + build + " $$ $4\" > " + temporary + "\n";
    text += "mv " + temporary + " " + target + "\n";
    return text;
}

// The marker's contents once it appears (at most 30 s); empty if it never does.
inline std::string wait_for_marker(const std::filesystem::path& marker) {
    for (int i = 0; i < 600 && !std::filesystem::exists(marker); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return read_file(marker);
}

}  // namespace vexa::test

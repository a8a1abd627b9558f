#pragma once

// The script that replaces the running launcher: it waits for the launcher to end, copies
// the downloaded build over the launcher's file, starts that file again and deletes itself.
// Five lines, each ending in a line feed, nothing before or after; the caller writes the
// text as it is.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/spawn.h"

namespace vexa::self_update {

// The batch file for cmd.exe, from UTF-8 texts:
//   @echo off
//   ping 127.0.0.1 -n 3 > nul
//   copy /Y "<new_file>" "<current_exe>"
//   start "" "<current_exe>"
//   del "<script>"
// Each path stands in double quotes with every "%" doubled, since cmd.exe expands "%"
// even inside quotes ("50% off" would otherwise lose its "%"); nothing else is changed.
std::string windows_update_script(std::string_view new_file, std::string_view current_exe,
                                  std::string_view script);

// The /bin/sh script of the POSIX stand-in, from the paths' bytes, with the same steps:
//   #!/bin/sh
//   sleep 2
//   cp -- '<new_file>' '<current_exe>'
//   setsid -f -- '<current_exe>'
//   rm -f -- '<script>'
// Each path is one single-quoted word (a "'" inside becomes '\''), so no character of a
// path means anything to the shell. cp writes into the existing file, which keeps its
// permission bits (the download is not executable itself). setsid -f starts the launcher
// in a session of its own and returns at once; the launcher inherits the script's
// environment, working directory and standard streams.
std::string posix_update_script(std::string_view new_file, std::string_view current_exe,
                                std::string_view script);

// This platform's script for the three paths: windows_update_script with the paths'
// native texts (characters that are not valid Unicode as U+FFFD) on Windows,
// posix_update_script with the paths' bytes on the POSIX stand-in.
std::string update_script_text(const std::filesystem::path& new_file,
                               const std::filesystem::path& current_exe,
                               const std::filesystem::path& script);

// How this platform starts the script, detached and without waiting:
//  - Windows: cmd.exe by its full path in the system folder (never looked up through a
//    search that includes the current folder), arguments "/C" and the script (quoted by
//    the usual rules, so in double quotes when it holds a blank), CREATE_NO_WINDOW;
//  - POSIX stand-in: /bin/sh with the script as its one argument, in a session of its own.
// Environment, working directory and standard handles are the launcher's.
// Error: the system error text when the system folder cannot be determined.
std::expected<platform::SpawnRequest, std::string> update_script_process(
    const std::filesystem::path& script);

}  // namespace vexa::self_update

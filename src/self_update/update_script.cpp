/*
 * Builds the update scripts' text by quoting each path for its shell and placing it into fixed
 * command lines.
 */
#include "self_update/update_script.h"

namespace vexa::self_update {
namespace {

// A path between double quotes for a batch file line.
std::string batch_quoted(std::string_view path) {
    std::string quoted = "\"";
    for (const char c : path) {
        quoted += c;
        // Example: 50%off becomes "50%%off" in the batch line.
        if (c == '%') {
            quoted += '%';
        }
    }
    return quoted + "\"";
}

// A path as one single-quoted shell word.
std::string shell_quoted(std::string_view path) {
    std::string quoted = "'";
    for (const char c : path) {
        if (c == '\'') {
            // Ends the quote, adds an escaped quote and reopens: it's becomes 'it'\''s'.
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

}  // namespace

std::string windows_update_script(std::string_view new_file, std::string_view current_exe,
                                  std::string_view script) {
    // Quoted once and used for both the copy target and the restart.
    const std::string current = batch_quoted(current_exe);
    std::string text = "@echo off\n";
    // Three pings to the local host, about a second apart, give the two-second wait for the
    // launcher to end.
    text += "ping 127.0.0.1 -n 3 > nul\n";
    text += "copy /Y " + batch_quoted(new_file) + " " + current + "\n";
    text += "start \"\" " + current + "\n";
    text += "del " + batch_quoted(script) + "\n";
    return text;
}

std::string posix_update_script(std::string_view new_file, std::string_view current_exe,
                                std::string_view script) {
    const std::string current = shell_quoted(current_exe);
    std::string text = "#!/bin/sh\n";
    text += "sleep 2\n";
    text += "cp -- " + shell_quoted(new_file) + " " + current + "\n";
    text += "setsid -f -- " + current + "\n";
    text += "rm -f -- " + shell_quoted(script) + "\n";
    return text;
}

}  // namespace vexa::self_update

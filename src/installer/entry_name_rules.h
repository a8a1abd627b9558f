#pragma once

// Which file-name rules the entry names of archives must satisfy on this platform.

namespace vexa::installer {

// True on Windows: every entry name is passed through windows_file_name (entry_path.h).
// On POSIX the names reach the file system as stored.
extern const bool CLEAN_WINDOWS_NAMES;

}  // namespace vexa::installer

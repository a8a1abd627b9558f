#pragma once

// Shell-link (.lnk) files as the Windows shell reads them: a link to an executable with
// its working directory, nothing else (no link info, name, arguments or icon location,
// so the shell shows the target's own icon and passes no arguments).
//
// Errors are "<kind>: <text>": "path: ..." for a path a link cannot express, "io: ..."
// for a file-system failure.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::installer {

// The bytes of a link to target, started in working_dir. Both are absolute Windows
// paths as UTF-8 text ("C:\Users\ana\...\ZELVORANT VEXA Client.exe"); "/" separates
// like "\", empty names are dropped. Layout:
//  - header: size 0x4C, the shell-link class id, flags HasLinkTargetIDList |
//    HasRelativePath | HasWorkingDir | IsUnicode, FILE_ATTRIBUTE_NORMAL, zero times,
//    file size 0, icon index 0, SW_SHOWNORMAL, no hot key;
//  - target ID list: the computer's root item, the drive item ("C:\"), one file-system
//    item per folder and one for the file; each file-system item carries an ASCII form
//    of its name (non-ASCII characters as "_") and the full name in UTF-16 in its 0xBEEF0004
//    extension block, so any name survives;
//  - strings in UTF-16 with their character counts: the relative path "./<file name>"
//    and working_dir as given;
//  - the terminal extra-data block.
// Error "path: ..." when target is not a drive path with a file name, when a name holds a
// character Windows does not allow in names, or when a part would not fit its 16-bit size.
std::expected<std::vector<std::uint8_t>, std::string> shell_link_bytes_for(
    std::string_view target, std::string_view working_dir);

// The Windows text of an absolute POSIX path as Wine shows it, drive Z: standing for "/":
// "/home/ana/x.exe" becomes "Z:\home\ana\x.exe". Error "path: ..." for a relative path and
// for a name holding "\" (which Wine would read as a separator).
std::expected<std::string, std::string> wine_drive_path(std::string_view posix_path);

// The Windows text of path on this platform: the path itself on Windows (without a
// "\\?\" prefix), wine_drive_path of it on the POSIX stand-in. Names that are not valid
// Unicode show U+FFFD.
std::expected<std::string, std::string> shell_link_path_text(const std::filesystem::path& path);

// shell_link_bytes_for with the Windows texts of target and working_dir.
std::expected<std::vector<std::uint8_t>, std::string> shell_link_bytes(
    const std::filesystem::path& target, const std::filesystem::path& working_dir);

// A link to an existing file, as the shortcuts are built: target is resolved to its final
// path (links followed), then shell_link_bytes with working_dir as given. Errors: "io:
// Cannot read file information of <target>: <system error>" when target cannot be
// resolved (it does not exist), or those of shell_link_bytes.
std::expected<std::vector<std::uint8_t>, std::string> shell_link_bytes_to_existing(
    const std::filesystem::path& target, const std::filesystem::path& working_dir);

// Writes link bytes to link_path, replacing a file already there. The folder is not
// created. The file appears whole or not at all (written beside it and renamed into
// place), so an interrupted write never leaves a broken link behind.
// Error: "io: Cannot create file <link_path>: <system error>".
std::expected<void, std::string> write_shell_link(const std::filesystem::path& link_path,
                                                  std::span<const std::uint8_t> bytes);

// shell_link_bytes, then write_shell_link; the errors of either.
std::expected<void, std::string> write_shell_link(const std::filesystem::path& link_path,
                                                  const std::filesystem::path& target,
                                                  const std::filesystem::path& working_dir);

}  // namespace vexa::installer

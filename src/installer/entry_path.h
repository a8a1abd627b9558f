#pragma once

// Turning the names stored in archives into paths below the target folder.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::installer {

// What a ".." in an entry name does: ZIP drops the name, tar skips the whole entry.
enum class ParentRef { Drop, SkipEntry };

// An entry as an archive stores it, for reading an archive without unpacking it: its
// name as UTF-8 (a ZIP name decoded as zip_name_utf8 does, a tar name as the platform
// reads it) and what unpacking makes of it (a ZIP link entry and a hard link make files).
struct StoredEntry {
    enum class Kind { File, Folder, SymbolicLink };
    std::string name;
    Kind kind = Kind::File;
};

// The ordinary names of a stored entry name, in order, read as Windows reads a path:
// "/" and "\" both separate; a drive ("C:"), share ("\\server\share") or device
// ("\\?\C:", "\\?\UNC\server\share") prefix, the root, empty names and "." are dropped;
// ".." is dropped (ParentRef::Drop) or makes the whole entry skipped (std::nullopt for
// ParentRef::SkipEntry). On Windows each name then goes through windows_file_name, so
// that no name can reach the file system as a drive, stream or device (a name that
// comes out empty is dropped). The result may be empty.
std::optional<std::vector<std::string>> entry_names(std::string_view name, ParentRef parent);
std::optional<std::vector<std::wstring>> entry_names(std::wstring_view name, ParentRef parent);

// A name as Windows can hold it in a folder: ':' (a drive or an alternate data stream)
// and the other characters Windows refuses in names ('<', '>', '"', '|', '?', '*', control
// characters) become '_'; trailing dots and blanks, which Windows would drop silently,
// are dropped; a device name (CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM1-9, LPT1-9, any
// letter case, with or without an extension) gets a leading '_'. Empty when nothing of
// the name remains.
std::string windows_file_name(std::string_view name);
std::wstring windows_file_name(std::wstring_view name);

// A ZIP entry's stored name bytes as UTF-8, cut at the first NUL: as stored when the
// entry's UTF-8 flag (general purpose bit 11) is set, invalid sequences as U+FFFD;
// otherwise decoded from IBM code page 437, the ZIP format's original character set.
std::string zip_name_utf8(std::string_view stored, bool utf8_flag);

}  // namespace vexa::installer

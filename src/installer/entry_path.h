#pragma once

// Turning the names stored in archives into paths below the target folder.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::installer {

// What a ".." in an entry name does: ZIP drops the name, tar skips the whole entry.
enum class ParentRef { Drop, SkipEntry };

// The ordinary names of a stored entry name, in order, read as Windows reads a path:
// "/" and "\" both separate; a drive ("C:"), share ("\\server\share") or device
// ("\\?\C:", "\\?\UNC\server\share") prefix, the root, empty names and "." are dropped;
// ".." is dropped (ParentRef::Drop) or makes the whole entry skipped (std::nullopt for
// ParentRef::SkipEntry). The result may be empty.
std::optional<std::vector<std::string>> entry_names(std::string_view name, ParentRef parent);
std::optional<std::vector<std::wstring>> entry_names(std::wstring_view name, ParentRef parent);

// A ZIP entry's stored name bytes as UTF-8, cut at the first NUL: as stored when the
// entry's UTF-8 flag (general purpose bit 11) is set, invalid sequences as U+FFFD;
// otherwise decoded from IBM code page 437, the ZIP format's original character set.
std::string zip_name_utf8(std::string_view stored, bool utf8_flag);

}  // namespace vexa::installer

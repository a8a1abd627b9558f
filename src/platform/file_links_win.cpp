/*
 * Windows link creation. A symbolic link must be made as either a file link or a folder link, so
 * create_symlink first looks at what the destination names, counting from the link's folder when
 * the destination is relative. The unprivileged flag asks for creation without elevated rights.
 */
#include <windows.h>

#include "platform/file_links.h"
#include "platform/long_path_win.h"
#include "platform/os_error.h"

#ifndef SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
// The flag's value is defined here when the headers do not provide it.
#define SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE 0x2
#endif

namespace vexa::platform {

namespace fs = std::filesystem;

std::expected<void, std::string> create_symlink(const fs::path& destination, const fs::path& link) {
    const fs::path text = fs::path(destination).make_preferred();
    // A relative text is looked up next to the link. For example, link C:\a\l with text ..\b is
    // checked at C:\a\..\b.
    const fs::path resolved = text.is_absolute() ? text : link.parent_path() / text;
    const DWORD attributes = GetFileAttributesW(long_path(resolved).c_str());
    DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
    }
    // The text itself is stored rather than long_path(text), so a relative destination stays
    // relative.
    if (!CreateSymbolicLinkW(long_path(link).c_str(), text.c_str(), flags)) {
        return std::unexpected(last_os_error());
    }
    return {};
}

std::expected<void, std::string> create_hard_link(const fs::path& existing, const fs::path& link) {
    // CreateHardLinkW takes the new name first and the existing file second.
    if (!CreateHardLinkW(long_path(link).c_str(), long_path(existing).c_str(), nullptr)) {
        return std::unexpected(last_os_error());
    }
    return {};
}

}  // namespace vexa::platform

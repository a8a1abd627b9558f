#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/file_tree.h"
#include "platform/long_path_win.h"
#include "platform/os_error.h"

namespace vexa::platform {
namespace {

namespace fs = std::filesystem;

std::expected<void, std::string> failure() {
    return std::unexpected(last_os_error());
}

// Whether a failed look-up means that nothing is at the path: the entry or a folder on
// the way is missing, or a file stands where a folder on the way should be (NTFS gives
// ERROR_DIRECTORY then; the walk in create_folders reaches that file itself).
bool names_nothing(DWORD code) {
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_DIRECTORY;
}

// Every path below is in its "\\?\" form (long_path), so that a tree deeper than
// MAX_PATH is reached as well.
// Deletes a file (or a file symbolic link), clearing the read-only mark first.
std::expected<void, std::string> delete_file(const fs::path& path, DWORD attributes) {
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
        !SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) {
        return failure();
    }
    if (!DeleteFileW(path.c_str())) {
        return failure();
    }
    return {};
}

// Removes a symbolic link or junction itself, never its destination.
std::expected<void, std::string> remove_link_itself(const fs::path& path, DWORD attributes) {
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        if (!RemoveDirectoryW(path.c_str())) {
            return failure();
        }
        return {};
    }
    return delete_file(path, attributes);
}

struct Child {
    fs::path path;
    DWORD attributes;
};

// The entries of a folder, "." and ".." left out.
std::expected<std::vector<Child>, std::string> children_of(const fs::path& folder) {
    std::vector<Child> children;
    WIN32_FIND_DATAW data{};
    const fs::path pattern = folder / L"*";
    const HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data,
                                         FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) {
        return std::unexpected(last_os_error());
    }
    do {
        const std::wstring name = data.cFileName;
        if (name != L"." && name != L"..") {
            children.push_back({folder / name, data.dwFileAttributes});
        }
    } while (FindNextFileW(find, &data));
    const DWORD end = GetLastError();
    FindClose(find);
    if (end != ERROR_NO_MORE_FILES) {
        return std::unexpected(os_error_text(static_cast<int>(end)));
    }
    return children;
}

std::expected<void, std::string> remove_folder(const fs::path& folder, DWORD attributes) {
    const auto children = children_of(folder);
    if (!children) {
        return std::unexpected(children.error());
    }
    for (const Child& child : *children) {
        std::expected<void, std::string> removed;
        if ((child.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            removed = remove_link_itself(child.path, child.attributes);
        } else if ((child.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            removed = remove_folder(child.path, child.attributes);
        } else {
            removed = delete_file(child.path, child.attributes);
        }
        if (!removed) {
            return removed;
        }
    }
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
        !SetFileAttributesW(folder.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) {
        return failure();
    }
    if (!RemoveDirectoryW(folder.c_str())) {
        return failure();
    }
    return {};
}

// The attributes of the entry at path itself (a link is described, never followed);
// nothing when there is nothing at path. path is in the "\\?\" form.
std::expected<std::optional<DWORD>, std::string> attributes_at(const fs::path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        return attributes;
    }
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
        return std::nullopt;
    }
    return std::unexpected(os_error_text(static_cast<int>(code)));
}

}  // namespace

std::expected<void, std::string> remove_tree(const fs::path& given) {
    const fs::path path = long_path(given);
    const auto found = attributes_at(path);
    if (!found || !*found) {
        return found ? std::expected<void, std::string>() : std::unexpected(found.error());
    }
    const DWORD attributes = **found;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return remove_link_itself(path, attributes);
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return std::unexpected(os_error_text(ERROR_DIRECTORY));
    }
    return remove_folder(path, attributes);
}

// GetFileAttributesW describes a link itself, never its destination.
std::expected<EntryKind, std::string> entry_kind(const fs::path& path) {
    const auto found = attributes_at(long_path(path));
    if (!found) {
        return std::unexpected(found.error());
    }
    if (!*found) {
        return EntryKind::Missing;
    }
    const DWORD attributes = **found;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return EntryKind::Link;
    }
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryKind::Folder : EntryKind::Other;
}

std::expected<std::vector<fs::path>, std::string> folder_entries(const fs::path& folder) {
    auto children = children_of(long_path(folder));
    if (!children) {
        return std::unexpected(children.error());
    }
    std::vector<fs::path> names;
    names.reserve(children->size());
    for (const Child& child : *children) {
        names.push_back(child.path.filename());
    }
    return names;
}

std::string not_a_folder_text() {
    return os_error_text(ERROR_DIRECTORY);
}

// A file replaces a file or link at to (MOVEFILE_REPLACE_EXISTING); a folder is moved
// only to a free name. MOVEFILE_WRITE_THROUGH returns only once the rename is on disk.
std::expected<void, std::string> rename_entry(const fs::path& given_from,
                                              const fs::path& given_to) {
    const std::wstring from = long_path(given_from);
    const std::wstring to = long_path(given_to);
    const DWORD attributes = GetFileAttributesW(from.c_str());
    DWORD flags = MOVEFILE_WRITE_THROUGH;
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        flags |= MOVEFILE_REPLACE_EXISTING;
    }
    if (!MoveFileExW(from.c_str(), to.c_str(), flags)) {
        return failure();
    }
    return {};
}

std::expected<void, std::string> remove_link(const fs::path& given) {
    const fs::path path = long_path(given);
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        return {};
    }
    return remove_link_itself(path, attributes);
}

// Walks up from path to the first entry that exists, which must be a real folder (a
// file or a link there gives ERROR_DIRECTORY, the system's "not a folder" code), then
// creates the missing folders below it from the top down.
std::expected<void, std::string> create_folders(const fs::path& path) {
    const std::wstring full = long_path(path);
    const std::size_t root = long_path_root_length(full);
    std::wstring existing = full;
    std::vector<std::wstring> missing;
    for (;;) {
        const DWORD attributes = GetFileAttributesW(existing.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES) {
            if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
                (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
                return std::unexpected(os_error_text(ERROR_DIRECTORY));
            }
            break;
        }
        const DWORD code = GetLastError();
        const std::size_t cut = existing.find_last_of(L'\\');
        if (!names_nothing(code) || cut == std::wstring::npos || cut < root ||
            existing.size() <= root) {
            // A drive or share that is not there ends here with the system's own code.
            return std::unexpected(os_error_text(static_cast<int>(code)));
        }
        missing.push_back(existing);
        // The root keeps its separator: "\\?\C:\x" -> "\\?\C:\".
        existing.resize(cut + 1 == root ? root : cut);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (!CreateDirectoryW(it->c_str(), nullptr)) {
            const DWORD code = GetLastError();
            // Made by someone else in the meantime: fine if it is a real folder.
            const DWORD attributes = GetFileAttributesW(it->c_str());
            if (code != ERROR_ALREADY_EXISTS || attributes == INVALID_FILE_ATTRIBUTES) {
                return std::unexpected(os_error_text(static_cast<int>(code)));
            }
            if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
                (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
                return std::unexpected(os_error_text(ERROR_DIRECTORY));
            }
        }
    }
    return {};
}

// A link to a folder is removed with RemoveDirectoryW, as the link it is; a read-only
// file loses that mark first, as POSIX unlink ignores a file's own permissions. A real
// folder is handed to DeleteFileW, which refuses it with the system's own code
// (ERROR_ACCESS_DENIED).
std::expected<void, std::string> remove_file(const fs::path& given) {
    const fs::path path = long_path(given);
    const auto found = attributes_at(path);
    if (!found || !*found) {
        return found ? std::expected<void, std::string>() : std::unexpected(found.error());
    }
    const DWORD attributes = **found;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return remove_link_itself(path, attributes);
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        if (!DeleteFileW(path.c_str())) {
            return failure();
        }
        return {};
    }
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
        !SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) {
        return failure();
    }
    if (!DeleteFileW(path.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
        return failure();  // not there any more: removed by someone else meanwhile
    }
    return {};
}

}  // namespace vexa::platform

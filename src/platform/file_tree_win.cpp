#include <windows.h>

#include <string>
#include <vector>

#include "platform/file_tree.h"
#include "platform/os_error.h"

namespace vexa::platform {
namespace {

namespace fs = std::filesystem;

std::expected<void, std::string> failure() {
    return std::unexpected(last_os_error());
}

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

std::expected<void, std::string> remove_folder(const fs::path& folder, DWORD attributes) {
    struct Child {
        fs::path path;
        DWORD attributes;
    };
    std::vector<Child> children;
    WIN32_FIND_DATAW data{};
    const fs::path pattern = folder / L"*";
    const HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data,
                                         FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) {
        return failure();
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
    for (const Child& child : children) {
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

}  // namespace

std::expected<void, std::string> remove_tree(const fs::path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
            return {};
        }
        return std::unexpected(os_error_text(static_cast<int>(code)));
    }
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
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
            return EntryKind::Missing;
        }
        return std::unexpected(os_error_text(static_cast<int>(code)));
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return EntryKind::Link;
    }
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryKind::Folder : EntryKind::Other;
}

std::string not_a_folder_text() {
    return os_error_text(ERROR_DIRECTORY);
}

// A file replaces a file or link at to (MOVEFILE_REPLACE_EXISTING); a folder is moved
// only to a free name. MOVEFILE_WRITE_THROUGH returns only once the rename is on disk.
std::expected<void, std::string> rename_entry(const fs::path& from, const fs::path& to) {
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

std::expected<void, std::string> create_folders(const fs::path& path) {
    // Name by name from the root: a missing folder is made, a real one passed, anything
    // else (a file, a link or junction) refused as not a folder.
    std::error_code ec;
    fs::path current = path.root_path();
    for (const fs::path& part : path.relative_path()) {
        if (part.empty() || part == L".") {
            continue;
        }
        current /= part;
        const DWORD attributes = GetFileAttributesW(current.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            const DWORD code = GetLastError();
            if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) {
                return std::unexpected(os_error_text(static_cast<int>(code)));
            }
            if (!fs::create_directory(current, ec) && ec) {
                return std::unexpected(error_code_text(ec));
            }
            continue;
        }
        if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
            (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            return std::unexpected(os_error_text(ERROR_DIRECTORY));
        }
    }
    return {};
}

std::expected<void, std::string> remove_file(const fs::path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
            return {};
        }
        return std::unexpected(os_error_text(static_cast<int>(code)));
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return remove_link_itself(path, attributes);
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return std::unexpected(os_error_text(ERROR_ACCESS_DENIED));  // DeleteFileW's answer
    }
    return delete_file(path, attributes);
}

std::expected<void, std::string> remove_link(const fs::path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        return {};
    }
    return remove_link_itself(path, attributes);
}

}  // namespace vexa::platform

#include "platform/file_tree.h"

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "platform/os_error.h"

namespace vexa::platform {
namespace {

namespace fs = std::filesystem;

// Removes a real folder (not a link) and its contents. The folder is made readable,
// writable and searchable for its owner first, so that a tree unpacked with restrictive
// folder modes can still be removed.
std::expected<void, std::string> remove_folder(const fs::path& folder, fs::perms perms) {
    std::error_code ec;
    constexpr fs::perms OWNER_ALL = fs::perms::owner_all;
    if ((perms & OWNER_ALL) != OWNER_ALL) {
        fs::permissions(folder, OWNER_ALL, fs::perm_options::add, ec);
        if (ec) {
            return std::unexpected(error_code_text(ec));
        }
    }
    std::vector<fs::directory_entry> children;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        children.push_back(*it);
    }
    if (ec) {
        return std::unexpected(error_code_text(ec));
    }
    for (const fs::directory_entry& child : children) {
        const fs::file_status status = child.symlink_status(ec);
        if (ec) {
            return std::unexpected(error_code_text(ec));
        }
        if (status.type() == fs::file_type::directory) {
            if (auto removed = remove_folder(child.path(), status.permissions()); !removed) {
                return removed;
            }
        } else if (!fs::remove(child.path(), ec) && ec) {
            return std::unexpected(error_code_text(ec));
        }
    }
    if (!fs::remove(folder, ec) && ec) {
        return std::unexpected(error_code_text(ec));
    }
    return {};
}

}  // namespace

std::expected<void, std::string> remove_tree(const fs::path& path) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    if (status.type() == fs::file_type::not_found) {
        return {};
    }
    if (ec) {
        return std::unexpected(error_code_text(ec));
    }
    if (status.type() == fs::file_type::symlink) {
        if (!fs::remove(path, ec) && ec) {
            return std::unexpected(error_code_text(ec));
        }
        return {};
    }
    if (status.type() != fs::file_type::directory) {
        return std::unexpected(os_error_text(ENOTDIR));
    }
    return remove_folder(path, status.permissions());
}

std::expected<EntryKind, std::string> entry_kind(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) {
            return EntryKind::Missing;
        }
        return std::unexpected(last_os_error());
    }
    if (S_ISLNK(info.st_mode)) {
        return EntryKind::Link;
    }
    return S_ISDIR(info.st_mode) ? EntryKind::Folder : EntryKind::Other;
}

std::expected<std::vector<fs::path>, std::string> folder_entries(const fs::path& folder) {
    std::vector<fs::path> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        names.push_back(it->path().filename());
    }
    if (ec) {
        return std::unexpected(error_code_text(ec));
    }
    return names;
}

std::string not_a_folder_text() {
    return os_error_text(ENOTDIR);
}

std::expected<void, std::string> rename_entry(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) {
        return std::unexpected(last_os_error());
    }
    return {};
}

std::expected<void, std::string> remove_link(const fs::path& path) {
    auto kind = entry_kind(path);
    if (!kind) {
        return std::unexpected(kind.error());
    }
    if (*kind == EntryKind::Link && ::unlink(path.c_str()) != 0 && errno != ENOENT) {
        return std::unexpected(last_os_error());
    }
    return {};
}

std::expected<void, std::string> create_folders(const fs::path& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) {
        return std::unexpected(error_code_text(ec));
    }
    return {};
}

std::expected<void, std::string> remove_file(const fs::path& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        return std::unexpected(last_os_error());
    }
    return {};
}

}  // namespace vexa::platform

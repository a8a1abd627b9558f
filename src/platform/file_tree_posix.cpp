#include <cerrno>
#include <system_error>
#include <vector>

#include "platform/file_tree.h"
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

}  // namespace vexa::platform

// The portable part of the file-tree concern, built on its platform functions.

#include "platform/file_tree.h"

#include <system_error>
#include <utility>
#include <vector>

#include "platform/known_folders.h"
#include "platform/os_error.h"

namespace vexa::platform {

namespace fs = std::filesystem;

// Walks up from the normalised absolute path, collecting missing names, until entry_kind finds
// something that exists or the root is reached. final_path resolves that existing part, and the
// missing names are appended back in order. For example, /a/l/x/y, where /a/l exists and x does
// not, gives final_path(/a/l)/x/y.
std::expected<fs::path, std::string> resolve_existing_part(const fs::path& path) {
    std::error_code ec;
    const fs::path normal = fs::absolute(path, ec).lexically_normal();
    if (ec) {
        return std::unexpected(error_code_text(ec));
    }
    fs::path existing = normal;
    std::vector<fs::path> rest;
    for (;;) {
        // A path ending in a separator has an empty filename, and its parent is the same folder
        // without the separator.
        if (existing.filename().empty() && existing.has_relative_path()) {
            existing = existing.parent_path();  // a trailing separator
            continue;
        }
        auto kind = entry_kind(existing);
        if (!kind) {
            return std::unexpected(kind.error());
        }
        // A link counts as existing, so final_path resolves it instead of the walk passing over
        // it. At the root the loop stops whatever the kind is.
        if (*kind != EntryKind::Missing || !existing.has_relative_path()) {
            break;
        }
        rest.push_back(existing.filename());
        existing = existing.parent_path();
    }
    auto resolved = final_path(existing);
    if (!resolved) {
        return std::unexpected(resolved.error());
    }
    fs::path result = std::move(*resolved);
    // rest holds the names innermost first, so it is walked backwards to restore their order.
    for (auto it = rest.rbegin(); it != rest.rend(); ++it) {
        result /= *it;
    }
    return result.lexically_normal();
}

}  // namespace vexa::platform

#include "base/paths.h"

#include <cstddef>
#include <vector>

#include "platform/file_tree.h"
#include "platform/known_folders.h"

namespace vexa::base {
namespace {

// The components of a path with "." (and the empty name of a trailing separator)
// dropped and each ".." taking away the name before it. A ".." with no name before
// it stays, so it can never match a folder's name.
std::vector<fs::path::string_type> reduced_components(const fs::path& path) {
    const fs::path dot(".");
    const fs::path dot_dot("..");
    std::vector<fs::path::string_type> components;
    // The root name (a drive letter on Windows) compares exactly as written; the root
    // directory is a separator whichever one was written.
    if (path.has_root_name()) {
        components.push_back(path.root_name().native());
    }
    if (path.has_root_directory()) {
        components.emplace_back(1, fs::path::preferred_separator);
    }
    const std::size_t roots = components.size();
    for (const fs::path& component : path.relative_path()) {
        if (component.empty() || component == dot) {
            continue;
        }
        if (component == dot_dot && components.size() > roots &&
            components.back() != dot_dot.native()) {
            components.pop_back();
            continue;
        }
        components.push_back(component.native());
    }
    return components;
}

}  // namespace

fs::path normalize_path(const fs::path& path) {
    // final_path already gives the final form without the "\\?\" prefix; a path it cannot
    // resolve is taken exactly as given.
    return platform::final_path(path).value_or(path);
}

bool lies_inside(const fs::path& path, const fs::path& folder) {
    const auto inner = reduced_components(path);
    const auto outer = reduced_components(folder);
    if (inner.size() <= outer.size()) {
        return false;
    }
    for (std::size_t i = 0; i < outer.size(); ++i) {
        if (inner[i] != outer[i]) {
            return false;
        }
    }
    return true;
}

std::optional<fs::path> resolve_inside(const fs::path& path, const fs::path& folder) {
    fs::path normal = path.lexically_normal();
    if (normal.filename().empty()) {
        normal = normal.parent_path();  // a trailing separator
    }
    const auto resolved_folder = platform::resolve_existing_part(folder);
    const auto parent = platform::resolve_existing_part(normal.parent_path());
    if (!resolved_folder || !parent) {
        return std::nullopt;
    }
    fs::path resolved = *parent / normal.filename();
    if (!lies_inside(resolved, *resolved_folder)) {
        return std::nullopt;
    }
    return resolved;
}

}  // namespace vexa::base

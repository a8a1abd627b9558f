#pragma once

// Path predicates every module may use: the final form of a path, and whether a path
// stays inside a folder, lexically and after resolving links.

#include <filesystem>
#include <optional>

namespace vexa::base {

namespace fs = std::filesystem;

// The final, absolute form of an existing path (without a "\\?\" prefix, see
// platform::final_path); the path exactly as given when it cannot be resolved.
fs::path normalize_path(const fs::path& path);

// Lexical test: after dropping "." and letting ".." remove the name before it, does the
// path begin with every component of folder and have at least one more name?
bool lies_inside(const fs::path& path, const fs::path& folder);

// The same test after resolving links: path's parent with every link in its existing
// part resolved (see platform::resolve_existing_part), its last name appended as it is (a
// link there is not followed: it is replaced, never written through), must lie inside
// folder resolved the same way. Gives that resolved path, or nothing when it lies outside
// or cannot be resolved (a dangling or looping link on the way). path must pass
// lies_inside first; ".." in it is taken by name, as lies_inside took it.
std::optional<fs::path> resolve_inside(const fs::path& path, const fs::path& folder);

}  // namespace vexa::base

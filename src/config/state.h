#pragma once

// The local state file, state.json: which components are installed and whether the
// launcher installed itself.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>

namespace vexa::config {

struct ComponentState {
    std::string version;
    std::string sha256;
    bool operator==(const ComponentState&) const = default;
};

struct LocalState {
    std::optional<std::string> app_version;                      // "appVersion"
    std::optional<std::string> launcher_version;                 // "launcherVersion"
    std::unordered_map<std::string, ComponentState> components;  // "components"
    std::optional<bool> installed;                               // "installed"
    std::optional<std::string> install_path;                     // "installPath"
    bool operator==(const LocalState&) const = default;
};

// Never fails: a missing, unreadable or malformed file gives the default state.
LocalState load_state(const std::filesystem::path& path);

// Creates the parent folder chain, then replaces the file in one step (a temporary
// file beside it, flushed, renamed over it), so that a crash mid-save leaves the old
// record whole. Errors: "Cannot create state dir: {}", "Serialize error: {}",
// "Write error: {}".
std::expected<void, std::string> save_state(const LocalState& state,
                                            const std::filesystem::path& path);

// The exact text save_state writes: two-space indentation, the five members in order,
// components sorted by id, no trailing line break. Error: "Serialize error: {}".
std::expected<std::string, std::string> serialize_state(const LocalState& state);

}  // namespace vexa::config

#include "config/state.h"

#include <fmt/format.h>

#include <map>

#include <nlohmann/json.hpp>

#include "base/strict_json.h"
#include "platform/atomic_file.h"
#include "platform/file_reader.h"
#include "platform/file_tree.h"
#include "platform/text.h"

namespace vexa::config {
namespace {

namespace fs = std::filesystem;

std::optional<LocalState> parse_state(std::string_view text) {
    if (!platform::is_valid_utf8(text)) {
        return std::nullopt;
    }
    const auto document = base::parse_strict_json(text);
    if (!document) {
        return std::nullopt;
    }
    base::JsonReader reader;
    const auto root = base::JsonReader::root(*document);
    LocalState state;
    state.app_version = reader.optional_text(root, "appVersion");
    state.launcher_version = reader.optional_text(root, "launcherVersion");
    for (const auto& [id, entry] : reader.members(reader.member(root, "components"))) {
        ComponentState component;
        component.version = reader.text(reader.member(entry, "version"));
        component.sha256 = reader.text(reader.member(entry, "sha256"));
        state.components.insert_or_assign(id, std::move(component));
    }
    state.installed = reader.optional_boolean(root, "installed");
    state.install_path = reader.optional_text(root, "installPath");
    if (reader.failed()) {
        return std::nullopt;
    }
    return state;
}

nlohmann::ordered_json text_or_null(const std::optional<std::string>& text) {
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

}  // namespace

LocalState load_state(const fs::path& path) {
    // Nothing is reported and the file stays as it is: a damaged file only means that
    // nothing counts as installed until the next save replaces it.
    const auto text = platform::read_whole_file(path);
    if (!text) {
        return {};
    }
    return parse_state(*text).value_or(LocalState{});
}

std::expected<std::string, std::string> serialize_state(const LocalState& state) {
    try {
        nlohmann::ordered_json document = nlohmann::ordered_json::object();
        document["appVersion"] = text_or_null(state.app_version);
        document["launcherVersion"] = text_or_null(state.launcher_version);
        // Written sorted by id so that equal records give equal files.
        const std::map<std::string, ComponentState> sorted(state.components.begin(),
                                                           state.components.end());
        nlohmann::ordered_json components = nlohmann::ordered_json::object();
        for (const auto& [id, component] : sorted) {
            nlohmann::ordered_json entry = nlohmann::ordered_json::object();
            entry["version"] = component.version;
            entry["sha256"] = component.sha256;
            components[id] = std::move(entry);
        }
        document["components"] = std::move(components);
        document["installed"] =
            state.installed ? nlohmann::ordered_json(*state.installed) : nullptr;
        document["installPath"] = text_or_null(state.install_path);
        // Two-space indentation, non-ASCII characters as themselves; a text that is
        // not valid UTF-8 cannot be written and is reported.
        return document.dump(2);
    } catch (const nlohmann::json::exception& error) {
        return std::unexpected(fmt::format("Serialize error: {}", error.what()));
    }
}

std::expected<void, std::string> save_state(const LocalState& state, const fs::path& path) {
    const fs::path parent = path.parent_path();
    if (!parent.empty()) {
        if (auto created = platform::create_folders(parent); !created) {
            return std::unexpected(fmt::format("Cannot create state dir: {}", created.error()));
        }
    }
    const auto text = serialize_state(state);
    if (!text) {
        return std::unexpected(text.error());
    }
    // The new text replaces the file in one step, so a crash or power cut in the middle
    // of a save leaves the previous record whole instead of a shortened file.
    if (auto written = platform::write_file_atomically(path, *text); !written) {
        return std::unexpected(fmt::format("Write error: {}", written.error()));
    }
    return {};
}

}  // namespace vexa::config

/*
 * Turns the text of version.json into a VersionManifest, picks the PLATFORM_KEY component list
 * from it, and compares that list with the local state to build a download plan. A caller goes
 * from parse_version_manifest to select_platform to plan_updates, then hands the plan to
 * total_size for the progress bar. display_name only labels ids for the user. The functions share
 * no state.
 */
#include "version_check/component_manifest.h"

#include <limits>

#include "base/logging.h"
#include "base/strict_json.h"
#include "version_check/update_server.h"

namespace vexa::version_check {

using base::JsonReader;

std::expected<VersionManifest, std::string> parse_version_manifest(std::string_view text) {
    const auto document = base::parse_strict_json(text);
    if (!document) {
        return std::unexpected(document.error());
    }
    // The reader carries its fault state across reads, so the fields below are read without
    // checking each one. The single failed() check at the end decides whether anything is
    // returned.
    JsonReader reader;
    const auto root = JsonReader::root(*document);
    VersionManifest manifest;
    manifest.version = reader.text(reader.member(root, "version"));
    manifest.release_date = reader.optional_text(root, "releaseDate");
    manifest.release_notes = reader.optional_text(root, "releaseNotes");
    for (const auto& [key, platform] : reader.members(reader.member(root, "platforms"))) {
        // operator[] creates the platform entry before its components are read, so a platform
        // whose components array is empty still appears, holding no components.
        PlatformManifest& entry = manifest.platforms[key];
        for (const auto& node : reader.elements(reader.member(platform, "components"))) {
            ComponentManifest component;
            component.id = reader.text(reader.member(node, "id"));
            component.version = reader.text(reader.member(node, "version"));
            component.url = reader.text(reader.member(node, "url"));
            component.sha256 = reader.text(reader.member(node, "sha256"));
            component.size = reader.unsigned_integer(reader.member(node, "size"));
            component.type = reader.text(reader.member(node, "type"));
            component.destination = reader.text(reader.member(node, "destination"));
            entry.components.push_back(std::move(component));
        }
    }
    if (reader.failed()) {
        return std::unexpected(reader.error());
    }
    return manifest;
}

std::vector<ComponentManifest> select_platform(const VersionManifest& manifest) {
    // Only this one key is looked up; other platforms in the manifest are parsed but never used.
    const auto it = manifest.platforms.find(std::string(PLATFORM_KEY));
    if (it == manifest.platforms.end()) {
        base::logger(base::TARGET_VERSION_CHECK)
            ->warn("Platform {} not found in version.json", PLATFORM_KEY);
        return {};
    }
    return it->second.components;
}

std::vector<ComponentUpdate> plan_updates(const std::vector<ComponentManifest>& components,
                                          const config::LocalState& state,
                                          std::string_view base_url) {
    std::vector<ComponentUpdate> updates;
    for (const ComponentManifest& component : components) {
        const auto installed = state.components.find(component.id);
        // Only the digest text is compared, exactly. A component installed with "abc" and listed
        // with "abc" is skipped even when its version differs. One listed with "ABC", or absent
        // from the state, is planned.
        if (installed != state.components.end() && installed->second.sha256 == component.sha256) {
            continue;
        }
        // Each update copies its manifest fields and adds the URL resolved against base_url, so
        // later steps need no manifest or base URL.
        updates.push_back(ComponentUpdate{component.id, component.version, component.url,
                                          component.sha256, component.type, component.destination,
                                          component.size, resolve_url(component.url, base_url)});
    }
    return updates;
}

std::string display_name(std::string_view id) {
    if (id == "jre") {
        return "Java Runtime";
    }
    if (id == "backend") {
        return "Backend";
    }
    if (id == "app") {
        return "Application";
    }
    return std::string(id);
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
    // Compares b with MAX - a instead of adding first, so the test itself cannot wrap. For a = MAX
    // - 1 and b = 2, 2 > 1 gives MAX, where a + b would wrap to 0.
    return b > MAX - a ? MAX : a + b;
}

std::uint64_t total_size(const std::vector<ComponentUpdate>& updates) {
    std::uint64_t total = 0;
    for (const ComponentUpdate& update : updates) {
        // Saturating keeps a list of huge claimed sizes from wrapping round to a small total.
        total = saturating_add(total, update.size);
    }
    return total;
}

}  // namespace vexa::version_check

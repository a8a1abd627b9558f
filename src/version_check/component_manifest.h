#pragma once

// The component manifest, version.json: reading it, picking the launcher's platform
// and deciding which components must be downloaded.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/state.h"

namespace vexa::version_check {

struct ComponentManifest {
    std::string id;
    std::string version;
    std::string url;
    std::string sha256;
    std::uint64_t size = 0;
    std::string type;  // "archive": unpacked; anything else: copied as it is
    std::string destination;
    bool operator==(const ComponentManifest&) const = default;
};

struct PlatformManifest {
    std::vector<ComponentManifest> components;
    bool operator==(const PlatformManifest&) const = default;
};

struct VersionManifest {
    std::string version;
    std::optional<std::string> release_date;
    std::optional<std::string> release_notes;
    std::map<std::string, PlatformManifest> platforms;
    bool operator==(const VersionManifest&) const = default;
};

// One component to download and install, in manifest order.
struct ComponentUpdate {
    std::string id;
    std::string version;
    std::string url;
    std::string sha256;
    std::string type;
    std::string destination;
    std::uint64_t size = 0;
    std::string resolved_url;  // resolve_url(url, base_url)
    bool operator==(const ComponentUpdate&) const = default;
};

// Reads a whole version.json. Any fault rejects the document; the error says what is
// wrong and where (the JSON parser's description, or for example
// missing key "sha256" at /platforms/win-x64/components/1).
std::expected<VersionManifest, std::string> parse_version_manifest(std::string_view text);

// The components listed under PLATFORM_KEY; none, with a warning logged, when the
// manifest has no such platform.
std::vector<ComponentManifest> select_platform(const VersionManifest& manifest);

// The components whose id has no state entry or whose entry's "sha256" differs byte
// for byte from the manifest's, in manifest order; versions play no part.
std::vector<ComponentUpdate> plan_updates(const std::vector<ComponentManifest>& components,
                                          const config::LocalState& state,
                                          std::string_view base_url);

// "Java Runtime", "Backend", "Application" for jre, backend and app; any other id as
// it is.
std::string display_name(std::string_view id);

// a + b, or 2^64 - 1 when the sum does not fit.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b);

// The sum of the manifest sizes of an update list (saturating): the whole of the
// component downloads for the progress bar.
std::uint64_t total_size(const std::vector<ComponentUpdate>& updates);

}  // namespace vexa::version_check

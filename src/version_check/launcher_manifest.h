#pragma once

// The launcher manifest, launcher-version.json, and the decision whether the running
// launcher must be replaced: its own SHA-256 digest against the published one.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vexa::version_check {

struct LauncherPlatformEntry {
    std::string url;
    std::string sha256;
    std::uint64_t size = 0;
    bool operator==(const LauncherPlatformEntry&) const = default;
};

struct LauncherVersionManifest {
    std::string version;  // read, never compared
    std::map<std::string, LauncherPlatformEntry> platforms;
    bool operator==(const LauncherVersionManifest&) const = default;
};

// The published launcher to download when it differs from the running one.
using LauncherUpdate = LauncherPlatformEntry;

// Reads a whole launcher-version.json; any fault rejects the document with the
// description of what is wrong and where.
std::expected<LauncherVersionManifest, std::string> parse_launcher_manifest(std::string_view text);

// Compares the running executable's digest (64 lowercase hex digits) with the
// PLATFORM_KEY entry, byte for byte. No entry, or the executable's path unknown: no
// update. The executable cannot be opened or read: update. Logs nothing.
std::optional<LauncherUpdate> check_launcher_update(const LauncherVersionManifest& manifest);

// The same decision for the executable at the given path.
std::optional<LauncherUpdate> check_launcher_update(const LauncherVersionManifest& manifest,
                                                    const std::filesystem::path& executable);

}  // namespace vexa::version_check

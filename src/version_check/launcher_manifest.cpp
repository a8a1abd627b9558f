/*
 * Parses launcher-version.json and decides whether the running launcher must be replaced, by
 * hashing its own executable and comparing that digest with the PLATFORM_KEY entry. The path-less
 * check_launcher_update finds the executable and hands over to the path overload. That overload
 * looks up the entry and lets decide compare the digests.
 */
#include "version_check/launcher_manifest.h"

#include "base/strict_json.h"
#include "platform/known_folders.h"
#include "platform/sha256.h"
#include "version_check/update_server.h"

namespace vexa::version_check {
namespace {

const LauncherPlatformEntry* platform_entry(const LauncherVersionManifest& manifest) {
    const auto it = manifest.platforms.find(std::string(PLATFORM_KEY));
    return it == manifest.platforms.end() ? nullptr : &it->second;
}

std::optional<LauncherUpdate> decide(const LauncherPlatformEntry& entry,
                                     const std::filesystem::path& executable) {
    // A file that cannot be read cannot be shown to be current.
    const auto digest = platform::sha256_file_hex(executable);
    // The digest text must equal the manifest's exactly, so an entry written in uppercase hex
    // never matches and always yields an update.
    if (digest && *digest == entry.sha256) {
        return std::nullopt;
    }
    // The whole platform entry, with its url, digest and size, is the update to fetch.
    return entry;
}

}  // namespace

std::expected<LauncherVersionManifest, std::string> parse_launcher_manifest(std::string_view text) {
    const auto document = base::parse_strict_json(text);
    if (!document) {
        return std::unexpected(document.error());
    }
    base::JsonReader reader;
    const auto root = base::JsonReader::root(*document);
    LauncherVersionManifest manifest;
    manifest.version = reader.text(reader.member(root, "version"));
    for (const auto& [key, node] : reader.members(reader.member(root, "platforms"))) {
        LauncherPlatformEntry entry;
        entry.url = reader.text(reader.member(node, "url"));
        entry.sha256 = reader.text(reader.member(node, "sha256"));
        entry.size = reader.unsigned_integer(reader.member(node, "size"));
        // emplace leaves an existing key untouched, so a key met twice would keep its first entry.
        manifest.platforms.emplace(key, std::move(entry));
    }
    if (reader.failed()) {
        return std::unexpected(reader.error());
    }
    return manifest;
}

std::optional<LauncherUpdate> check_launcher_update(const LauncherVersionManifest& manifest) {
    const auto executable = platform::current_exe_path();
    // Without the executable's path there is nothing to hash, and this gives no update, unlike an
    // unreadable file.
    if (!executable) {
        return std::nullopt;
    }
    return check_launcher_update(manifest, *executable);
}

std::optional<LauncherUpdate> check_launcher_update(const LauncherVersionManifest& manifest,
                                                    const std::filesystem::path& executable) {
    const LauncherPlatformEntry* entry = platform_entry(manifest);
    if (entry == nullptr) {
        return std::nullopt;
    }
    return decide(*entry, executable);
}

}  // namespace vexa::version_check

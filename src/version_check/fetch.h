#pragma once

// Fetching the two manifests from the update server with the run's HTTP client.

#include <expected>
#include <string>
#include <string_view>

#include "downloader/http_client.h"
#include "version_check/component_manifest.h"
#include "version_check/launcher_manifest.h"

namespace vexa::version_check {

// GET base_url + "/version.json". Errors: "Failed to fetch version.json: {}" (no
// response), "version.json returned HTTP {}" (status outside 200 to 299, with its
// reason phrase), "Failed to parse version.json: {}" (body broken off or not a valid
// manifest).
std::expected<VersionManifest, std::string> fetch_version_manifest(downloader::HttpClient& client,
                                                                   std::string_view base_url);

// The same for base_url + "/launcher-version.json", with that name in the texts.
std::expected<LauncherVersionManifest, std::string> fetch_launcher_manifest(
    downloader::HttpClient& client, std::string_view base_url);

}  // namespace vexa::version_check

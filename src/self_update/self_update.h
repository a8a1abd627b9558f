#pragma once

// Replacing the running launcher with the build the launcher manifest announces: the
// download into the temporary folder, then the hand-over to the update script, which does
// the swap once this process has ended.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/status.h"
#include "downloader/http_client.h"
#include "version_check/launcher_manifest.h"

namespace vexa::self_update {

// Downloads the announced build to launcher_download_file: from resolve_url(update.url,
// base_url), checked against update.sha256, the window's bar following the
// launcher-download reporter (nothing while the length is unknown). Returns the file.
// Errors: the downloader's text unchanged ("SHA256 mismatch: expected {}, got {}", ...),
// or the message of a data folder that cannot be determined.
std::expected<std::filesystem::path, std::string> download_launcher_update(
    downloader::HttpClient& client, const version_check::LauncherUpdate& update,
    std::string_view base_url, const base::StatusHandle& status);

// Hands the replacement of the running executable over to the update script: writes the
// script (update_script_text) to update_script_file, creating or truncating it, and
// starts it without waiting (update_script_process). The caller ends the launcher at
// once afterwards; the script waits two seconds, copies new_file over the executable,
// starts it again and deletes itself.
// A started script is logged at info level: "Update script {} started; exiting so that
// it can replace {}" (the script, the running executable).
// Errors: "Cannot determine current exe: {}", "Cannot write update script: {}" (also
// when the data folder cannot be determined), "Cannot launch update script: {}".
std::expected<void, std::string> apply_launcher_update(const std::filesystem::path& new_file);

// The same for a given executable and script file.
std::expected<void, std::string> apply_launcher_update(const std::filesystem::path& new_file,
                                                       const std::filesystem::path& current_exe,
                                                       const std::filesystem::path& script);

}  // namespace vexa::self_update

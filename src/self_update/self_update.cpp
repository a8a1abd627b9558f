/*
 * Downloads a new launcher build and hands its installation over to a detached update script.
 * download_launcher_update fetches and checks the file; apply_launcher_update resolves the running
 * executable and the script location, then calls its three-path form, which writes the script,
 * asks the platform how to start it and spawns it. Each error comes back as text naming the step
 * that failed.
 */
#include "self_update/self_update.h"

#include <cstdint>
#include <span>

#include <fmt/format.h>

#include "base/logging.h"
#include "config/locations.h"
#include "downloader/download.h"
#include "platform/file_writer.h"
#include "platform/known_folders.h"
#include "platform/spawn.h"
#include "platform/text.h"
#include "self_update/update_script.h"
#include "version_check/update_server.h"

namespace vexa::self_update {
namespace {

namespace fs = std::filesystem;

// Writes the whole text as bytes; the result of close is returned, so a failure while closing
// counts as a failed write.
std::expected<void, std::string> write_text(const fs::path& path, std::string_view text) {
    auto file = platform::FileWriter::create(path);
    if (!file) {
        return std::unexpected(file.error());
    }
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    if (auto written = file->write(bytes); !written) {
        return written;
    }
    return file->close();
}

}  // namespace

std::expected<fs::path, std::string> download_launcher_update(
    downloader::HttpClient& client, const version_check::LauncherUpdate& update,
    std::string_view base_url, const base::StatusHandle& status) {
    // The destination is determined before any network use, so a missing data folder fails without
    // a request.
    const config::Location destination = config::launcher_download_file();
    if (!destination) {
        return std::unexpected(destination.error().message);
    }
    const std::string url = version_check::resolve_url(update.url, base_url);
    // The digest goes to the downloader for the check, and its error text is passed on unchanged.
    auto downloaded = downloader::download_file(client, url, *destination, update.sha256,
                                                base::launcher_download_reporter(status));
    if (!downloaded) {
        return std::unexpected(downloaded.error());
    }
    return *destination;
}

std::expected<void, std::string> apply_launcher_update(const fs::path& new_file) {
    const auto current = platform::current_exe_path();
    if (!current) {
        return std::unexpected(fmt::format("Cannot determine current exe: {}", current.error()));
    }
    const config::Location script = config::update_script_file();
    if (!script) {
        return std::unexpected(
            fmt::format("Cannot write update script: {}", script.error().message));
    }
    // Only a started script is logged; a failure is returned to the caller without a log line
    // here.
    auto applied = apply_launcher_update(new_file, *current, *script);
    if (applied) {
        base::logger()->info("Update script {} started; exiting so that it can replace {}",
                             platform::path_text(*script), platform::path_text(*current));
    }
    return applied;
}

std::expected<void, std::string> apply_launcher_update(const fs::path& new_file,
                                                       const fs::path& current_exe,
                                                       const fs::path& script) {
    // The folder is not created: the download has just written into it.
    if (auto written = write_text(script, update_script_text(new_file, current_exe, script));
        !written) {
        return std::unexpected(fmt::format("Cannot write update script: {}", written.error()));
    }
    // The script must be on disk before the process that runs it is built and started.
    const auto process = update_script_process(script);
    if (!process) {
        return std::unexpected(fmt::format("Cannot launch update script: {}", process.error()));
    }
    // spawn_detached returns without waiting for the script, so the caller can end the launcher
    // and free its executable for the copy.
    if (auto started = platform::spawn_detached(*process); !started) {
        return std::unexpected(fmt::format("Cannot launch update script: {}", started.error()));
    }
    return {};
}

}  // namespace vexa::self_update

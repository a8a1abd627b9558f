#include "main/update_run.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/logging.h"
#include "client_launch/client_launch.h"
#include "config/locations.h"
#include "config/product.h"
#include "config/state.h"
#include "downloader/download.h"
#include "installer/archive_installer.h"
#include "main/install_job.h"
#include "main/maintenance.h"
#include "platform/file_tree.h"
#include "platform/run_lock.h"
#include "platform/text.h"
#include "version_check/component_manifest.h"
#include "version_check/fetch.h"

namespace vexa::main {

using base::component_download_reporter;
using base::logger;
using base::StatusHandle;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A location that cannot be determined ends the run: the message goes to standard
// error, and update_run shows it as the run's error, since a windowed program started
// from a shortcut has no standard error to read.
struct RunEnded {
    std::string message;
};

fs::path require(const config::Location& location) {
    if (location) {
        return *location;
    }
    config::report_location_failure(location.error());
    throw RunEnded{location.error().message};
}

class ComponentPhase {
  public:
    ComponentPhase(const StatusHandle& status, const RunSettings& settings,
                   downloader::HttpClient& client, fs::path state_path, config::LocalState& state)
        : status_(status),
          settings_(settings),
          client_(client),
          state_path_(std::move(state_path)),
          state_(state) {}

    void run() {
        status_->set_status("Checking for updates...");
        status_->set_progress(-1.0F);

        std::optional<version_check::VersionManifest> manifest;
        if (auto fetched = version_check::fetch_version_manifest(client_, settings_.base_url)) {
            manifest = std::move(*fetched);
        } else {
            logger()->warn("Cannot fetch version.json: {}", fetched.error());
        }

        std::vector<version_check::ComponentUpdate> updates;
        if (manifest) {
            updates = version_check::plan_updates(version_check::select_platform(*manifest), state_,
                                                  settings_.base_url);
            logger()->info("Release {} is published; {} component(s) to update", manifest->version,
                           updates.size());
        }

        if (updates.empty()) {
            start_without_updates(manifest.has_value());
            return;
        }
        if (!install_all(updates)) {
            return;
        }
        state_.app_version = manifest->version;
        state_.launcher_version = std::string(config::LAUNCHER_VERSION);
        save();
        client_launch::start_client(status_);
    }

  private:
    void start_without_updates(bool have_manifest) {
        const fs::path client = require(config::client_exe());
        // A link counts as there, whether or not its destination is.
        const auto kind = platform::entry_kind(client);
        const bool installed = kind && *kind != platform::EntryKind::Missing;
        if (installed) {
            if (have_manifest) {
                logger()->info("All components are up to date");
                status_->set_status("All components up to date.");
                std::this_thread::sleep_for(300ms);
            } else {
                logger()->info("Offline mode: starting the installed version");
                status_->set_status("Offline mode \u2014 launching cached version...");
                std::this_thread::sleep_for(500ms);
            }
            client_launch::start_client(status_);
            return;
        }
        status_->set_error(have_manifest ? "No components available for this platform."
                                         : "Internet connection required for first install.");
    }

    // Downloads, installs and records each item in order; false when one failed (the
    // error is then in the window).
    bool install_all(const std::vector<version_check::ComponentUpdate>& updates) {
        const std::uint64_t n = updates.size();
        const std::uint64_t bytes_all = version_check::total_size(updates);
        std::uint64_t bytes_before = 0;
        std::uint64_t i = 0;
        for (const auto& item : updates) {
            ++i;
            if (!install_one(item, i, n, bytes_before, bytes_all)) {
                return false;
            }
            bytes_before = version_check::saturating_add(bytes_before, item.size);
        }
        return true;
    }

    bool install_one(const version_check::ComponentUpdate& item, std::uint64_t i, std::uint64_t n,
                     std::uint64_t bytes_before, std::uint64_t bytes_all) {
        const std::string name = version_check::display_name(item.id);
        status_->set_status(fmt::format("Downloading {} ({}/{})...", name, i, n));

        const config::Location download_location =
            config::component_download_file(item.id, item.url);
        if (!download_location &&
            download_location.error().kind == config::LocationError::Kind::Refused) {
            status_->set_error(
                fmt::format("Failed to download {}: {}", name, download_location.error().message));
            return false;
        }
        const fs::path download = require(download_location);
        const fs::path target = require(config::component_target(item.destination));

        logger()->info("Downloading {} {} ({}/{}) from {}", name, item.version, i, n,
                       item.resolved_url);
        {
            auto reporter = component_download_reporter(status_, bytes_before, bytes_all);
            auto downloaded = downloader::download_file(client_, item.resolved_url, download,
                                                        item.sha256, std::move(reporter));
            if (!downloaded) {
                status_->set_error(
                    fmt::format("Failed to download {}: {}", name, downloaded.error()));
                return false;
            }
        }

        status_->set_status(fmt::format("Installing {}...", name));
        const bool unpack = item.type == "archive";
        auto installed = run_install_job([&] {
            return unpack ? installer::install_archive(download, target)
                          : installer::install_file(download, target);
        });
        if (!installed) {
            status_->set_error(fmt::format("Failed to install {}: {}", name, installed.error()));
            return false;
        }

        logger()->info("Installed {} {} into {}", name, item.version, platform::path_text(target));
        state_.components[item.id] = config::ComponentState{item.version, item.sha256};
        save();

        (void)platform::remove_file(download);
        return true;
    }

    void save() {
        if (auto saved = config::save_state(state_, state_path_); !saved) {
            logger()->warn("Cannot save state: {}", saved.error());
        }
    }

    const StatusHandle& status_;
    const RunSettings& settings_;
    downloader::HttpClient& client_;
    const fs::path state_path_;
    config::LocalState& state_;
};

// One launcher run per user at a time: a second launcher waits here until the first has
// started the client (or ended), and then usually finds everything up to date. The lock
// is held from before the state is read until update_run returns; a hand-over to another
// launcher process ends this process, which releases it, and the new process then takes
// it. Without the lock (a data folder that cannot hold the lock file) the run goes on
// unguarded rather than not at all.
std::optional<platform::RunLock> take_run_lock(const StatusHandle& status) {
    const fs::path lock_file = require(config::run_lock_file());
    const std::string name = fmt::format("{} launcher", config::PRODUCT_NAME);
    auto lock = platform::RunLock::acquire(name, lock_file, [&] {
        logger()->info("Another launcher is running; waiting for it to finish");
        status->set_status("Waiting for another launcher to finish...");
        status->set_progress(-1.0F);
    });
    if (!lock) {
        logger()->warn("Cannot take the launcher lock {}: {}", platform::path_text(lock_file),
                       lock.error());
        return std::nullopt;
    }
    return std::move(*lock);
}

}  // namespace

void update_run(const StatusHandle& status, const RunSettings& settings) {
    try {
        auto client = downloader::make_http_client(settings.http);
        if (!client) {
            // Standard error as well as the window: a launcher started from a shortcut has
            // no standard error to read.
            const std::string text = fmt::format("Cannot create HTTP client: {}", client.error());
            std::fprintf(stderr, "%s\n", text.c_str());
            std::fflush(stderr);
            throw RunEnded{text};
        }
        const fs::path state_path = require(config::state_file());
        const auto run_lock = take_run_lock(status);
        // Under the lock: no other launcher is between its renames.
        installer::remove_install_leftovers(state_path.parent_path());
        config::LocalState state = config::load_state(state_path);
        if (auto kept = run_maintenance({status, **client, settings.base_url, state_path, state});
            !kept) {
            config::report_location_failure(kept.error());
            throw RunEnded{kept.error().message};
        }
        ComponentPhase(status, settings, **client, state_path, state).run();
    } catch (const RunEnded& ended) {
        status->set_error(ended.message);
    } catch (...) {
        report_unexpected_failure(status, std::current_exception());
        return;  // logged there
    }
    try {
        // The window may have room for only part of a long error: the log has all of it.
        if (const auto shown = status->snapshot().error) {
            logger()->error("{}", *shown);
        }
    } catch (...) {
        // Out of memory for the copy: the error stays in the window.
    }
}

void report_unexpected_failure(const StatusHandle& status,
                               const std::exception_ptr& failure) noexcept {
    try {
        const std::string text = fmt::format("Unexpected error: {}", exception_text(failure));
        logger()->error("{}", text);
        status->set_error(text);
    } catch (...) {
        // Nothing is left to report it with; the window keeps its last status.
    }
}

}  // namespace vexa::main

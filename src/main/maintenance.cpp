#include "main/maintenance.h"

#include "base/logging.h"
#include "installer/self_install.h"
#include "platform/process.h"
#include "platform/text.h"
#include "self_update/self_update.h"
#include "self_update/update_attempt.h"
#include "version_check/fetch.h"
#include "version_check/update_server.h"

namespace vexa::main {

using base::logger;
using base::StatusHandle;

namespace {

namespace fs = std::filesystem;

// Another launcher process takes over: the window is asked to close and this process
// ends at once, from the worker thread, without drawing another frame. Everything this
// process had to save has been saved.
[[noreturn]] void hand_over(const StatusHandle& status) {
    status->request_close();
    platform::exit_process_now(0);
}

// Whether the run goes on from here; a hand-over does not return.
std::expected<void, config::LocationError> look_after_installation(
    const MaintenanceContext& context) {
    context.status->set_status("Preparing...");
    const auto installed = installer::self_install(context.state, context.state_path);
    if (!installed) {
        if (installed.error().kind == installer::InstallError::Kind::FolderUnknown) {
            return std::unexpected(config::LocationError{config::LocationError::Kind::FolderUnknown,
                                                         installed.error().message});
        }
        logger()->warn("Installation failed (non-fatal): {}", installed.error().message);
        return {};
    }
    switch (*installed) {
        case installer::SelfInstallOutcome::AlreadyInstalled:
            break;
        case installer::SelfInstallOutcome::MarkedInstalled:
            logger()->info("Shortcuts created/verified!");
            break;
        case installer::SelfInstallOutcome::Relaunched:
            // self_install recorded the installed copy's path just before starting it.
            logger()->info("Started the installed launcher {}; this copy exits",
                           context.state.install_path.value_or(""));
            hand_over(context.status);
    }
    return {};
}

std::expected<void, config::LocationError> look_for_launcher_update(
    const MaintenanceContext& context) {
    context.status->set_status("Checking for launcher updates...");
    const auto manifest = version_check::fetch_launcher_manifest(context.client, context.base_url);
    if (!manifest) {
        logger()->warn("Cannot check launcher updates: {}", manifest.error());
        return {};
    }
    const config::Location attempt_file = config::launcher_update_attempt_file();
    if (!attempt_file) {
        return std::unexpected(attempt_file.error());
    }
    const auto update = version_check::check_launcher_update(*manifest);
    if (!update) {
        // Running what is published (or nothing to compare with): an earlier attempt,
        // successful or not, no longer matters.
        if (manifest->platforms.contains(std::string(version_check::PLATFORM_KEY))) {
            logger()->info("The launcher is up to date (published version {})", manifest->version);
        }
        self_update::forget_attempt(*attempt_file);
        return {};
    }
    if (self_update::repeats_last_attempt(*attempt_file, update->sha256)) {
        // The script was started for this very build and yet another one runs: its copy
        // failed. Going on to the components breaks the restart loop; the next start
        // tries once more.
        logger()->warn("Launcher update to {} did not take effect; skipping it this start",
                       update->sha256);
        self_update::forget_attempt(*attempt_file);
        return {};
    }

    logger()->info("A newer launcher build is available: version {}, sha256 {}; downloading {}",
                   manifest->version, update->sha256,
                   version_check::resolve_url(update->url, context.base_url));
    context.status->set_status("Updating launcher...");
    const auto downloaded = self_update::download_launcher_update(context.client, *update,
                                                                  context.base_url, context.status);
    if (!downloaded) {
        logger()->warn("Launcher download failed: {}", downloaded.error());
        return {};
    }

    logger()->info("Downloaded the launcher update to {}", platform::path_text(*downloaded));

    context.status->set_status("Applying launcher update...");
    if (auto remembered = self_update::remember_attempt(*attempt_file, update->sha256);
        !remembered) {
        // The hand-over still happens; only the guard against a failing swap is missing.
        logger()->warn("Cannot record the launcher update attempt: {}", remembered.error());
    }
    if (auto applied = self_update::apply_launcher_update(*downloaded); !applied) {
        self_update::forget_attempt(*attempt_file);
        logger()->warn("Launcher self-update failed: {}", applied.error());
        return {};
    }
    hand_over(context.status);
}

}  // namespace

std::expected<void, config::LocationError> run_maintenance(const MaintenanceContext& context) {
    if (auto kept = look_after_installation(context); !kept) {
        return kept;
    }
    return look_for_launcher_update(context);
}

}  // namespace vexa::main

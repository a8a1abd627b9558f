#pragma once

// The first part of every run: the launcher looks after itself before the components.
// It makes sure it runs as the installed copy with its shortcuts, and that this copy is
// the build the update server publishes. Failures are only logged; two successes hand
// the run over to another process and end this one.

#include <expected>
#include <filesystem>
#include <string_view>

#include "base/status.h"
#include "config/locations.h"
#include "config/state.h"
#include "downloader/http_client.h"

namespace vexa::main {

// The run context the phase works on; state is changed in place by self-install.
struct MaintenanceContext {
    const base::StatusHandle& status;
    downloader::HttpClient& client;
    std::string_view base_url;
    const std::filesystem::path& state_path;
    config::LocalState& state;
};

// In order, each at most once, on the worker thread:
//  1. "Preparing...", self_install: an error is logged as "Installation failed
//     (non-fatal): {}"; MarkedInstalled logs "Shortcuts created/verified!"; Relaunched
//     hands over to the installed copy.
//  2. "Checking for launcher updates...", the launcher manifest ("Cannot check launcher
//     updates: {}") and the digest check (silent). The same announced digest that the
//     last hand-over was meant to install is skipped once with the warning
//     "Launcher update to {} did not take effect; skipping it this start".
//  3. "Updating launcher..." with the launcher-download bar ("Launcher download failed:
//     {}"), "Applying launcher update...", the update script ("Launcher self-update
//     failed: {}"), which hands over to the script.
// The steps taken are logged at info level as well: the hand-over to the installed copy
// ("Started the installed launcher {}; this copy exits"), a launcher that matches the
// published build ("The launcher is up to date (published version {})"), a newer build
// ("A newer launcher build is available: version {}, sha256 {}; downloading {}") and
// its download ("Downloaded the launcher update to {}"); the update script's start is
// logged by apply_launcher_update.
// A hand-over asks the window to close and ends the process at once with exit code 0;
// nothing else of the run happens in this process. Otherwise the phase returns and the
// component phase follows. Error: a known folder that cannot be determined, which ends
// the run as everywhere else.
std::expected<void, config::LocationError> run_maintenance(const MaintenanceContext& context);

}  // namespace vexa::main

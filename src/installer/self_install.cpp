#include "installer/self_install.h"

#include <vector>

#include <fmt/format.h>

#include "base/logging.h"
#include "base/paths.h"
#include "config/locations.h"
#include "config/product.h"
#include "installer/shell_link.h"
#include "platform/file_copy.h"
#include "platform/file_tree.h"
#include "platform/known_folders.h"
#include "platform/spawn.h"
#include "platform/text.h"

namespace vexa::installer {
namespace {

namespace fs = std::filesystem;

InstallError failed(std::string message) {
    return {InstallError::Kind::Failed, std::move(message)};
}

InstallError folder_unknown(const config::LocationError& error) {
    return {InstallError::Kind::FolderUnknown, error.message};
}

// The names of a path as compared for "the same place": the root name exactly as
// written, one entry for the root directory whichever separator spells it, then every
// name except "." and the empty name a trailing separator leaves.
std::vector<fs::path::string_type> names_of(const fs::path& path) {
    std::vector<fs::path::string_type> names;
    if (path.has_root_name()) {
        names.push_back(path.root_name().native());
    }
    if (path.has_root_directory()) {
        names.emplace_back(1, fs::path::preferred_separator);
    }
    const fs::path dot(".");
    for (const fs::path& name : path.relative_path()) {
        if (!name.empty() && name != dot) {
            names.push_back(name.native());
        }
    }
    return names;
}

// Both paths resolved through the file system first, so another spelling of the same
// file (a link to its folder, on Windows another letter case) counts as the same.
bool same_file_location(const fs::path& a, const fs::path& b) {
    return names_of(base::normalize_path(a)) == names_of(base::normalize_path(b));
}

bool records_installation(const config::LocalState& state) {
    return state.installed.value_or(false);
}

// Sets the record and saves it; a failed save is dropped on purpose: the record stays in
// memory and goes out with the next save of the run.
void record_installation(config::LocalState& state, const fs::path& state_file,
                         const fs::path& install_exe) {
    state.installed = true;
    state.install_path = platform::path_text(install_exe);
    static_cast<void>(config::save_state(state, state_file));
}

// Shortcuts fail quietly (the next start tries again), but a known folder that cannot be
// determined ends the run.
std::expected<void, InstallError> shortcuts_quietly(const fs::path& exe) {
    auto made = create_shortcuts(exe);
    if (!made && made.error().kind == InstallError::Kind::FolderUnknown) {
        return std::unexpected(made.error());
    }
    return {};
}

enum class ShortcutPlace { Desktop, StartMenu };

// One shortcut: nothing is done when anything exists at its path.
std::expected<void, InstallError> make_shortcut(ShortcutPlace place, const fs::path& exe,
                                                const fs::path& working_dir) {
    const bool desktop = place == ShortcutPlace::Desktop;
    const config::Location folder = desktop ? config::desktop_dir() : config::start_menu_dir();
    if (!folder) {
        return std::unexpected(folder_unknown(folder.error()));
    }
    const fs::path link = *folder / shortcut_file_name();
    // Anything there, a dangling link included, is left alone; a failed query goes on to
    // the write, which then reports why.
    if (const auto kind = platform::entry_kind(link);
        kind && *kind != platform::EntryKind::Missing) {
        return {};
    }
    auto bytes = shell_link_bytes_to_existing(exe, working_dir);
    if (!bytes) {
        return std::unexpected(failed(fmt::format("Cannot create shell link: {}", bytes.error())));
    }
    if (auto written = write_shell_link(link, *bytes); !written) {
        return std::unexpected(failed(
            desktop ? fmt::format("Cannot create desktop shortcut: {}", written.error())
                    : fmt::format("Cannot create start menu shortcut: {}", written.error())));
    }
    auto log = base::logger(base::TARGET_INSTALLER);
    if (desktop) {
        log->info("Created desktop shortcut: {}", platform::path_text(link));
    } else {
        log->info("Created start menu shortcut: {}", platform::path_text(link));
    }
    return {};
}

}  // namespace

fs::path shortcut_file_name() {
    return platform::path_from_utf8(fmt::format("{}.lnk", config::PRODUCT_NAME));
}

std::expected<void, InstallError> create_shortcuts(const fs::path& exe) {
    const fs::path working_dir = exe.parent_path();
    if (working_dir.empty() || !exe.has_filename()) {
        return std::unexpected(failed("Cannot determine install directory"));
    }
    if (auto desktop = make_shortcut(ShortcutPlace::Desktop, exe, working_dir); !desktop) {
        return desktop;
    }
    return make_shortcut(ShortcutPlace::StartMenu, exe, working_dir);
}

std::expected<SelfInstallOutcome, InstallError> self_install(config::LocalState& state,
                                                             const fs::path& state_file) {
    const config::Location install_exe = config::install_exe();
    if (!install_exe) {
        return std::unexpected(folder_unknown(install_exe.error()));
    }
    const auto current = platform::current_exe_path();
    if (!current) {
        return std::unexpected(
            failed(fmt::format("Cannot determine current exe: {}", current.error())));
    }

    if (same_file_location(*current, *install_exe)) {
        if (auto shortcuts = shortcuts_quietly(*install_exe); !shortcuts) {
            return std::unexpected(shortcuts.error());
        }
        if (records_installation(state)) {
            return SelfInstallOutcome::AlreadyInstalled;
        }
        record_installation(state, state_file, *install_exe);
        return SelfInstallOutcome::MarkedInstalled;
    }

    const fs::path install_dir = install_exe->parent_path();
    // The folders are made name by name without following links, so links already on the
    // way (a redirected profile folder) are resolved first.
    const auto resolved_dir = platform::resolve_existing_part(install_dir);
    const auto created =
        resolved_dir ? platform::create_folders(*resolved_dir)
                     : std::expected<void, std::string>(std::unexpected(resolved_dir.error()));
    if (!created) {
        return std::unexpected(
            failed(fmt::format("Cannot create install dir {}: {}", platform::path_text(install_dir),
                               created.error())));
    }
    if (auto copied = platform::copy_file_replacing(*current, *install_exe); !copied) {
        return std::unexpected(failed(fmt::format(
            "Cannot copy launcher to {}: {}", platform::path_text(*install_exe), copied.error())));
    }
    base::logger(base::TARGET_INSTALLER)
        ->info("Installed launcher to {}", platform::path_text(*install_exe));

    if (auto shortcuts = shortcuts_quietly(*install_exe); !shortcuts) {
        return std::unexpected(shortcuts.error());
    }
    record_installation(state, state_file, *install_exe);

    // The installed copy does the whole run itself; it gets no arguments and keeps the
    // environment and current folder of this process.
    platform::SpawnRequest relaunch;
    relaunch.program = *install_exe;
    relaunch.mode = platform::DetachMode::NewProcessGroup;
    if (auto started = platform::spawn_detached(relaunch); !started) {
        return std::unexpected(failed(fmt::format(
            "Cannot relaunch from {}: {}", platform::path_text(*install_exe), started.error())));
    }
    return SelfInstallOutcome::Relaunched;
}

}  // namespace vexa::installer

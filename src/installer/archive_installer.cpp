#include "installer/archive_installer.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/paths.h"
#include "config/locations.h"
#include "installer/archive_listing.h"
#include "installer/entry_path.h"
#include "installer/targz_installer.h"
#include "installer/zip_installer.h"
#include "platform/file_copy.h"
#include "platform/file_tree.h"
#include "platform/os_error.h"
#include "platform/process.h"
#include "platform/text.h"

namespace vexa::installer {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view STAGING_MARK = ".vexa-staging-";
constexpr std::string_view ASIDE_MARK = ".vexa-aside-";
constexpr std::string_view NEW_FILE_MARK = ".vexa-new-";

// "<name><mark><process id>" beside path.
fs::path sibling(const fs::path& path, std::string_view mark) {
    fs::path name = path.filename();
    name += fs::path(fmt::format("{}{}", mark, platform::current_process_id()));
    return path.parent_path() / name;
}

// Refuses a target outside the data folder (an empty, absolute or climbing destination,
// or one that a link on the way leads out) before anything on disk is touched. Gives the
// target with the links in its existing part resolved; a link at the target itself is
// left unresolved, since it is replaced, not followed.
std::expected<fs::path, std::string> check_inside_data_dir(const fs::path& target) {
    const auto data_dir = config::data_dir();
    if (!data_dir) {
        return std::unexpected(data_dir.error().message);
    }
    const auto outside = [&] {
        return std::unexpected(fmt::format("Install target {} lies outside the data folder {}",
                                           platform::path_text(target),
                                           platform::path_text(*data_dir)));
    };
    if (!base::lies_inside(target, *data_dir)) {
        return outside();
    }
    auto resolved = base::resolve_inside(target, *data_dir);
    if (!resolved) {
        return outside();
    }
    return std::move(*resolved);
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
    if (from.empty() || from == to) {
        return;
    }
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// Unpacks archive into the empty folder staging. Error texts name target (as resolved)
// where the readers named the staging folder.
std::expected<void, std::string> unpack_into(const fs::path& archive, const fs::path& staging,
                                             const fs::path& target) {
    auto opened = open_archive(archive);
    if (!opened) {
        return std::unexpected(opened.error());
    }
    auto unpacked = opened->format == ArchiveFormat::Zip
                        ? unpack_zip(std::move(opened->file), staging)
                        : unpack_targz(std::move(opened->file), staging);
    if (!unpacked) {
        const std::string shown = platform::path_text(target);
        replace_all(unpacked.error(), platform::path_text(base::normalize_path(staging)), shown);
        replace_all(unpacked.error(), platform::path_text(staging), shown);
    }
    return unpacked;
}

// Whether name is "<base><mark><digits>" with a base that is not empty; gives the base.
std::optional<fs::path::string_type> leftover_base(const fs::path::string_type& name,
                                                   std::string_view mark) {
    const fs::path::string_type wide_mark(mark.begin(), mark.end());
    const auto at = name.rfind(wide_mark);
    if (at == fs::path::string_type::npos || at == 0 || at + wide_mark.size() == name.size()) {
        return std::nullopt;
    }
    for (std::size_t i = at + wide_mark.size(); i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') {
            return std::nullopt;
        }
    }
    return name.substr(0, at);
}

// Whether name is "state.json.<digits>.tmp", a state save's temporary file.
bool is_state_temporary(const fs::path::string_type& name) {
    const fs::path::string_type prefix = fs::path("state.json.").native();
    const fs::path::string_type suffix = fs::path(".tmp").native();
    if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) ||
        !name.ends_with(suffix)) {
        return false;
    }
    for (std::size_t i = prefix.size(); i < name.size() - suffix.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') {
            return false;
        }
    }
    return true;
}

void remove_entry(const fs::path& path, platform::EntryKind kind) {
    if (kind == platform::EntryKind::Folder) {
        (void)platform::remove_tree(path);
    } else {
        (void)platform::remove_file(path);  // a link is removed itself
    }
}

void remove_leftovers_below(const fs::path& folder, bool top) {
    // A folder that cannot be listed is left as it is: a later run tries again.
    const auto names = platform::folder_entries(folder);
    if (!names) {
        return;
    }
    for (const fs::path& entry : *names) {
        const fs::path child = folder / entry;
        const auto kind = platform::entry_kind(child);
        if (!kind || *kind == platform::EntryKind::Missing) {
            continue;
        }
        const fs::path::string_type name = child.filename().native();
        if (leftover_base(name, STAGING_MARK) || leftover_base(name, NEW_FILE_MARK) ||
            (top && *kind == platform::EntryKind::Other && is_state_temporary(name))) {
            remove_entry(child, *kind);
            continue;
        }
        if (const auto base = leftover_base(name, ASIDE_MARK)) {
            // Put back when its target is missing; kept when that fails (it is then the
            // only copy), removed only beside a target that is there.
            const auto original_kind = platform::entry_kind(folder / *base);
            if (!original_kind) {
                continue;
            }
            if (*original_kind == platform::EntryKind::Missing) {
                (void)platform::rename_entry(child, folder / *base);
            } else {
                remove_entry(child, *kind);
            }
            continue;
        }
        if (*kind == platform::EntryKind::Folder) {
            remove_leftovers_below(child, false);
        }
    }
}

}  // namespace

std::expected<void, std::string> install_archive(const fs::path& archive, const fs::path& target) {
    const auto checked = check_inside_data_dir(target);
    if (!checked) {
        return std::unexpected(checked.error());
    }
    const fs::path& place = *checked;
    const auto cannot = [&](std::string_view what, const std::string& error) {
        return std::unexpected(
            fmt::format("Cannot {} {}: {}", what, platform::path_text(target), error));
    };
    const auto kind = platform::entry_kind(place);
    if (!kind) {
        return cannot("remove", kind.error());
    }
    if (*kind == platform::EntryKind::Other) {
        return cannot("remove", platform::not_a_folder_text());
    }

    const fs::path staging = sibling(place, STAGING_MARK);
    if (auto created = platform::create_folders(place.parent_path()); !created) {
        return cannot("create", created.error());
    }
    if (auto removed = platform::remove_tree(staging); !removed) {
        return cannot("create", removed.error());
    }
    if (auto created = platform::create_folders(staging); !created) {
        return cannot("create", created.error());
    }
    const auto give_up = [&](std::string error) {
        (void)platform::remove_tree(staging);
        return std::unexpected(std::move(error));
    };
    if (auto unpacked = unpack_into(archive, staging, place); !unpacked) {
        return give_up(std::move(unpacked.error()));
    }

    // The swap: the old tree (or link) goes aside, the complete new tree takes its name.
    // A process that ends between the two renames leaves the old tree aside, where the
    // next run's remove_install_leftovers puts it back.
    std::optional<fs::path> aside;
    if (*kind != platform::EntryKind::Missing) {
        aside = sibling(place, ASIDE_MARK);
        if (auto removed = platform::remove_tree(*aside); !removed) {
            return give_up(
                fmt::format("Cannot remove {}: {}", platform::path_text(target), removed.error()));
        }
        if (auto moved = platform::rename_entry(place, *aside); !moved) {
            return give_up(
                fmt::format("Cannot remove {}: {}", platform::path_text(target), moved.error()));
        }
    }
    if (auto moved = platform::rename_entry(staging, place); !moved) {
        if (aside) {
            (void)platform::rename_entry(*aside, place);
        }
        return give_up(
            fmt::format("Cannot create {}: {}", platform::path_text(target), moved.error()));
    }
    if (aside) {
        // The new tree is in place; an old tree that cannot be removed now (a file in it
        // still open) is removed by a later run.
        (void)platform::remove_tree(*aside);
    }
    return {};
}

std::expected<void, std::string> install_file(const fs::path& source, const fs::path& target) {
    const auto checked = check_inside_data_dir(target);
    if (!checked) {
        return std::unexpected(checked.error());
    }
    const fs::path& place = *checked;
    if (target.has_parent_path()) {
        if (auto created = platform::create_folders(place.parent_path()); !created) {
            return std::unexpected(fmt::format("Cannot create dir {}: {}",
                                               platform::path_text(target.parent_path()),
                                               created.error()));
        }
    }
    // The copy goes to a new name beside target (a link left there is not written
    // through) and then replaces target, a link there included, in one rename.
    const fs::path fresh = sibling(place, NEW_FILE_MARK);
    auto copied = platform::remove_link(fresh);
    if (copied) {
        copied = platform::copy_file_replacing(source, fresh);
    }
    if (copied) {
        copied = platform::rename_entry(fresh, place);
    }
    if (!copied) {
        (void)platform::remove_file(fresh);
        return std::unexpected(fmt::format("Cannot copy {} to {}: {}", platform::path_text(source),
                                           platform::path_text(target), copied.error()));
    }
    return {};
}

void remove_install_leftovers(const fs::path& data_dir) {
    remove_leftovers_below(data_dir, true);
}

}  // namespace vexa::installer

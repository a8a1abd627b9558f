#pragma once

// Shared body of the archive fuzz targets: the input is written as an archive file and
// installed with install_archive into a folder inside the data folder of a HOME of our
// own, which is emptied after every run. Whatever the archive holds, nothing may appear
// anywhere but in the target folder.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "config/locations.h"
#include "installer/archive_installer.h"
#include "scratch.h"

namespace vexa::fuzz {

struct ArchiveScratch {
    fs::path archive;
    fs::path data_dir;
    fs::path target;
};

inline const ArchiveScratch& archive_scratch(std::string_view archive_name) {
    static const ArchiveScratch* const scratch = [archive_name] {
        limit_file_size(64u << 20);
        const fs::path home = scratch_dir() / "home";
        setenv("HOME", home.c_str(), 1);
        const auto data_dir = config::data_dir();
        if (!data_dir) {
            std::fprintf(stderr, "no data folder: %s\n", data_dir.error().message.c_str());
            std::abort();
        }
        fs::create_directories(*data_dir);
        return new ArchiveScratch{scratch_dir() / std::string(archive_name), *data_dir,
                                  *data_dir / "app"};
    }();
    return *scratch;
}

// The names directly inside folder, except the one allowed.
inline std::string others_in(const fs::path& folder, const fs::path& allowed) {
    std::string others;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path() != allowed) {
            others += " " + entry.path().filename().string();
        }
    }
    return others;
}

// Gives the owner full access to folder and every folder below it (links not followed):
// an archive may have set a folder's mode to one that refuses its removal.
inline void open_up(const fs::path& folder) {
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(folder, ec))) {
        return;
    }
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ec);
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        open_up(entry.path());
    }
}

inline void install_once(std::string_view archive_name, std::string_view bytes) {
    const ArchiveScratch& scratch = archive_scratch(archive_name);
    write_bytes(scratch.archive, bytes);
    (void)installer::install_archive(scratch.archive, scratch.target);

    const std::string stray = others_in(scratch.data_dir, scratch.target) +
                              others_in(scratch_dir() / "home", scratch.data_dir);
    if (!stray.empty()) {
        std::fprintf(stderr, "written outside the target folder:%s\n", stray.c_str());
        std::abort();
    }
    std::error_code ec;
    fs::remove_all(scratch.target, ec);
    if (ec) {
        open_up(scratch.target);
        ec.clear();
        fs::remove_all(scratch.target, ec);
    }
    if (ec) {
        std::fprintf(stderr, "cannot empty the target: %s\n", ec.message().c_str());
        std::abort();
    }
}

}  // namespace vexa::fuzz

#pragma once

// Shared set-up of the installer's integration tests: one scratch folder per test
// program holding a folder that no target contains, the archives (made once, by real
// tools) and, on Linux, a fresh HOME per test, so that data_dir() is
// <scratch>/home-<n>/.zelvorant-vexa-client. Under Wine the profile folder is the Wine
// prefix's own: its data folder is emptied before and after each test, and the archives
// were made on the host before the tests started (VEXA_INSTALLER_FIXTURES).

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>

#include "config/locations.h"
#include "platform/file_tree.h"
#include "platform/text.h"
#include "support/env.h"
#include "support/scoped_env.h"
#include "support/shell.h"
#include "support/temp_folder.h"

namespace vexa::test {

namespace fs = std::filesystem;

inline fs::path scratch_root() {
    static const fs::path root = [] {
        const fs::path path = fs::temp_directory_path() /
                              ("vexa-installer-test-" + std::to_string(std::random_device()()));
        fs::remove_all(path);
        fs::create_directories(path / "outside");
        write_file(path / "outside" / "keep.txt", "keep");
        return path;
    }();
    return root;
}

inline fs::path outside_dir() {
    return scratch_root() / "outside";
}

#ifndef _WIN32
// The permission bits of path itself (a link is not followed).
inline std::uint32_t mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return static_cast<std::uint32_t>(info.st_mode & 07777);
}
#endif

#ifdef _WIN32
inline fs::path fixtures_dir() {
    const char* dir = std::getenv("VEXA_INSTALLER_FIXTURES");
    EXPECT_NE(dir, nullptr) << "VEXA_INSTALLER_FIXTURES names no folder";
    return platform::path_from_utf8(dir != nullptr ? dir : "");
}
#else
// Runs the fixture scripts once per test program.
inline fs::path fixtures_dir() {
    static const fs::path dir = [] {
        const fs::path path = scratch_root() / "fixtures";
        const fs::path scripts = fs::path(VEXA_SOURCE_DIR) / "tests" / "installer";
        const std::string zips = "/usr/bin/python3 " +
                                 shell_quote((scripts / "make_zips.py").string()) + " " +
                                 shell_quote(path.string()) + " >/dev/null";
        const std::string tars =
            "PATH=/usr/bin:/bin /bin/sh " + shell_quote((scripts / "make_tars.sh").string()) + " " +
            shell_quote(path.string()) + " " + shell_quote(outside_dir().string()) + " 2>/dev/null";
        if (std::system(zips.c_str()) != 0 || std::system(tars.c_str()) != 0) {
            ADD_FAILURE() << "making the test archives failed";
        }
        return path;
    }();
    return dir;
}
#endif

inline fs::path fixture(const std::string& name) {
    return fixtures_dir() / name;
}

// A test name from a fixture's file name ("escape-chain.tar.gz" -> "escape_chain_tar_gz").
inline std::string case_name(std::string name) {
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            c = '_';
        }
    }
    return name;
}

// Everything below root except the subtree at skip: kind, size, permissions, time and
// link destination per path. Two equal snapshots mean nothing was written there.
inline std::map<std::string, std::string> snapshot(const fs::path& root, const fs::path& skip) {
    std::map<std::string, std::string> items;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        const fs::path& path = it->path();
        if (path == skip) {
            it.disable_recursion_pending();
            continue;
        }
        const fs::file_status status = it->symlink_status();
        std::ostringstream description;
        description << static_cast<int>(status.type()) << ' '
                    << static_cast<unsigned>(status.permissions());
        if (status.type() == fs::file_type::regular) {
            description << ' ' << fs::file_size(path) << ' '
                        << fs::last_write_time(path).time_since_epoch().count() << ' '
                        << fs::hard_link_count(path);
        } else if (status.type() == fs::file_type::symlink) {
            description << " -> " << fs::read_symlink(path).string();
        }
        items[path.lexically_relative(root).string()] = description.str();
    }
    return items;
}

// A fresh HOME for one test, the data folder inside it and a component target there.
// An expected error text ending in a blank is a prefix (the system's wording follows);
// otherwise the whole text must match.
inline void expect_error_text(const std::string& actual, const std::string& expected) {
    if (expected.ends_with(' ')) {
        EXPECT_TRUE(actual.starts_with(expected)) << actual;
    } else {
        EXPECT_EQ(actual, expected);
    }
}

class InstallerTest : public ::testing::Test {
  protected:
    void SetUp() override {
#ifdef _WIN32
        home_ = config::home_dir().value();
        data_dir_ = config::data_dir().value();
        ASSERT_TRUE(platform::remove_tree(data_dir_));
#else
        static int counter = 0;
        home_ = scratch_root() / ("home-" + std::to_string(++counter));
        fs::create_directories(home_);
        env_.set("HOME", home_.string());
        data_dir_ = home_ / ".zelvorant-vexa-client";
#endif
        target_ = data_dir_ / "app";
        fs::create_directories(data_dir_);
        fixtures_dir();  // made before the first snapshot
        before_ = outside_snapshot();
    }

#ifdef _WIN32
    void TearDown() override {
        (void)platform::remove_tree(data_dir_);
    }
#endif

    // Nothing outside the target changed, and nothing reached the system folders.
    void expect_nothing_outside() {
        EXPECT_EQ(outside_snapshot(), before_);
#ifdef _WIN32
        for (const char* drive : {"C:\\", "D:\\", "Z:\\"}) {
            EXPECT_FALSE(fs::exists(fs::path(drive) / "evil.txt")) << drive;
            EXPECT_FALSE(fs::exists(fs::path(drive) / "y.txt")) << drive;
        }
        EXPECT_FALSE(fs::exists(home_ / "evil.txt"));
#else
        EXPECT_FALSE(fs::exists("/etc/a.txt"));
        EXPECT_FALSE(fs::exists("/abs"));
        EXPECT_EQ(fs::hard_link_count("/etc/passwd"), 1u);
#endif
    }

    std::map<std::string, std::string> outside_snapshot() const {
        auto items = snapshot(scratch_root(), target_);
#ifdef _WIN32
        // The data folder lies in the profile, outside the scratch folder.
        for (auto& [path, description] : snapshot(data_dir_, target_)) {
            items["data/" + path] = std::move(description);
        }
#endif
        return items;
    }

    // A working install at the target that a failed install must leave as it is.
    void install_old_tree() {
        write_file(target_ / "old.txt", "old");
        write_file(target_ / "bin" / "client", "old client");
        old_tree_ = target_tree();
        old_snapshot_ = snapshot(target_, {});
    }

    // The old tree is there byte for byte, with its times and modes, and nothing staged
    // or set aside is left beside it.
    void expect_old_tree_kept() {
        EXPECT_EQ(target_tree(), old_tree_);
        EXPECT_EQ(snapshot(target_, {}), old_snapshot_);
        expect_no_leftovers();
    }

    void expect_no_leftovers() {
        for (const auto& entry : fs::directory_iterator(target_.parent_path())) {
            EXPECT_EQ(entry.path().filename().string().find(".vexa-"), std::string::npos)
                << entry.path();
        }
    }

    // Paths below the target, relative, with a trailing "/" for folders.
    std::map<std::string, std::string> target_tree() const {
        std::map<std::string, std::string> tree;
        for (const auto& entry : fs::recursive_directory_iterator(target_)) {
            const std::string name = entry.path().lexically_relative(target_).generic_string();
            if (entry.is_symlink()) {
                tree[name] = "-> " + fs::read_symlink(entry.path()).string();
            } else if (entry.is_directory()) {
                tree[name + "/"] = "";
            } else {
                tree[name] = read_file(entry.path());
            }
        }
        return tree;
    }

    ScopedEnv env_;  // HOME is put back when the test ends
    fs::path home_;
    fs::path data_dir_;
    fs::path target_;
    std::map<std::string, std::string> before_;
    std::map<std::string, std::string> old_tree_;
    std::map<std::string, std::string> old_snapshot_;
};

}  // namespace vexa::test

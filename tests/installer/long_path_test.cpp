// Archives whose tree reaches past PATH_MAX, installed below a data folder that is deep
// itself: the first install, an update over it (the old tree removed) and the removal,
// all without the process's working folder changing.

#ifndef _WIN32

#include <limits.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "installer/archive_installer.h"
#include "installer_fixture.h"
#include "platform/file_reader.h"
#include "platform/file_tree.h"
#include "platform/file_writer.h"

namespace vexa::installer {
namespace {

using namespace vexa::test;

// Names of 100 characters, enough of them for the length asked.
fs::path chain(char letter, std::size_t length) {
    fs::path path;
    for (std::size_t made = 0; made < length; made += 101) {
        path /= std::string(100, letter);
    }
    return path;
}

// The entries below the target: a folder chain of about 300 characters, a file and an
// executable at its end (the tar also a link to the file, and a file written through a
// link to a folder beside them).
const fs::path DEEP = chain('e', 300);

fs::path long_archives() {
    static const fs::path dir = [] {
        const fs::path path = scratch_root() / "long";
        fs::create_directories(path);
        const std::string script = R"PY(
import io, os, sys, tarfile, zipfile
out, deep = sys.argv[1], sys.argv[2]
def add(tar, name, data, mode):
    info = tarfile.TarInfo(name)
    info.size, info.mode, info.mtime = len(data), mode, 1000000000
    tar.addfile(info, io.BytesIO(data))
with tarfile.open(os.path.join(out, "long.tar.gz"), "w:gz", format=tarfile.PAX_FORMAT) as tar:
    add(tar, deep + "/file.txt", b"deep file\n", 0o644)
    add(tar, deep + "/run.sh", b"#!/bin/sh\n", 0o755)
    link = tarfile.TarInfo(deep + "/link")
    link.type, link.linkname = tarfile.SYMTYPE, "file.txt"
    tar.addfile(link)
    # A link to a folder beside it, written through: resolved past PATH_MAX.
    sub = tarfile.TarInfo(deep + "/sub")
    sub.type, sub.mode = tarfile.DIRTYPE, 0o755
    tar.addfile(sub)
    via = tarfile.TarInfo(deep + "/via")
    via.type, via.linkname = tarfile.SYMTYPE, "sub"
    tar.addfile(via)
    add(tar, deep + "/via/through.txt", b"through\n", 0o644)
with zipfile.ZipFile(os.path.join(out, "long.zip"), "w") as z:
    z.writestr(deep + "/file.txt", b"deep file\n")
    info = zipfile.ZipInfo(deep + "/run.sh")
    info.external_attr = (0o100755 << 16)
    z.writestr(info, b"#!/bin/sh\n")
)PY";
        const fs::path script_file = path / "make_long.py";
        write_file(script_file, script);
        const std::string command = "/usr/bin/python3 " + shell_quote(script_file.string()) + " " +
                                    shell_quote(path.string()) + " " + shell_quote(DEEP.string());
        if (std::system(command.c_str()) != 0) {
            ADD_FAILURE() << "making the long archives failed";
        }
        return path;
    }();
    return dir;
}

std::string working_folder() {
    std::string buffer(PATH_MAX, '\0');
    return ::getcwd(buffer.data(), buffer.size()) != nullptr ? std::string(buffer.c_str()) : "";
}

class LongPathTest : public InstallerTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(LongPathTest, InstallsUpdatesAndRemovesPastPathMax) {
    // A target of about 4,000 characters, its folders made by create_folders.
    const fs::path deep_target =
        fs::canonical(data_dir_) / chain('d', 3'950 - data_dir_.native().size()) / "app";
    ASSERT_TRUE(platform::create_folders(deep_target.parent_path()));
    const fs::path archive = long_archives() / GetParam();
    before_ = outside_snapshot();  // the archives and the folders above the target made
    const fs::path file = deep_target / DEEP / "file.txt";
    ASSERT_GE(file.native().size(), 4'200u);
    const std::string cwd = working_folder();
    ASSERT_FALSE(cwd.empty());

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);  // round 1 is an update: the old tree goes
        if (round == 1) {
            ASSERT_TRUE(platform::remove_file(deep_target / DEEP / "run.sh"));
            auto stale = platform::FileWriter::create(deep_target / DEEP / "stale.txt");
            ASSERT_TRUE(stale) << stale.error();
            ASSERT_TRUE(stale->close());
        }
        const auto installed = install_archive(archive, deep_target);
        ASSERT_TRUE(installed) << installed.error();
        EXPECT_EQ(platform::read_whole_file(file).value_or("?"), "deep file\n");
        EXPECT_EQ(platform::read_whole_file(deep_target / DEEP / "run.sh").value_or("?"),
                  "#!/bin/sh\n");
        EXPECT_EQ(platform::entry_kind(deep_target / DEEP / "stale.txt"),
                  platform::EntryKind::Missing);
        if (std::string(GetParam()).ends_with(".tar.gz")) {
            EXPECT_EQ(platform::entry_kind(deep_target / DEEP / "link"), platform::EntryKind::Link);
            EXPECT_EQ(
                platform::read_whole_file(deep_target / DEEP / "sub" / "through.txt").value_or("?"),
                "through\n");
        }
        for (const auto& entry : fs::directory_iterator(deep_target.parent_path())) {
            EXPECT_EQ(entry.path().filename(), "app") << "left beside the target";
        }
        EXPECT_EQ(working_folder(), cwd);
    }

    ASSERT_TRUE(platform::remove_tree(deep_target));
    EXPECT_EQ(platform::entry_kind(deep_target), platform::EntryKind::Missing);
    EXPECT_EQ(working_folder(), cwd);
    expect_nothing_outside();
}

INSTANTIATE_TEST_SUITE_P(Archives, LongPathTest, ::testing::Values("long.tar.gz", "long.zip"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return case_name(info.param);
                         });

}  // namespace
}  // namespace vexa::installer

#endif

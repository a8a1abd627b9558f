// list_archive_entries against install_archive on every test archive: an archive the
// installer refuses is refused by the listing too, and what the listing names is what
// the installer put in place.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "installer/archive_installer.h"
#include "installer/archive_listing.h"
#include "installer_fixture.h"
#include "platform/file_tree.h"
#include "platform/text.h"

namespace vexa::installer {
namespace {

namespace fs = std::filesystem;

class ArchiveListingTest : public test::InstallerTest {};

TEST_F(ArchiveListingTest, RefusesWhatTheInstallerRefusesAndNamesWhatItUnpacks) {
    std::vector<fs::path> archives;
    for (const auto& entry : fs::directory_iterator(test::fixtures_dir())) {
        if (entry.is_regular_file() && archive_format(entry.path())) {
            archives.push_back(entry.path());
        }
    }
    std::ranges::sort(archives);
    ASSERT_GT(archives.size(), 10u);
    for (const fs::path& archive : archives) {
        SCOPED_TRACE(platform::path_text(archive.filename()));
        ASSERT_TRUE(platform::remove_tree(target_));
        const auto installed = install_archive(archive, target_);
        const auto listed = list_archive_entries(archive);
        if (!installed) {
            EXPECT_FALSE(listed) << "listed, but the installer refused: " << installed.error();
            continue;
        }
        if (!listed) {
            // Only what the installer accepts by changing it: names it drops or cleans.
            EXPECT_TRUE(listed.error().starts_with("entry \"")) << listed.error();
            continue;
        }
#ifndef _WIN32
        // The archives' links are made as they are only on the POSIX side, so the places
        // are compared here.
        for (const std::string& path : *listed) {
            SCOPED_TRACE(path);
            const auto kind = platform::entry_kind(target_ / platform::path_from_utf8(path));
            ASSERT_TRUE(kind) << kind.error();
            if (path.ends_with('/')) {
                EXPECT_EQ(*kind, platform::EntryKind::Folder);
            } else {
                EXPECT_NE(*kind, platform::EntryKind::Missing);
            }
        }
#endif
    }
}

}  // namespace
}  // namespace vexa::installer

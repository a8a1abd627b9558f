// install_archive and install_file: the data-folder check, the target's replacement, the
// format chosen by name, and copying a single file.

#include "installer/archive_installer.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <random>
#include <thread>

#include "config/locations.h"
#include "installer_fixture.h"
#include "platform/file_tree.h"
#include "platform/text.h"
#ifndef _WIN32
#include "support/write_limit.h"
#endif

namespace vexa::installer {
namespace {

using namespace vexa::test;
using platform::path_text;

// Removes the scratch folder when the test program ends.
class ScratchCleanup : public ::testing::Environment {
  public:
    void TearDown() override { (void)platform::remove_tree(scratch_root()); }
};
const auto* const cleanup = ::testing::AddGlobalTestEnvironment(new ScratchCleanup);

TEST_F(InstallerTest, RefusesTargetsOutsideTheDataFolderBeforeTouchingAnything) {
    write_file(data_dir_ / "state.json", "{}");
    before_ = outside_snapshot();
    const fs::path targets[] = {
        data_dir_,                                 // empty destination
        outside_dir(),                             // absolute destination
        data_dir_ / ".." / ".." / "outside",       // climbing destination
        data_dir_ / "app" / ".." / ".." / "home",  // climbing back out
    };
    for (const fs::path& target : targets) {
        SCOPED_TRACE(target.string());
        for (const bool archive : {true, false}) {
            const auto result = archive ? install_archive(fixture("stored.zip"), target)
                                        : install_file(fixture("stored.zip"), target);
            ASSERT_FALSE(result);
            EXPECT_TRUE(result.error().starts_with("Install target " + path_text(target) + " "))
                << result.error();
        }
    }
    EXPECT_EQ(read_file(data_dir_ / "state.json"), "{}");
    expect_nothing_outside();
}

#ifndef _WIN32
// HOME is the profile only on the POSIX side.
TEST_F(InstallerTest, UnknownDataFolderGivesItsMessage) {
    env_.set("HOME", std::nullopt);
    const auto expected = config::data_dir();
    ASSERT_FALSE(expected);
    const auto archive = install_archive(fixture("stored.zip"), target_);
    const auto file = install_file(fixture("stored.zip"), target_);
    ASSERT_FALSE(archive);
    ASSERT_FALSE(file);
    EXPECT_EQ(archive.error(), expected.error().message);
    EXPECT_EQ(file.error(), expected.error().message);
}
#endif

struct FormatCase {
    const char* fixture;
    const char* copy_as;  // the name the archive is installed under
    bool known;
};

class FormatTest : public InstallerTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(FormatTest, PicksTheFormatByTheNameIgnoringAsciiCase) {
    const FormatCase& param = GetParam();
    const fs::path archive = data_dir_ / platform::path_from_utf8(param.copy_as);
    fs::copy_file(fixture(param.fixture), archive);
    write_file(target_ / "old" / "old.txt", "old");

    const auto result = install_archive(archive, target_);
    if (param.known) {
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(read_file(target_ / "a.txt"), "hello from a.txt\n");
        EXPECT_FALSE(fs::exists(target_ / "old"));
    } else {
        // The old tree stays until an archive has been unpacked whole.
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "Unknown archive format: " + path_text(archive));
        EXPECT_EQ(read_file(target_ / "old" / "old.txt"), "old");
    }
    expect_no_leftovers();
}

INSTANTIATE_TEST_SUITE_P(
    Names, FormatTest,
    ::testing::Values(
        FormatCase{"stored.zip", "jre.ZIP", true},
        FormatCase{"stored.zip", "\xC3\x84PP.ZIP", true},  // ÄPP.ZIP
        FormatCase{"gnu.tar.gz", "app.Tar.Gz", true}, FormatCase{"gnu.tar.gz", "APP.TGZ", true},
        FormatCase{"stored.zip", "x.tar", false}, FormatCase{"stored.zip", "x.gz", false},
        FormatCase{"stored.zip", "x.tar.bz2", false}, FormatCase{"stored.zip", "x.zip.txt", false},
        // Only ASCII letters match without regard to case: "İ" (U+0130) is not "i",
        // nor is a fullwidth "ＺＩＰ".
        FormatCase{"stored.zip", "x.Z\xC4\xB0P", false},
        FormatCase{"stored.zip", "x.\xEF\xBC\xBA\xEF\xBC\xA9\xEF\xBC\xB0", false},
        FormatCase{"gnu.tar.gz", "app.tar.GZ", true}, FormatCase{"gnu.tar.gz", "tgz", false},
        FormatCase{"stored.zip", "x.zi", false}));

TEST_F(InstallerTest, CreatesAMissingTargetWithItsParents) {
    const fs::path target = data_dir_ / "deep" / "er" / "app";
    const auto result = install_archive(fixture("stored.zip"), target);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(read_file(target / "a.txt"), "hello from a.txt\n");
}

#ifndef _WIN32
// A name that is not valid Unicode counts as the empty text. (Windows names are UTF-16.)
TEST_F(InstallerTest, NameThatIsNotUnicodeHasNoFormat) {
    const fs::path archive = data_dir_ / "x\xFF.zip";
    fs::copy_file(fixture("stored.zip"), archive);
    const auto result = install_archive(archive, target_);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Unknown archive format: " + path_text(archive));
}

// Error texts carry the POSIX error numbers; links and modes are POSIX ones.
TEST_F(InstallerTest, PlainFileAtTheTargetIsNotRemoved) {
    write_file(target_, "a file");
    const auto result = install_archive(fixture("stored.zip"), target_);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              "Cannot remove " + path_text(target_) + ": Not a directory (os error 20)");
    EXPECT_EQ(read_file(target_), "a file");
}

TEST_F(InstallerTest, ReplacesTheOldTreeWithoutFollowingLinks) {
    write_file(target_ / "old.txt", "old");
    write_file(target_ / "locked" / "inner.txt", "inner");
    fs::permissions(target_ / "locked" / "inner.txt", fs::perms::owner_read);
    fs::permissions(target_ / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    fs::create_directory_symlink(outside_dir(), target_ / "to-outside");
    fs::create_symlink(outside_dir() / "keep.txt", target_ / "file-link");

    const auto result = install_archive(fixture("stored.zip"), target_);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(target_tree(), (std::map<std::string, std::string>{
                                 {"a.txt", "hello from a.txt\n"},
                                 {"dir/", ""},
                                 {"dir/b.bin", read_file(fixture("7z-src/dir/b.bin"))}}));
    expect_nothing_outside();
}

// A write limit (a full disk, as the process sees it) hit half-way through the archive:
// the install runs in a child process whose file size limit stops the second, larger
// entry; the installed tree is left exactly as it was.
TEST_F(InstallerTest, WriteLimitHalfWayKeepsTheOldTree) {
    install_old_tree();
    // The tar side names the file it could not write.
    const std::string noise =
        platform::path_text(fs::canonical(target_.parent_path()) / "app" / "noise.bin");
    const std::pair<const char*, std::string> cases[] = {
        {"deflate.zip", "Cannot extract file: File too large (os error 27)"},
        {"noise.tar.gz", "Cannot extract tar.gz: failed to unpack `" + noise + "`"}};
    for (const auto& [archive, expected_error] : cases) {
        SCOPED_TRACE(archive);
        // The first, small entry fits; the larger one after it (deflate.zip: dir/b.bin,
        // 100,000 bytes; noise.tar.gz: noise.bin, 20,000 bytes) does not.
        const auto run = test::run_with_write_limit(10'000, [&]() -> std::optional<std::string> {
            const auto result = install_archive(fixture(archive), target_);
            return result ? std::nullopt : std::optional(result.error());
        });
        EXPECT_EQ(run.exit_code, 1) << "the install did not fail";
        const std::string& error = run.error;
        EXPECT_EQ(error, expected_error);
        expect_old_tree_kept();
    }
    expect_nothing_outside();
}

// kill -9 at random moments of an update from one tree to another, then the clean-up a
// run starts with: the target is always one tree or the other, complete, and nothing
// staged or set aside is left.
TEST_F(InstallerTest, KilledUpdateLeavesTheOldOrTheNewTreeWhole) {
    const fs::path v1 = fixture("gnu.tar.gz");
    const fs::path v2 = fixture("deflate.zip");
    ASSERT_TRUE(install_archive(v2, target_));
    const auto v2_tree = target_tree();
    ASSERT_TRUE(install_archive(v1, target_));
    const auto v1_tree = target_tree();

    const auto start_update = [&] {
        const pid_t child = ::fork();
        if (child == 0) {
            ::_exit(install_archive(v2, target_) ? 0 : 1);
        }
        return child;
    };
    // How long one update takes here, to spread the kills over it.
    const auto started = std::chrono::steady_clock::now();
    pid_t child = start_update();
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - started);

    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<std::int64_t> delay(0, took.count() * 6 / 5);
    std::map<std::string, int> outcomes;
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(install_archive(v1, target_));
        child = start_update();
        ASSERT_GT(child, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
        ::kill(child, SIGKILL);
        ASSERT_EQ(::waitpid(child, &status, 0), child);

        remove_install_leftovers(data_dir_);
        const auto tree = target_tree();
        EXPECT_TRUE(tree == v1_tree || tree == v2_tree);
        expect_no_leftovers();
        ++outcomes[tree == v1_tree ? "old" : tree == v2_tree ? "new" : "broken"];
    }
    for (const auto& [outcome, count] : outcomes) {
        RecordProperty(outcome, count);
    }
    expect_nothing_outside();
}

// What an interrupted install leaves behind is tidied at the next start: a tree set
// aside whose target is missing (the process ended between the two renames) goes back
// to its place; staging folders, copies and state temporaries go; other names stay.
TEST_F(InstallerTest, LeftoversOfInterruptedInstallsAreTidied) {
    write_file(data_dir_ / "app.vexa-aside-123" / "client", "old client");
    write_file(data_dir_ / "app.vexa-staging-123" / "client", "new client");
    write_file(data_dir_ / "runtime" / "jre" / "java", "current java");
    write_file(data_dir_ / "runtime" / "jre.vexa-aside-77" / "java", "older java");
    write_file(data_dir_ / "runtime" / "jre.vexa-staging-78" / "locked" / "f", "f");
    fs::permissions(data_dir_ / "runtime" / "jre.vexa-staging-78" / "locked",
                    fs::perms::owner_read | fs::perms::owner_exec);
    write_file(data_dir_ / "backend.jar.vexa-new-55", "half a jar");
    write_file(data_dir_ / "state.json", "{}");
    write_file(data_dir_ / "state.json.4242.tmp", "{\"app_vers");
    const std::vector<fs::path> kept = {
        "state.json",      "state.json.tmp",   "notes.vexa-staging-x",
        "app.vexa-aside-", "runtime/jre/java", "runtime/state.json.1.tmp",
        "linked"};
    for (const fs::path& name : kept) {
        if (!fs::exists(data_dir_ / name)) {
            write_file(data_dir_ / name, "keep");
        }
    }
    fs::remove(data_dir_ / "linked");
    // Links are removed as links, never followed.
    const fs::path elsewhere = home_ / "elsewhere";
    write_file(elsewhere / "x.vexa-staging-1" / "f", "f");
    fs::create_directory_symlink(elsewhere, data_dir_ / "linked");
    fs::create_directory_symlink(elsewhere, data_dir_ / "link.vexa-staging-9");

    remove_install_leftovers(data_dir_);

    EXPECT_EQ(read_file(data_dir_ / "app" / "client"), "old client");
    EXPECT_EQ(read_file(data_dir_ / "runtime" / "jre" / "java"), "current java");
    for (const char* gone :
         {"app.vexa-aside-123", "app.vexa-staging-123", "runtime/jre.vexa-aside-77",
          "runtime/jre.vexa-staging-78", "backend.jar.vexa-new-55", "state.json.4242.tmp",
          "link.vexa-staging-9"}) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(data_dir_ / gone))) << gone;
    }
    for (const fs::path& name : kept) {
        EXPECT_TRUE(fs::exists(fs::symlink_status(data_dir_ / name))) << name;
    }
    EXPECT_EQ(read_file(elsewhere / "x.vexa-staging-1" / "f"), "f");
}

// Links made by one component, and another component's destination below them: every
// target is checked with the links in its existing part resolved, and a link at the
// target itself is replaced, never followed.
struct LinkCase {
    const char* name;
    const char* link;         // made in the data folder (empty: none)
    bool link_leads_outside;  // to the outside folder, else to "real" in the data folder
    const char* target;       // relative to the data folder
    bool archive;
    const char* installed_at;  // relative to the data folder; nullptr: refused
};

class LinkTest : public InstallerTest, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(LinkTest, ChecksTheResolvedTarget) {
    const LinkCase& param = GetParam();
    fs::create_directories(data_dir_ / "real");
    const fs::path link = data_dir_ / param.link;
    const std::string_view kind = param.name;
    if (!param.link_leads_outside) {
        fs::create_directory_symlink(data_dir_ / "real", link);
    } else if (kind == "dir") {
        fs::create_directory_symlink(outside_dir(), link);
    } else if (kind == "file") {
        fs::create_symlink(outside_dir() / "keep.txt", link);
    } else {
        fs::create_symlink(outside_dir() / "missing", link);  // dangles
    }
    const fs::path source = data_dir_ / "temp" / "download.jar";
    write_file(source, "new jar");
    before_ = outside_snapshot();

    const fs::path target = data_dir_ / param.target;
    const auto result = param.archive ? install_archive(fixture("stored.zip"), target)
                                      : install_file(source, target);
    if (param.installed_at == nullptr) {
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().starts_with("Install target " + path_text(target) + " "))
            << result.error();
    } else {
        ASSERT_TRUE(result) << result.error();
        const fs::path at = data_dir_ / param.installed_at;
        EXPECT_FALSE(fs::is_symlink(at));
        EXPECT_EQ(read_file(param.archive ? at / "a.txt" : at),
                  param.archive ? "hello from a.txt\n" : "new jar");
    }
    EXPECT_EQ(read_file(outside_dir() / "keep.txt"), "keep");
    EXPECT_FALSE(fs::exists(scratch_root() / "app"));
    // The outside folder and everything else beyond the data folder is as it was.
    auto now = outside_snapshot();
    auto then = before_;
    std::erase_if(now, [](const auto& item) { return item.first.find("home-") == 0; });
    std::erase_if(then, [](const auto& item) { return item.first.find("home-") == 0; });
    EXPECT_EQ(now, then);
}

INSTANTIATE_TEST_SUITE_P(
    Links, LinkTest,
    ::testing::Values(
        // A folder link leading out, another destination below it.
        LinkCase{"dir", "lib", true, "lib/app", true, nullptr},
        LinkCase{"dir", "lib", true, "lib/x.jar", false, nullptr},
        LinkCase{"dir", "lib", true, "lib/deeper/app", true, nullptr},
        // A link that leads nowhere yet cannot be resolved: refused, nothing made there.
        LinkCase{"missing", "gone", true, "gone/app", true, nullptr},
        LinkCase{"missing", "gone", true, "gone/x.jar", false, nullptr},
        // ".." after a link is taken by name, as the check took it: inside.
        LinkCase{"dir", "lib", true, "lib/../app", true, "app"},
        // A link at the target itself is replaced as a link, never written through.
        LinkCase{"file", "backend.jar", true, "backend.jar", false, "backend.jar"},
        LinkCase{"dir", "app", true, "app", true, "app"},
        LinkCase{"missing", "backend.jar", true, "backend.jar", false, "backend.jar"},
        // A link that stays inside the data folder is followed.
        LinkCase{"inside", "alias", false, "alias/app", true, "real/app"},
        LinkCase{"inside", "alias", false, "alias/x.jar", false, "real/x.jar"}),
    [](const ::testing::TestParamInfo<LinkCase>& info) {
        std::string name = std::string(info.param.name) + "_" + info.param.target + "_" +
                           (info.param.archive ? "archive" : "file");
        return vexa::test::case_name(name);
    });

TEST_F(InstallerTest, LinkAtTheTargetIsRemovedAsALink) {
    fs::create_directory_symlink(outside_dir(), target_);
    const auto result = install_archive(fixture("stored.zip"), target_);
    ASSERT_TRUE(result) << result.error();
    EXPECT_FALSE(fs::is_symlink(target_));
    EXPECT_EQ(read_file(target_ / "a.txt"), "hello from a.txt\n");
    expect_nothing_outside();
}
#endif

TEST_F(InstallerTest, InstallFileReplacesAndCreatesParents) {
    const fs::path source = data_dir_ / "temp" / "download.jar";
    write_file(source, "new jar");
    const fs::path existing = data_dir_ / "backend" / "backend.jar";
    write_file(existing, "old jar, longer than the new one");
    const fs::path fresh = data_dir_ / "a" / "b" / "c.jar";

    for (const fs::path& target : {existing, fresh}) {
        const auto result = install_file(source, target);
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(read_file(target), "new jar");
    }
    EXPECT_EQ(read_file(source), "new jar");
}

TEST_F(InstallerTest, InstallFileFailures) {
    const fs::path source = data_dir_ / "temp" / "download.jar";
    write_file(source, "jar");
    write_file(data_dir_ / "blocker", "a file where a folder should be");

    const fs::path below_file = data_dir_ / "blocker" / "x.jar";
    auto result = install_file(source, below_file);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("Cannot create dir " +
                                           path_text(below_file.parent_path()) + ": "))
        << result.error();

    const fs::path missing = data_dir_ / "temp" / "missing.jar";
    const fs::path target = data_dir_ / "backend.jar";
    result = install_file(missing, target);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("Cannot copy " + path_text(missing) + " to " +
                                           path_text(target) + ": "))
        << result.error();
    EXPECT_TRUE(result.error().ends_with(" (os error 2)")) << result.error();
}

}  // namespace
}  // namespace vexa::installer

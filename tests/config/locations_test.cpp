/*
 * Tests the location functions and the path helpers lies_inside and normalize_path. Table-driven
 * cases pin down how download_extension takes an extension from a URL, which paths count as
 * strictly below a folder, and where each location lies for a given profile. On POSIX the
 * locations come from HOME with the XDG variables unset; on Windows they come from the known
 * folders. Further cases check that component_download_file refuses ids and URLs that would lead
 * out of the temporary folder, including through symbolic links.
 */
#include "config/locations.h"

#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "base/paths.h"
#include "platform/known_folders.h"
#include "platform/text.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

namespace vexa::config {
namespace {

using base::lies_inside;
using base::normalize_path;
using base::resolve_inside;

// ---- download file extension -------------------------------------------------------

struct ExtensionCase {
    std::string url;
    std::string extension;
};

class DownloadExtension : public ::testing::TestWithParam<ExtensionCase> {};

// The cases fix the rule. A text ending in lower-case .tar.gz gives .tar.gz; any other text gives
// everything from its last dot, and a text with no dot gives "". The last dot may lie in the host
// name or before a query, as in .org/get/jre and .zip?sig=1, and OPENJDK.TAR.GZ gives only .GZ.
TEST_P(DownloadExtension, FollowsTheUrlText) {
    EXPECT_EQ(download_extension(GetParam().url), GetParam().extension);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadExtension,
    ::testing::Values(ExtensionCase{"https://cdn.example/jre/openjdk-21.tar.gz", ".tar.gz"},
                      ExtensionCase{"https://cdn.example/app/app-1.4.2.zip", ".zip"},
                      ExtensionCase{"https://cdn.example/jre/OPENJDK.TAR.GZ", ".GZ"},
                      ExtensionCase{"https://cdn.example/jre.zip?sig=1", ".zip?sig=1"},
                      ExtensionCase{"https://mirror.example.org/get/jre", ".org/get/jre"},
                      ExtensionCase{"backend/electron-backend.jar", ".jar"},
                      ExtensionCase{"jre.tar.gz.part", ".part"},
                      ExtensionCase{"https://localhost/nodot", ""}, ExtensionCase{"", ""}));

// ---- lies_inside ---------------------------------------------------------------------

#ifdef _WIN32
const std::string ROOT = "C:";
#else
// Prefixed to the absolute test paths: /data/temp becomes C:/data/temp on Windows and stays
// /data/temp elsewhere.
const std::string ROOT;
#endif

struct InsideCase {
    std::string path;
    std::string folder;
    bool inside;
};

class LiesInside : public ::testing::TestWithParam<InsideCase> {};

// A path counts as inside only if, once . and .. are reduced, it lies strictly below the folder.
// The folder itself, or a path that reduces to it, is not inside.
TEST_P(LiesInside, ComparesReducedComponents) {
    const auto& c = GetParam();
    EXPECT_EQ(lies_inside(platform::path_from_utf8(c.path), platform::path_from_utf8(c.folder)),
              c.inside)
        << c.path << " in " << c.folder;
}

// For example, /data/temp/a/../b reduces to /data/temp/b and is inside, while /data/temp/a/..
// reduces to the folder itself and is not. /data/tempx/y shares only a text prefix and is not
// inside. A relative path is never inside an absolute folder, and on Windows the drive letter's
// case matters.
INSTANTIATE_TEST_SUITE_P(
    Cases, LiesInside,
    ::testing::Values(InsideCase{ROOT + "/data/temp/jre.zip", ROOT + "/data/temp", true},
                      InsideCase{ROOT + "/data/temp/jre.org/get/jre", ROOT + "/data/temp", true},
                      InsideCase{ROOT + "/data/temp/x", ROOT + "/data/temp/", true},
                      InsideCase{ROOT + "/data/temp", ROOT + "/data/temp", false},
                      InsideCase{ROOT + "/data/temp/", ROOT + "/data/temp", false},
                      InsideCase{ROOT + "/data/temp/.", ROOT + "/data/temp", false},
                      InsideCase{ROOT + "/data/temp/./x", ROOT + "/data/temp", true},
                      InsideCase{ROOT + "/data/temp/a/../b", ROOT + "/data/temp", true},
                      InsideCase{ROOT + "/data/temp/a/..", ROOT + "/data/temp", false},
                      InsideCase{ROOT + "/data/temp/../x", ROOT + "/data/temp", false},
                      InsideCase{ROOT + "/data/temp/../temp/x", ROOT + "/data/temp", true},
                      InsideCase{ROOT + "/data/temp/../../../../x", ROOT + "/data/temp", false},
                      InsideCase{ROOT + "/../data/temp/x", ROOT + "/data/temp", false},
                      InsideCase{ROOT + "/data/tempx/y", ROOT + "/data/temp", false},
                      InsideCase{ROOT + "/etc/passwd", ROOT + "/data/temp", false},
                      InsideCase{"data/temp/x", ROOT + "/data/temp", false},
                      InsideCase{"temp/x", "temp", true}, InsideCase{"../temp/x", "temp", false}
#ifdef _WIN32
                      ,
                      InsideCase{"C:\\data\\temp\\x", "C:/data/temp", true},
                      InsideCase{"c:/data/temp/x", "C:/data/temp", false},
                      InsideCase{"D:/data/temp/x", "C:/data/temp", false},
                      InsideCase{"/data/temp/x", "C:/data/temp", false}
#endif
                      ));

// ---- normalize_path ------------------------------------------------------------------

class NormalizePath : public ::testing::Test {
  protected:
    void SetUp() override {
        // The folder name holds a blank and non-ASCII text; removing it first clears anything an
        // earlier run left behind.
        folder_ = std::filesystem::temp_directory_path() /
                  std::filesystem::path(u8"vexa-normalize-\u0141ukasz \u6d4b\u8bd5");
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_ / "bin");
        std::ofstream(folder_ / "bin" / "launcher.exe") << "x";
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    std::filesystem::path folder_;
};

TEST_F(NormalizePath, MissingPathIsReturnedUnchanged) {
    // When the file does not exist, the .. is not reduced and the path comes back exactly as
    // given.
    const auto missing = folder_ / "bin" / ".." / "missing.exe";
    EXPECT_EQ(normalize_path(missing).native(), missing.native());
}

TEST_F(NormalizePath, ExistingFileIsResolved) {
    const auto resolved = normalize_path(folder_ / "bin" / "." / ".." / "bin" / "launcher.exe");
    // The result must equal platform::final_path of the plain path, so both . and .. must be gone
    // from it.
    EXPECT_EQ(resolved.native(), platform::final_path(folder_ / "bin" / "launcher.exe")->native());
    EXPECT_EQ(resolved.filename(), "launcher.exe");
    EXPECT_TRUE(resolved.is_absolute());
}

#ifdef _WIN32
// A missing path keeps its verbatim prefix, while a path that resolves loses it.
TEST_F(NormalizePath, VerbatimPrefixIsStrippedOnlyFromAResolvedPath) {
    // A path that cannot be resolved stays exactly as given, prefix and all.
    for (const wchar_t* missing :
         {L"\\\\?\\C:\\no such folder\\x.exe", L"\\\\?\\UNC\\127.0.0.1\\no such share\\x.exe"}) {
        EXPECT_EQ(normalize_path(missing).native(), missing);
    }
    const auto resolved = normalize_path(L"\\\\?\\" + (folder_ / "bin" / "launcher.exe").native());
    EXPECT_FALSE(resolved.native().starts_with(L"\\\\?\\")) << resolved.string();
    EXPECT_TRUE(std::filesystem::equivalent(resolved, folder_ / "bin" / "launcher.exe"));
}
#endif

// ---- the locations -------------------------------------------------------------------

#ifndef _WIN32

const std::string HOME = "/home/\xC5\x81ukasz Bj\xC3\xB6rn \xE6\xB5\x8B\xE8\xAF\x95";
// The data folder sits directly in HOME, whose text holds blanks and bytes beyond ASCII.
const std::string DATA = HOME + "/.zelvorant-vexa-client";

struct LocationCase {
    const char* name;
    Location (*location)();
    std::string expected;
};

class PosixLocations : public ::testing::TestWithParam<LocationCase> {
  protected:
    // The XDG variables are unset, so every expected path derives from HOME alone.
    void SetUp() override {
        env_.set("HOME", HOME);
        env_.set("XDG_DATA_HOME", std::nullopt);
        env_.set("XDG_CONFIG_HOME", std::nullopt);
        env_.set("XDG_DESKTOP_DIR", std::nullopt);
    }
    test::ScopedEnv env_;
};

TEST_P(PosixLocations, DeriveFromTheProfile) {
    const auto location = GetParam().location();
    ASSERT_TRUE(location.has_value()) << location.error().message;
    EXPECT_EQ(location->native(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PosixLocations,
    ::testing::Values(
        LocationCase{"home_dir", home_dir, HOME}, LocationCase{"data_dir", data_dir, DATA},
        LocationCase{"state_file", state_file, DATA + "/state.json"},
        LocationCase{"run_lock_file", run_lock_file, DATA + "/launcher.lock"},
        LocationCase{"temp_dir", temp_dir, DATA + "/temp"},
        LocationCase{"client_exe", client_exe, DATA + "/app/ZELVORANT VEXA Client.exe"},
        LocationCase{"java_exe", java_exe, DATA + "/jre/bin/java.exe"},
        LocationCase{"backend_jar", backend_jar, DATA + "/java/electron-backend.jar"},
        LocationCase{"launcher_download_file", launcher_download_file,
                     DATA + "/temp/launcher_update_tmp"},
        LocationCase{"update_script_file", update_script_file, DATA + "/temp/launcher_update.sh"},
        LocationCase{"launcher_update_attempt_file", launcher_update_attempt_file,
                     DATA + "/temp/launcher_update_attempt"},
        LocationCase{"install_dir", install_dir,
                     HOME + "/.local/share/Programs/ZELVORANT VEXA Client"},
        LocationCase{"install_exe", install_exe,
                     HOME + "/.local/share/Programs/ZELVORANT VEXA Client/ZELVORANT VEXA "
                            "Client.exe"},
        LocationCase{"desktop_dir", desktop_dir, HOME + "/Desktop"},
        LocationCase{"start_menu_dir", start_menu_dir,
                     HOME + "/.config/Microsoft/Windows/Start Menu/Programs"},
        LocationCase{"component_target_folder", [] { return component_target("jre"); },
                     DATA + "/jre"},
        LocationCase{"component_target_file",
                     [] { return component_target("java/electron-backend.jar"); },
                     DATA + "/java/electron-backend.jar"},
        LocationCase{"download_tar_gz",
                     [] { return component_download_file("jre", "jre/openjdk-21.tar.gz"); },
                     DATA + "/temp/jre.tar.gz"},
        LocationCase{
            "download_zip",
            [] { return component_download_file("app", "https://cdn.example/app-1.4.2.zip"); },
            DATA + "/temp/app.zip"},
        LocationCase{
            "download_host_dot",
            [] { return component_download_file("jre", "https://mirror.example.org/get/jre"); },
            DATA + "/temp/jre.org/get/jre"},
        LocationCase{"download_no_dot",
                     [] { return component_download_file("jre", "https://localhost/jre"); },
                     DATA + "/temp/jre"},
        LocationCase{"download_non_ascii_id",
                     [] { return component_download_file("\xC5\x81", "x.zip"); },
                     DATA + "/temp/\xC5\x81.zip"}),
    [](const auto& info) { return std::string(info.param.name); });

struct UnknownCase {
    const char* name;
    Location (*location)();
    std::string message;
};

class PosixFolderUnknown : public ::testing::TestWithParam<UnknownCase> {};

// With HOME and the XDG variables all unset, each location must fail as FolderUnknown. Its message
// names the missing folder, using the Windows names for the install, desktop and start menu
// folders.
TEST_P(PosixFolderUnknown, NamesTheFolder) {
    test::ScopedEnv env;
    env.set("HOME", std::nullopt);
    env.set("XDG_DATA_HOME", std::nullopt);
    env.set("XDG_CONFIG_HOME", std::nullopt);
    env.set("XDG_DESKTOP_DIR", std::nullopt);
    const auto location = GetParam().location();
    ASSERT_FALSE(location.has_value());
    EXPECT_EQ(location.error().kind, LocationError::Kind::FolderUnknown);
    EXPECT_EQ(location.error().message, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PosixFolderUnknown,
    ::testing::Values(UnknownCase{"state_file", state_file, "Cannot determine home directory"},
                      UnknownCase{"client_exe", client_exe, "Cannot determine home directory"},
                      UnknownCase{"download_file",
                                  [] { return component_download_file("jre", "x.zip"); },
                                  "Cannot determine home directory"},
                      UnknownCase{"install_exe", install_exe, "Cannot determine LOCALAPPDATA"},
                      UnknownCase{"desktop_dir", desktop_dir, "Cannot determine Desktop path"},
                      UnknownCase{"start_menu_dir", start_menu_dir, "Cannot determine APPDATA"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each call reads HOME anew, so changing it between two calls changes the result.
TEST(PosixLocationsCache, NothingIsCached) {
    test::ScopedEnv env;
    env.set("HOME", "/home/ana");
    EXPECT_EQ(state_file()->native(), "/home/ana/.zelvorant-vexa-client/state.json");
    env.set("HOME", "/home/bea");
    EXPECT_EQ(state_file()->native(), "/home/bea/.zelvorant-vexa-client/state.json");
}

#else

TEST(WinLocations, DeriveFromTheKnownFolders) {
    using platform::known_folder;
    using platform::KnownFolder;
    // The data folder lies below the profile folder, while install_exe and start_menu_dir use the
    // local and roaming application data folders.
    const auto data = *known_folder(KnownFolder::Profile) / ".zelvorant-vexa-client";
    EXPECT_EQ(state_file()->native(), (data / "state.json").native());
    EXPECT_EQ(client_exe()->native(), (data / "app" / "ZELVORANT VEXA Client.exe").native());
    EXPECT_EQ(install_exe()->native(), (*known_folder(KnownFolder::LocalAppData) / "Programs" /
                                        "ZELVORANT VEXA Client" / "ZELVORANT VEXA Client.exe")
                                           .native());
    EXPECT_EQ(start_menu_dir()->native(), (*known_folder(KnownFolder::RoamingAppData) /
                                           "Microsoft" / "Windows" / "Start Menu" / "Programs")
                                              .native());
    EXPECT_EQ(desktop_dir()->native(), known_folder(KnownFolder::Desktop)->native());
    EXPECT_EQ(component_download_file("jre", "a/openjdk.tar.gz")->native(),
              (data / "temp" / "jre.tar.gz").native());
    // The update script is a .bat file here, where POSIX gives launcher_update.sh.
    EXPECT_EQ(update_script_file()->native(), (data / "temp" / "launcher_update.bat").native());
}

#endif

// ---- refusal of download files outside the temporary folder -------------------------

struct RefusalCase {
    std::string id;
    std::string url;
};

class DownloadRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(DownloadRefusal, NamesTheId) {
    const auto& c = GetParam();
    test::ScopedEnv env;
#ifndef _WIN32
    // HOME is set on POSIX so the data folder is known, and the refusal, not a missing home,
    // causes the failure.
    env.set("HOME", "/home/ana");
#endif
    const auto file = component_download_file(c.id, c.url);
    ASSERT_FALSE(file.has_value()) << file->string();
    EXPECT_EQ(file.error().kind, LocationError::Kind::Refused);
    EXPECT_EQ(file.error().message,
              "Download file for component " + c.id + " would lie outside the temporary folder");
}

INSTANTIATE_TEST_SUITE_P(Cases, DownloadRefusal,
                         ::testing::Values(RefusalCase{"../jre", "https://cdn.example/jre.zip"},
                                           RefusalCase{"a/../../b", "b.zip"},
                                           RefusalCase{"..", "https://localhost/nodot"},
                                           RefusalCase{"", "https://localhost/nodot"},
                                           RefusalCase{".", "https://cdn.example/a./x"},
                                           RefusalCase{ROOT + "/etc/passwd", "x"}
#ifdef _WIN32
                                           ,
                                           RefusalCase{"\\Windows\\x", "x"}, RefusalCase{"D:x", "x"}
#endif
                                           ));

#ifndef _WIN32
// A link on the way to the download file (one an installed component made) is resolved
// before the check: one that leads out of the data folder, or nowhere, is refused.
TEST(DownloadThroughLinks, ResolvedBeforeTheCheck) {
    namespace fs = std::filesystem;
    test::TempFolder home;
    test::ScopedEnv env;
    env.set("HOME", home.path().string());
    const fs::path data = home.path() / ".zelvorant-vexa-client";
    const fs::path outside = home.path() / "outside";
    fs::create_directories(data / "real");
    fs::create_directories(outside);

    struct LinkCase {
        const char* link;  // below the data folder
        fs::path to;
        const char* id;
        bool refused;
    };
    // A link to a missing target is refused as well, as is a link below temp that leads out.
    const LinkCase cases[] = {
        {"temp", outside, "jre", true},
        {"temp", outside / "missing", "jre", true},
        {"temp/sub", outside, "sub/jre", true},
        {"temp", data / "real", "jre", false},
        {"temp/sub", data / "real", "sub/jre", false},
    };
    for (const LinkCase& c : cases) {
        SCOPED_TRACE(c.link + (" -> " + c.to.string()));
        // remove_all removes a link without following it, so each case starts with no temp and
        // leaves the earlier target in place.
        fs::remove_all(data / "temp");
        // For temp/sub this makes temp a real folder and puts only sub, as a link, inside it.
        fs::create_directories((data / c.link).parent_path());
        fs::create_directory_symlink(c.to, data / c.link);
        // The id runs through the link: for temp/sub, the id sub/jre leads to temp/sub/jre.zip.
        const auto file = component_download_file(c.id, "x.zip");
        if (c.refused) {
            ASSERT_FALSE(file.has_value()) << file->string();
            EXPECT_EQ(file.error().kind, LocationError::Kind::Refused);
        } else {
            ASSERT_TRUE(file.has_value()) << file.error().message;
            // An accepted file is returned through the link, as data/temp/jre.zip, not as the
            // resolved path below real.
            EXPECT_EQ(*file, data / "temp" / (std::string(c.id) + ".zip"));
        }
    }
}
#endif

}  // namespace
}  // namespace vexa::config

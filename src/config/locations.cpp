/*
 * Derives the launcher's file and folder locations from the system's known folders; each result
 * holds either a path or a LocationError. Most locations chain through data_dir, so a failed
 * profile lookup passes unchanged through joined and joined_path to every location built on it.
 * Component download files are built from an id and a URL, and they must stay inside the temporary
 * folder both lexically and with links resolved.
 */
#include "config/locations.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>

#include <vector>

#include "base/paths.h"
#include "config/product.h"
#include "platform/file_tree.h"
#include "platform/known_folders.h"
#include "platform/text.h"

namespace vexa::config {
namespace {

using platform::KnownFolder;

// Only the known-folder query produces FolderUnknown; message is the text later printed by
// report_location_failure or posted as the window's error.
Location folder_or_error(KnownFolder folder, std::string_view message) {
    if (auto path = platform::known_folder(folder)) {
        return *path;
    }
    return std::unexpected(LocationError{LocationError::Kind::FolderUnknown, std::string(message)});
}

// parent \ the names, each an ordinary path join.
Location joined(Location parent, std::initializer_list<std::string_view> names) {
    // An error goes back untouched, so the first failing folder's message reaches the caller.
    if (!parent) {
        return parent;
    }
    fs::path path = std::move(*parent);
    for (const std::string_view name : names) {
        path /= platform::path_from_utf8(name);
    }
    return path;
}

std::string product_file(std::string_view extension) {
    return fmt::format("{}{}", PRODUCT_NAME, extension);
}

// parent \ the '/' separated names of relative.
Location joined_path(Location parent, std::string_view relative) {
    // The loop runs while start <= size, so the piece after the last '/' is joined too. For
    // "app/x.exe" (size 9) the pieces are "app" and "x.exe", and start then becomes 10, which ends
    // the loop.
    for (std::size_t start = 0; parent && start <= relative.size();) {
        const std::size_t end = std::min(relative.find('/', start), relative.size());
        parent = joined(std::move(parent), {relative.substr(start, end - start)});
        start = end + 1;
    }
    return parent;
}

}  // namespace

void report_location_failure(const LocationError& error) {
    std::fprintf(stderr, "%s\n", error.message.c_str());
    std::fflush(stderr);
}

Location home_dir() {
    return folder_or_error(KnownFolder::Profile, "Cannot determine home directory");
}

Location data_dir() {
    return joined(home_dir(), {DATA_DIR_NAME});
}

Location state_file() {
    return joined(data_dir(), {"state.json"});
}

// The launcher's own log (the window has no standard output when started from a
// shortcut).
Location log_file() {
    return joined(data_dir(), {"launcher.log"});
}

Location run_lock_file() {
    return joined(data_dir(), {"launcher.lock"});
}

Location temp_dir() {
    return joined(data_dir(), {"temp"});
}

std::string client_exe_path() {
    return "app/" + product_file(".exe");
}

Location client_exe() {
    return joined_path(data_dir(), client_exe_path());
}

Location java_exe() {
    return joined_path(data_dir(), JAVA_EXE_PATH);
}

Location backend_jar() {
    return joined_path(data_dir(), BACKEND_JAR_PATH);
}

Location component_target(std::string_view destination) {
    return joined(data_dir(), {destination});
}

std::string download_extension(std::string_view url) {
    // rfind alone would give only ".gz", so this two-part ending is kept whole.
    constexpr std::string_view TAR_GZ = ".tar.gz";
    if (url.ends_with(TAR_GZ)) {
        return std::string(TAR_GZ);
    }
    const std::size_t dot = url.rfind('.');
    if (dot == std::string_view::npos) {
        return {};
    }
    return std::string(url.substr(dot));
}

Location component_download_file(std::string_view id, std::string_view url) {
    Location temp = temp_dir();
    if (!temp) {
        return temp;
    }
    // Example: id "jre" with a URL ending in ".tar.gz" gives "jre.tar.gz".
    const std::string name = fmt::format("{}{}", id, download_extension(url));
    fs::path file = *temp / platform::path_from_utf8(name);
    // Normalised, so that no ".." reaches the system after a link; checked again with the
    // links resolved, since the downloader writes to it (a link at the file itself is
    // replaced there, not followed).
    file = file.lexically_normal();
    // The temporary folder itself may be a link, as long as it stays in the data folder.
    const Location data = data_dir();
    // Short-circuiting makes lies_inside run before resolve_inside, which is the precondition
    // resolve_inside requires. An id holding ".." or separators fails the lexical test.
    if (!base::lies_inside(file, *temp) || !data || !base::resolve_inside(file, *data)) {
        return std::unexpected(LocationError{
            LocationError::Kind::Refused,
            fmt::format("Download file for component {} would lie outside the temporary folder",
                        id)});
    }
    return file;
}

Location launcher_download_file() {
    return joined(temp_dir(), {"launcher_update_tmp"});
}

Location update_script_file() {
    return joined(temp_dir(), {update_script_name()});
}

Location launcher_update_attempt_file() {
    return joined(temp_dir(), {"launcher_update_attempt"});
}

Location install_dir() {
    // This does not go through data_dir, so a missing profile folder leaves the install location
    // unaffected.
    return joined(folder_or_error(KnownFolder::LocalAppData, "Cannot determine LOCALAPPDATA"),
                  {"Programs", PRODUCT_NAME});
}

Location install_exe() {
    return joined(install_dir(), {product_file(".exe")});
}

Location desktop_dir() {
    return folder_or_error(KnownFolder::Desktop, "Cannot determine Desktop path");
}

Location start_menu_dir() {
    return joined(folder_or_error(KnownFolder::RoamingAppData, "Cannot determine APPDATA"),
                  {"Microsoft", "Windows", "Start Menu", "Programs"});
}

}  // namespace vexa::config

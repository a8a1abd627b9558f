#pragma once

// The release description, release.json: what a release folder holds and where each
// component goes on the user's machine. vexa-publish turns it into the two manifests.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "version_check/update_server.h"

namespace vexa::publish {

inline constexpr std::string_view RELEASE_FILE_NAME = "release.json";
inline constexpr std::string_view DEFAULT_PLATFORM = version_check::PLATFORM_KEY;

struct ReleaseComponent {
    std::string id;           // "jre", "backend", "app", ...
    std::string version;      // recorded by the launcher, never compared
    std::string file;         // relative to the release folder, '/' or '\' separated
    std::string type;         // "archive" (unpacked) or "file" (copied)
    std::string destination;  // relative to the user's data folder
};

struct Release {
    std::string version;
    std::optional<std::string> release_date;
    std::optional<std::string> release_notes;
    std::string platform{DEFAULT_PLATFORM};
    std::vector<ReleaseComponent> components;
};

// Why text is not a JSON document this tool can read, in its own words, or nothing when
// it is one: "not valid JSON at line 3, column 7: unexpected '}'", "duplicate key
// "version" at the top level", or for a byte outside UTF-8 "not valid UTF-8 at line 5,
// column 20; names must be UTF-8", naming the component whose text holds it.
std::optional<std::string> json_fault(std::string_view text);

// Parses and checks a release description: required keys and their types, no key twice,
// no unknown key, unique ids, types "archive"/"file", archive files ending in ".zip",
// ".tar.gz" or ".tgz", safe component file names and destinations. Files are not looked
// at. The error is the reason alone; one about a component names it by id and file, e.g.
// "component "jre" (components[1], file "jre.zip"): duplicate id".
std::expected<Release, std::string> parse_release(std::string_view json);

// Reads <folder>/release.json with parse_release and checks that every component file
// exists as a regular file. Errors name release.json or the component and file.
std::expected<Release, std::string> read_release(const std::filesystem::path& folder);

// Whether a destination stays inside the data folder on Windows: not empty, not absolute
// or drive-relative, no ':' and no ".." that climbs out (both '/' and '\' separate), and
// not the launcher's own "temp" folder or "state.json".
bool is_safe_destination(std::string_view destination);

// Whether a component file name is a plain relative path inside the release folder.
bool is_safe_file_name(std::string_view file);

// The path a '/' or '\' separated relative text names below folder.
std::filesystem::path below(const std::filesystem::path& folder, std::string_view relative);

}  // namespace vexa::publish

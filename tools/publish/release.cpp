/*
 * Reads a release folder's description file, parses it as strict JSON into a Release and checks
 * every member before anything is published. read_release reads the file, hands the text to
 * parse_release, then confirms that each component's file is a regular file below the folder.
 * parse_release rejects text that is not UTF-8, pointing to the line, column and member where it
 * can. It then reads the document's members and passes each components entry through
 * parse_component. The path checks stays_below, is_safe_file_name and is_safe_destination keep
 * component files inside the release folder and destinations inside the data folder.
 */
#include "publish/release.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/paths.h"
#include "base/strict_json.h"
#include "config/locations.h"
#include "platform/file_reader.h"
#include "platform/os_error.h"
#include "platform/text.h"

namespace vexa::publish {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Backslashes count as separators too, so "a\\..\\..\\x" gets the same checks as "a/../../x".
std::string with_slashes(std::string_view text) {
    std::string result(text);
    std::replace(result.begin(), result.end(), '\\', '/');
    return result;
}

// A relative '/'-separated text that stays below its base: not empty, not rooted, no
// drive or stream ':' and no ".." that climbs out.
bool stays_below(std::string_view text) {
    const std::string path = with_slashes(text);
    // A leading '/' (also from a converted leading backslash) roots the path, and any ':' could
    // name a drive or an alternate data stream, so these are refused before the path is built.
    if (path.empty() || path.front() == '/' || path.find(':') != std::string::npos) {
        return false;
    }
    // The text is joined to a placeholder base and must still lie inside it, so "a/../b" passes
    // and "a/../../b" fails.
    const fs::path base = "base";
    return base::lies_inside(base / platform::path_from_utf8(path), base);
}

// Lower-cases byte by byte with std::tolower, so only bytes the current C locale maps change.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The suffix must already be lower case: each byte of the text is lower-cased and compared with
// it, so "JRE.ZIP" matches ".zip".
bool ends_with_lower(std::string_view text, std::string_view suffix) {
    if (text.size() < suffix.size()) {
        return false;
    }
    return std::equal(suffix.begin(), suffix.end(), text.end() - suffix.size(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(b)) == a;
    });
}

// The launcher unpacks by the download file's extension, which it takes from the url:
// ".tar.gz" only in exactly that case, otherwise from the last '.', then lower-cased.
bool is_archive_name(std::string_view file) {
    // ".tar.gz" is matched case-sensitively and the others without regard to case, following the
    // launcher's own rule, so "a.TAR.GZ" is refused and "a.TGZ" is accepted.
    return file.ends_with(".tar.gz") || ends_with_lower(file, ".zip") ||
           ends_with_lower(file, ".tgz");
}

// An id must be one plain name, neither "." nor "..", with no separator or drive colon.
bool is_safe_id(std::string_view id) {
    return !id.empty() && id != "." && id != ".." && id.find_first_of("/\\:") == std::string::npos;
}

// Reads a member that must be a text.
std::expected<std::string, std::string> text_member(const json& object, const char* key,
                                                    std::string_view where) {
    const auto it = object.find(key);
    if (it == object.end()) {
        return std::unexpected(fmt::format("{}missing \"{}\"", where, key));
    }
    if (!it->is_string()) {
        return std::unexpected(fmt::format("{}\"{}\" must be a text", where, key));
    }
    return it->get<std::string>();
}

// Reads a member that may be a text, null or absent.
std::expected<std::optional<std::string>, std::string> optional_text_member(const json& object,
                                                                            const char* key) {
    const auto it = object.find(key);
    // A null value is read as absent, so "releaseDate": null and a missing releaseDate both give
    // an empty optional.
    if (it == object.end() || it->is_null()) {
        return std::optional<std::string>{};
    }
    if (!it->is_string()) {
        return std::unexpected(fmt::format("\"{}\" must be a text or null", key));
    }
    return std::optional<std::string>(it->get<std::string>());
}

// Returns the first unknown key met while iterating, so a typo such as "destinaton" is refused
// instead of being ignored.
std::expected<void, std::string> only_known_keys(const json& object,
                                                 std::initializer_list<std::string_view> known,
                                                 std::string_view where) {
    for (const auto& [key, value] : object.items()) {
        if (std::find(known.begin(), known.end(), key) == known.end()) {
            return std::unexpected(fmt::format("{}unknown key \"{}\"", where, key));
        }
    }
    return {};
}

// How messages name a component: by its id and file where they are texts, and always by
// its place in the list: component "jre" (components[1], file "jre.zip"): .
std::string component_where(const json& value, std::size_t index) {
    const auto text_of = [&](const char* key) -> std::optional<std::string> {
        if (!value.is_object()) {
            return std::nullopt;
        }
        const auto it = value.find(key);
        if (it == value.end() || !it->is_string()) {
            return std::nullopt;
        }
        // dump writes the text as JSON, quotes included and invalid UTF-8 replaced, which is why
        // the message shows component "jre" with its quotes.
        return it->dump(-1, ' ', false, json::error_handler_t::replace);
    };
    const auto id = text_of("id");
    const auto file = text_of("file");
    if (!id) {
        return file ? fmt::format("components[{}] (file {}): ", index, *file)
                    : fmt::format("components[{}]: ", index);
    }
    return file ? fmt::format("component {} (components[{}], file {}): ", *id, index, *file)
                : fmt::format("component {} (components[{}]): ", *id, index);
}

// Checks run in a fixed order and the first failure is returned: object, known keys, all five
// members present as texts, then id, version, type, file, archive extension and destination.
std::expected<ReleaseComponent, std::string> parse_component(const json& value,
                                                             std::string_view where) {
    if (!value.is_object()) {
        return std::unexpected(fmt::format("{}must be an object", where));
    }
    if (auto known =
            only_known_keys(value, {"id", "version", "file", "type", "destination"}, where);
        !known) {
        return std::unexpected(known.error());
    }
    ReleaseComponent component;
    // Every one of the five members is required, destination included; text_member reports the
    // first one missing or not a text.
    for (auto [key, field] :
         {std::pair{"id", &component.id}, std::pair{"version", &component.version},
          std::pair{"file", &component.file}, std::pair{"type", &component.type},
          std::pair{"destination", &component.destination}}) {
        auto text = text_member(value, key, where);
        if (!text) {
            return std::unexpected(text.error());
        }
        *field = std::move(*text);
    }
    if (!is_safe_id(component.id)) {
        return std::unexpected(
            fmt::format("{}id \"{}\" must be a plain name (not empty, no '/', '\\' or ':')", where,
                        component.id));
    }
    if (component.version.empty()) {
        return std::unexpected(fmt::format("{}\"version\" is empty", where));
    }
    if (component.type != "archive" && component.type != "file") {
        return std::unexpected(
            fmt::format("{}type \"{}\" must be \"archive\" or \"file\"", where, component.type));
    }
    if (!is_safe_file_name(component.file)) {
        return std::unexpected(
            fmt::format("{}file \"{}\" must be a relative path inside the release folder", where,
                        component.file));
    }
    // A "file" component may have any name; only an archive needs an extension the launcher can
    // unpack.
    if (component.type == "archive" && !is_archive_name(component.file)) {
        return std::unexpected(fmt::format(
            "{}archive file \"{}\" must end in .zip, .tar.gz or .tgz", where, component.file));
    }
    if (!is_safe_destination(component.destination)) {
        return std::unexpected(fmt::format(
            "{}destination \"{}\" must be a relative path inside the data folder (not empty, "
            "not absolute, no \"..\" climbing out, not \"temp\" or \"state.json\")",
            where, component.destination));
    }
    return component;
}

// A folder or other non-regular file at the path is refused before any read is tried.
std::expected<std::string, std::string> read_text_file(const fs::path& path) {
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (ec) {
        return std::unexpected(platform::error_code_text(ec));
    }
    if (!fs::is_regular_file(status)) {
        return std::unexpected(std::string("not a regular file"));
    }
    return platform::read_whole_file(path);
}

// Line and column (1-based, the column in bytes) of a byte of text.
std::pair<std::size_t, std::size_t> position_of(std::string_view text, std::size_t offset) {
    const std::string_view before = text.substr(0, offset);
    const std::size_t line_start = before.rfind('\n');
    return {1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n')),
            offset - (line_start == std::string_view::npos ? 0 : line_start + 1) + 1};
}

// Looks for the UTF-8 bytes of U+FFFD, which the sanitized copy holds where the original bytes
// were not UTF-8.
bool holds_replacement(std::string_view text) {
    return text.find("\xEF\xBF\xBD") != std::string_view::npos;
}

// Where a text with a byte outside UTF-8 is: the member of a component (or of the
// document) whose key or value holds it, found in a copy with such bytes replaced by
// U+FFFD; empty when that copy is not a release description either.
std::string invalid_utf8_place(const json& root) {
    // Only a member's key or a text value is searched; nested arrays and objects are not entered.
    const auto member_holding = [](const json& object) -> std::optional<std::string> {
        for (const auto& [key, value] : object.items()) {
            if (holds_replacement(key) ||
                (value.is_string() && holds_replacement(value.get_ref<const std::string&>()))) {
                return json(key).dump();
            }
        }
        return std::nullopt;
    };
    if (!root.is_object()) {
        return {};
    }
    // Components are searched before the top level, so a bad byte in a component's file name is
    // reported with that component's id and index.
    if (const auto components = root.find("components");
        components != root.end() && components->is_array()) {
        for (std::size_t i = 0; i < components->size(); ++i) {
            const json& component = (*components)[i];
            if (!component.is_object()) {
                continue;
            }
            if (auto key = member_holding(component)) {
                return fmt::format("{}{} is ", component_where(component, i), *key);
            }
        }
    }
    if (auto key = member_holding(root)) {
        return *key + " is ";
    }
    return {};
}

// Called from parse_json only for text that fails is_valid_utf8, so there is a first byte where
// the text and its sanitized copy differ.
std::string invalid_utf8_fault(std::string_view text) {
    const std::string clean = platform::sanitize_utf8(text);
    // The copy equals the text up to the first byte that is not UTF-8.
    const std::size_t offset = static_cast<std::size_t>(
        std::mismatch(text.begin(), text.end(), clean.begin(), clean.end()).first - text.begin());
    const auto [line, column] = position_of(text, offset);
    std::string place;
    // If even the sanitized copy does not parse, the message gives only the line, column and byte,
    // with no member named.
    if (auto document = base::parse_strict_json(clean)) {
        place = invalid_utf8_place(*document);
    }
    return fmt::format(
        "{}not valid UTF-8 at line {}, column {} (byte 0x{:02X}); names must be UTF-8", place, line,
        column, static_cast<unsigned char>(text[offset]));
}

}  // namespace

// Besides staying below the data folder, a destination may not begin with "temp" in any case, and
// may not be "state.json" itself.
bool is_safe_destination(std::string_view destination) {
    if (!stays_below(destination)) {
        return false;
    }
    // An archive unpacked over "temp" would remove its own download; a file written to
    // "state.json" would replace the launcher's record of what is installed. Windows
    // compares names without regard to case.
    const fs::path reduced =
        (fs::path("base") / platform::path_from_utf8(with_slashes(destination))).lexically_normal();
    // The path is normalized first, so "./Temp/x" gives the names "temp" and "x", and
    // "a/../state.json" reduces to just "state.json"; both are refused.
    std::vector<std::string> names;
    for (const fs::path& name : reduced.lexically_relative("base")) {
        if (!name.empty() && name != ".") {
            names.push_back(lower(platform::path_text(name)));
        }
    }
    // A destination that reduces to nothing, such as ".", leaves no names and is refused;
    // "sub/state.json" is allowed because only a lone "state.json" is matched.
    return !names.empty() && names.front() != "temp" &&
           !(names.size() == 1 && names.front() == "state.json");
}

bool is_safe_file_name(std::string_view file) {
    return stays_below(file);
}

// Joins a '/' or '\\' separated relative text onto a folder; it does not check the result, so
// callers pass texts already accepted by is_safe_file_name.
fs::path below(const fs::path& folder, std::string_view relative) {
    return folder / platform::path_from_utf8(with_slashes(relative));
}

namespace {

// The document, or why it is none in this tool's words.
std::expected<json, std::string> parse_json(std::string_view text) {
    // The UTF-8 check comes before parsing so a bad byte is reported by position and member
    // instead of as a JSON error.
    if (!platform::is_valid_utf8(text)) {
        return std::unexpected(invalid_utf8_fault(text));
    }
    auto document = base::parse_strict_json_located(text);
    if (!document) {
        const base::StrictJsonFault& fault = document.error();
        if (fault.line == 0) {
            return std::unexpected(fault.reason);
        }
        return std::unexpected(fmt::format("not valid JSON at line {}, column {}: {}", fault.line,
                                           fault.column, fault.reason));
    }
    return std::move(*document);
}

}  // namespace

// Empty when the text parses as strict JSON, otherwise the same message parse_release would give
// for it.
std::optional<std::string> json_fault(std::string_view text) {
    auto document = parse_json(text);
    if (document) {
        return std::nullopt;
    }
    return std::move(document.error());
}

// Top-level keys are limited to five; version must be a non-empty text, releaseDate and
// releaseNotes texts or null, and components an array, which may be empty.
std::expected<Release, std::string> parse_release(std::string_view text) {
    auto document = parse_json(text);
    if (!document) {
        return std::unexpected(document.error());
    }
    const json& root = *document;
    if (!root.is_object()) {
        return std::unexpected(std::string("the document must be a JSON object"));
    }
    if (auto known = only_known_keys(
            root, {"version", "releaseDate", "releaseNotes", "platform", "components"}, "");
        !known) {
        return std::unexpected(known.error());
    }
    Release release;
    auto version = text_member(root, "version", "");
    if (!version) {
        return std::unexpected(version.error());
    }
    if (version->empty()) {
        return std::unexpected(std::string("\"version\" is empty"));
    }
    release.version = std::move(*version);
    auto date = optional_text_member(root, "releaseDate");
    if (!date) {
        return std::unexpected(date.error());
    }
    release.release_date = std::move(*date);
    auto notes = optional_text_member(root, "releaseNotes");
    if (!notes) {
        return std::unexpected(notes.error());
    }
    release.release_notes = std::move(*notes);
    // Unlike the date and notes, a platform given as null is refused, because text_member accepts
    // only a text.
    if (root.contains("platform")) {
        auto platform_key = text_member(root, "platform", "");
        if (!platform_key) {
            return std::unexpected(platform_key.error());
        }
        if (platform_key->empty()) {
            return std::unexpected(std::string("\"platform\" is empty"));
        }
        release.platform = std::move(*platform_key);
    }
    const auto components = root.find("components");
    if (components == root.end()) {
        return std::unexpected(std::string("missing \"components\""));
    }
    if (!components->is_array()) {
        return std::unexpected(std::string("\"components\" must be an array"));
    }
    // Ids are compared exactly, so "jre" and "JRE" both count as distinct ids; the first repeat
    // stops the parse.
    std::set<std::string> ids;
    for (std::size_t i = 0; i < components->size(); ++i) {
        const std::string where = component_where((*components)[i], i);
        auto component = parse_component((*components)[i], where);
        if (!component) {
            return std::unexpected(component.error());
        }
        if (!ids.insert(component->id).second) {
            return std::unexpected(fmt::format("{}duplicate id", where));
        }
        release.components.push_back(std::move(*component));
    }
    return release;
}

// Errors from this function carry the description's path, and the inner message comes after it.
std::expected<Release, std::string> read_release(const fs::path& folder) {
    const fs::path description = folder / fs::path(std::string(RELEASE_FILE_NAME));
    auto text = read_text_file(description);
    if (!text) {
        return std::unexpected(fmt::format("Cannot read release description {}: {}",
                                           platform::path_text(description), text.error()));
    }
    auto release = parse_release(*text);
    if (!release) {
        return std::unexpected(fmt::format("Invalid release description {}: {}",
                                           platform::path_text(description), release.error()));
    }
    // fs::status follows symbolic links, so a link to a regular file is accepted; only the file's
    // presence is checked here, not its contents.
    for (const ReleaseComponent& component : release->components) {
        const fs::path file = below(folder, component.file);
        std::error_code ec;
        const fs::file_status status = fs::status(file, ec);
        if (ec || !fs::is_regular_file(status)) {
            return std::unexpected(fmt::format(
                "Component \"{}\": file {} not found: {}", component.id, platform::path_text(file),
                ec ? platform::error_code_text(ec) : std::string("not a regular file")));
        }
    }
    return release;
}

}  // namespace vexa::publish

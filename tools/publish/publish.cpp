/*
 * Publishes a release folder into a served output folder. publish reads and checks the release,
 * then hashes each component and the optional launcher build into a Placement, which pairs each
 * file's source with a target below a folder named after its digest. Every check runs before
 * anything is written. Files are then copied and re-hashed before any manifest names them; the
 * launcher manifest is written before the version manifest, and both are read back with the
 * launcher's own parsers. Files that no manifest names are then reported or pruned. A dry run
 * builds the same PublishResult through planned_result without writing.
 */
#include "publish/publish.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <set>
#include <span>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "installer/archive_listing.h"
#include "platform/atomic_file.h"
#include "platform/file_copy.h"
#include "platform/file_reader.h"
#include "platform/file_tree.h"
#include "platform/os_error.h"
#include "platform/sha256.h"
#include "platform/text.h"
#include "publish/release.h"
#include "publish/release_checks.h"
#include "version_check/component_manifest.h"
#include "version_check/launcher_manifest.h"
#include "version_check/update_server.h"

namespace vexa::publish {
namespace {

namespace fs = std::filesystem;
using ordered_json = nlohmann::ordered_json;
using version_check::LAUNCHER_MANIFEST_NAME;
using version_check::VERSION_MANIFEST_NAME;

// A file to publish: where it comes from, where it goes and how the manifest names it.
struct Placement {
    // The file in the release folder or the given launcher build, which is only read.
    fs::path source;
    // The final path in the output folder; it stays empty until the digest is known, since the
    // digest names its folder.
    fs::path target;
    // Filled in stages: id and version by make_placement, sha256 and size by measure, then path
    // and url once the target is chosen.
    PublishedFile published;
};

// publish passes an empty target and url here and sets both after measure has produced the digest.
Placement make_placement(fs::path source, fs::path target, std::string id, std::string version,
                         std::string url) {
    Placement placement;
    placement.source = std::move(source);
    placement.target = std::move(target);
    placement.published.id = std::move(id);
    placement.published.version = std::move(version);
    placement.published.url = std::move(url);
    return placement;
}

// Used by publish for refusals of the release or options, all of which happen before the output
// folder is touched.
std::unexpected<PublishError> input_error(std::string message) {
    return std::unexpected(PublishError{PublishError::Kind::Input, std::move(message)});
}

// Used for failures while creating, copying into or writing the output folder, and for folders a
// dry run finds it could not create.
std::unexpected<PublishError> output_error(std::string message) {
    return std::unexpected(PublishError{PublishError::Kind::Output, std::move(message)});
}

// Reports the progress of reading one file to options.progress, when the file is large
// enough: at the start, at each further whole percent and at the end. Between those a
// block costs one multiplication and one division.
class ProgressReport {
  public:
    // The sink is kept only when a callback is set and the file reaches progress_threshold. The
    // total > 0 test keeps update from dividing by zero. An active report sends one 0% event at
    // once.
    ProgressReport(const PublishOptions& options, Progress::Step step, const fs::path& file,
                   std::uint64_t total)
        : sink_(options.progress && total >= options.progress_threshold && total > 0
                    ? &options.progress
                    : nullptr) {
        if (sink_ != nullptr) {
            progress_ = Progress{step, file, 0, total};
            (*sink_)(progress_);
        }
    }

    // Sends an event only when the whole percent changes, so a file read in many blocks yields at
    // most about a hundred events after the first. done beyond total is clamped to total.
    void update(std::uint64_t done) {
        if (sink_ == nullptr) {
            return;
        }
        const std::uint64_t clamped = std::min(done, progress_.total);
        // Whole percent, computed without overflowing for any file size.
        const std::uint64_t percent =
            clamped / progress_.total * 100 + clamped % progress_.total * 100 / progress_.total;
        // For a total of 200 and done 150: 150 / 200 * 100 is 0 and 150 % 200 * 100 / 200 is 75,
        // so 75 is reported once. Since percent_ starts at 0, the opening 0% is not sent twice.
        if (percent != percent_) {
            percent_ = percent;
            progress_.done = clamped;
            (*sink_)(progress_);
        }
    }

  private:
    // Points into the caller's PublishOptions, so the options must outlive the report; null makes
    // every call a no-op.
    const std::function<void(const Progress&)>* sink_;
    Progress progress_;
    // The last whole percent sent.
    std::uint64_t percent_ = 0;
};

// The SHA-256 digest of a file of the given size; its progress is reported as step on
// the file shown.
std::expected<std::string, std::string> hash_file(const fs::path& path, const fs::path& shown,
                                                  std::uint64_t size, Progress::Step step,
                                                  const PublishOptions& options) {
    // path is what is read; shown is only the name progress events carry, for example the final
    // name while a temporary copy is checked.
    ProgressReport report(options, step, shown, size);
    // The reader's callback reports bytes read so far, which update turns into percent events.
    return platform::sha256_file_hex(path, [&](std::uint64_t done) { report.update(done); });
}

// Parses a manifest with the launcher's own parser; a text that is no JSON document is
// described in this tool's words, not the parser's.
template <typename Parse>
auto parse_manifest(std::string_view text, Parse parse) -> decltype(parse(text)) {
    // json_fault runs first, so a text that is not JSON at all never reaches the specific parser
    // and gets this tool's message instead.
    if (auto fault = json_fault(text)) {
        return std::unexpected(std::move(*fault));
    }
    return parse(text);
}

// Reads and parses a manifest file.
template <typename Parse>
auto read_manifest(const fs::path& path, Parse parse) -> decltype(parse(std::string_view())) {
    // A read failure's message is passed on unchanged as the error.
    auto text = platform::read_whole_file(path);
    if (!text) {
        return std::unexpected(text.error());
    }
    return parse_manifest(*text, parse);
}

// The parsers are wrapped in lambdas so they can be handed to the Parse template parameters as
// single callable objects.
const auto PARSE_VERSION_MANIFEST = [](std::string_view text) {
    return version_check::parse_version_manifest(text);
};
const auto PARSE_LAUNCHER_MANIFEST = [](std::string_view text) {
    return version_check::parse_launcher_manifest(text);
};

// Digest and size of an input file.
std::expected<void, std::string> measure(Placement& placement, const PublishOptions& options) {
    // The size is taken first so the hashing progress has a total. On any failure the placement's
    // published fields are left unset.
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(placement.source, ec);
    if (ec) {
        return std::unexpected(platform::error_code_text(ec));
    }
    auto digest =
        hash_file(placement.source, placement.source, size, Progress::Step::Hashing, options);
    if (!digest) {
        return std::unexpected(digest.error());
    }
    placement.published.sha256 = std::move(*digest);
    placement.published.size = size;
    return {};
}

// Checks that a published file on disk has the digest and size its manifest entry names.
// Progress names the file as shown_as when given (a copy by its final name).
std::expected<void, std::string> check_file(const fs::path& path, std::string_view sha256,
                                            std::uint64_t size, const PublishOptions& options,
                                            const fs::path& shown_as = {});

// Puts the file at its content-addressed place. A file already there with the right
// digest and size is kept as it is (a server may be sending it); otherwise the copy goes
// to a temporary name beside it, is hashed again and then renamed into place.
std::expected<void, std::string> copy_into_place(const Placement& placement,
                                                 const PublishOptions& options) {
    // The folder is created even when a matching file is already there, so the check below runs on
    // an existing path.
    const fs::path folder = placement.target.parent_path();
    if (auto created = platform::create_folders(folder); !created) {
        return std::unexpected(fmt::format("Cannot create folder {}: {}",
                                           platform::path_text(folder), created.error()));
    }
    const PublishedFile& file = placement.published;
    std::error_code ec;
    // symlink_status keeps a link at the target from counting as the file. A file that fails
    // check_file is not reported; the copy below replaces it.
    if (fs::is_regular_file(fs::symlink_status(placement.target, ec)) &&
        check_file(placement.target, file.sha256, file.size, options)) {
        return {};
    }
    // The temporary name is beside the target, so the final rename stays within one folder and a
    // server never sees a partial file under the real name.
    const fs::path temporary = platform::atomic_temporary_path(placement.target);
    // Every failure after this point removes the temporary copy; a failed removal is ignored so
    // that the original error is what the caller sees.
    const auto fail = [&](std::string message) -> std::expected<void, std::string> {
        (void)platform::remove_file(temporary);
        return std::unexpected(std::move(message));
    };
    // Copy progress names the source and uses the manifest's size as its total.
    ProgressReport report(options, Progress::Step::Copying, placement.source, file.size);
    if (auto copied = platform::copy_file_replacing(
            placement.source, temporary, [&](std::uint64_t done) { report.update(done); });
        !copied) {
        return fail(fmt::format("Cannot copy {} to {}: {}", platform::path_text(placement.source),
                                platform::path_text(temporary), copied.error()));
    }
    // The end, also where the system's copy reports nothing on the way (Wine's
    // CopyFileExW never calls its progress routine).
    report.update(file.size);
    // Progress for this check is shown under the target name, since the temporary name means
    // nothing to the user.
    if (auto checked = check_file(temporary, file.sha256, file.size, options, placement.target);
        !checked) {
        return fail("Copy check failed: " + checked.error());
    }
    // Only a copy that matched digest and size is renamed into place.
    if (auto moved = platform::move_into_place(temporary, placement.target); !moved) {
        return fail(fmt::format("Cannot rename {} to {}: {}", platform::path_text(temporary),
                                platform::path_text(placement.target), moved.error()));
    }
    return {};
}

// Replaces the target whole, so a server never hands out a half-written manifest.
std::expected<void, std::string> write_replacing(const fs::path& target, const std::string& text) {
    // Any failure carries the target's path in the message, which publish then extends with what
    // is still served.
    if (auto written = platform::write_file_atomically(target, text); !written) {
        return std::unexpected(
            fmt::format("Cannot write {}: {}", platform::path_text(target), written.error()));
    }
    return {};
}

// An absent value becomes JSON null, so the key is still written.
ordered_json optional_text(const std::optional<std::string>& text) {
    return text ? ordered_json(*text) : ordered_json(nullptr);
}

// components[i] is paired with release.components[i], which holds because publish builds exactly
// one placement per release component, in order. The document lists only release.platform, and
// ordered_json keeps the keys in the order written here.
std::string version_manifest_text(const Release& release,
                                  const std::vector<Placement>& components) {
    ordered_json list = ordered_json::array();
    for (std::size_t i = 0; i < components.size(); ++i) {
        const PublishedFile& file = components[i].published;
        const ReleaseComponent& component = release.components[i];
        list.push_back(ordered_json{{"id", file.id},
                                    {"version", file.version},
                                    {"url", file.url},
                                    {"sha256", file.sha256},
                                    {"size", file.size},
                                    {"type", component.type},
                                    {"destination", component.destination}});
    }
    ordered_json platforms = ordered_json::object();
    platforms[release.platform] = ordered_json{{"components", std::move(list)}};
    const ordered_json document{{"version", release.version},
                                {"releaseDate", optional_text(release.release_date)},
                                {"releaseNotes", optional_text(release.release_notes)},
                                {"platforms", std::move(platforms)}};
    // Two-space indent plus a trailing newline.
    return document.dump(2) + "\n";
}

// The version written is the one given with the launcher build (launcher_version), not the
// release's version.
std::string launcher_manifest_text(const std::string& platform_key, const PublishedFile& file) {
    ordered_json platforms = ordered_json::object();
    platforms[platform_key] =
        ordered_json{{"url", file.url}, {"sha256", file.sha256}, {"size", file.size}};
    const ordered_json document{{"version", file.version}, {"platforms", std::move(platforms)}};
    return document.dump(2) + "\n";
}

// The lowercase message is meant to be embedded in verify's errors.
std::expected<std::string, std::string> read_back(const fs::path& path) {
    auto text = platform::read_whole_file(path);
    if (!text) {
        return std::unexpected(
            fmt::format("cannot read {} back: {}", platform::path_text(path), text.error()));
    }
    return text;
}

// The size is compared first because it is cheap; a mismatch there skips hashing. The digest is
// then compared as exact text with the manifest's value.
std::expected<void, std::string> check_file(const fs::path& path, std::string_view sha256,
                                            std::uint64_t size, const PublishOptions& options,
                                            const fs::path& shown_as) {
    std::error_code ec;
    const std::uintmax_t actual = fs::file_size(path, ec);
    if (ec) {
        return std::unexpected(fmt::format("cannot read {}: {}", platform::path_text(path),
                                           platform::error_code_text(ec)));
    }
    if (actual != size) {
        return std::unexpected(fmt::format("{} has size {}, the manifest says {}",
                                           platform::path_text(path), actual, size));
    }
    auto digest = hash_file(path, shown_as.empty() ? path : shown_as, actual,
                            Progress::Step::Checking, options);
    if (!digest) {
        return std::unexpected(
            fmt::format("cannot hash {}: {}", platform::path_text(path), digest.error()));
    }
    if (*digest != sha256) {
        return std::unexpected(fmt::format("{} has digest {}, the manifest says {}",
                                           platform::path_text(path), *digest, sha256));
    }
    return {};
}

}  // namespace

// Keeps ASCII letters, digits, '-', '.', '_', '~' and '/'. Backslashes become '/', and every other
// byte is written as %XX with uppercase hex. For example, folder "c" and relative "ab/My File.zip"
// give "c/ab/My%20File.zip". A UTF-8 'é' (bytes C3 A9) becomes %C3%A9. folder itself is copied
// without encoding.
std::string relative_url(std::string_view folder, std::string_view relative) {
    std::string url(folder);
    url += '/';
    for (const char c : relative) {
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                           (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                           byte == '_' || byte == '~' || byte == '/';
        if (plain) {
            url += c;
        } else if (byte == '\\') {
            url += '/';
        } else {
            url += fmt::format("%{:02X}", byte);
        }
    }
    return url;
}

namespace {

// Reads the written manifests back with the launcher's parsers and checks that they name
// exactly what was meant, and that every copied file has that digest and size.
std::expected<void, std::string> verify(const PublishOptions& options, const Release& release,
                                        const std::vector<Placement>& components,
                                        const std::optional<Placement>& launcher) {
    // What was written is re-read from disk, not taken from memory, so the check covers what a
    // server would hand out.
    const fs::path version_path = options.output_dir / fs::path(std::string(VERSION_MANIFEST_NAME));
    auto text = read_back(version_path);
    if (!text) {
        return std::unexpected(text.error());
    }
    auto manifest = parse_manifest(*text, PARSE_VERSION_MANIFEST);
    if (!manifest) {
        return std::unexpected(fmt::format("the launcher cannot read {}: {}",
                                           platform::path_text(version_path), manifest.error()));
    }
    // The version, the presence of this platform and the component count must all match before
    // entries are compared one by one, in order.
    const auto entry = manifest->platforms.find(release.platform);
    if (manifest->version != release.version || entry == manifest->platforms.end() ||
        entry->second.components.size() != components.size()) {
        return std::unexpected(fmt::format("{} does not list the release's components",
                                           platform::path_text(version_path)));
    }
    for (std::size_t i = 0; i < components.size(); ++i) {
        const auto& read = entry->second.components[i];
        const PublishedFile& meant = components[i].published;
        if (read.id != meant.id || read.version != meant.version || read.url != meant.url ||
            read.sha256 != meant.sha256 || read.size != meant.size ||
            read.type != release.components[i].type ||
            read.destination != release.components[i].destination) {
            return std::unexpected(fmt::format("{} does not read back as written for \"{}\"",
                                               platform::path_text(version_path), meant.id));
        }
        // Each copied file is hashed again against the digest as read back, not only against the
        // planned one.
        if (auto checked = check_file(components[i].target, read.sha256, read.size, options);
            !checked) {
            return std::unexpected(fmt::format("component \"{}\": {}", meant.id, checked.error()));
        }
    }
    // The launcher manifest is checked only when a launcher build was published in this run.
    if (launcher) {
        const fs::path launcher_path =
            options.output_dir / fs::path(std::string(LAUNCHER_MANIFEST_NAME));
        auto launcher_text = read_back(launcher_path);
        if (!launcher_text) {
            return std::unexpected(launcher_text.error());
        }
        auto launcher_manifest = parse_manifest(*launcher_text, PARSE_LAUNCHER_MANIFEST);
        if (!launcher_manifest) {
            return std::unexpected(fmt::format("the launcher cannot read {}: {}",
                                               platform::path_text(launcher_path),
                                               launcher_manifest.error()));
        }
        const auto found = launcher_manifest->platforms.find(release.platform);
        const PublishedFile& meant = launcher->published;
        if (found == launcher_manifest->platforms.end() || found->second.url != meant.url ||
            found->second.sha256 != meant.sha256 || found->second.size != meant.size ||
            launcher_manifest->version != meant.version) {
            return std::unexpected(fmt::format("{} does not read back as written",
                                               platform::path_text(launcher_path)));
        }
        if (auto checked = check_file(launcher->target, meant.sha256, meant.size, options);
            !checked) {
            return std::unexpected("launcher build: " + checked.error());
        }
    }
    return {};
}

}  // namespace

// Returns -1, 0 or 1. Parts are split at '.', and an empty or missing part counts as "0", so "1.2"
// equals "1.2.0". Parts that are both all digits are compared as numbers of any length: "1.10" >
// "1.9" because "10" is longer than "9", and "007" equals "7". Any other pair of parts is compared
// byte by byte as text, for example "1.0a" < "1.0b".
int compare_versions(std::string_view a, std::string_view b) {
    const auto digits = [](std::string_view part) {
        return !part.empty() &&
               std::ranges::all_of(part, [](char c) { return c >= '0' && c <= '9'; });
    };
    const auto next = [](std::string_view& rest) {
        const std::size_t dot = rest.find('.');
        std::string_view part = rest.substr(0, dot);
        rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
        return part.empty() ? std::string_view("0") : part;
    };
    while (!a.empty() || !b.empty()) {
        std::string_view x = next(a);
        std::string_view y = next(b);
        if (digits(x) && digits(y)) {
            // Numerically, of any length: without leading zeros the longer one is larger.
            x.remove_prefix(std::min(x.find_first_not_of('0'), x.size() - 1));
            y.remove_prefix(std::min(y.find_first_not_of('0'), y.size() - 1));
            if (x.size() != y.size()) {
                return x.size() < y.size() ? -1 : 1;
            }
        }
        // Equal-length digit runs compare correctly as text, so this one compare serves both kinds
        // of part.
        if (const int order = x.compare(y); order != 0) {
            return order < 0 ? -1 : 1;
        }
    }
    return 0;
}

// The first 16 characters of the hex digest, or the whole string if it is shorter. Files with the
// same content therefore land in the same folder.
std::string digest_folder(std::string_view sha256) {
    return std::string(sha256.substr(0, 16));
}

namespace {

// Appended to failures that happen before any manifest is replaced, telling the user the old
// release is untouched.
constexpr std::string_view STILL_SERVED = "the previous release is still served unchanged";

fs::path manifest_path(const fs::path& output_dir, std::string_view name) {
    return output_dir / fs::path(std::string(name));
}

// The served release's version, if version.json is there. A version.json that cannot
// be read is refused unless forced.
std::expected<std::optional<std::string>, std::string> served_version(const fs::path& output_dir,
                                                                      bool force) {
    // symlink_status makes even a dangling link count as present, which then fails to read. A
    // missing manifest yields nullopt, meaning nothing is served yet. With force, an unreadable
    // one also yields nullopt, which skips the version comparison in publish.
    const fs::path path = manifest_path(output_dir, VERSION_MANIFEST_NAME);
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(path, ec))) {
        return std::nullopt;
    }
    auto manifest = read_manifest(path, PARSE_VERSION_MANIFEST);
    if (!manifest) {
        if (force) {
            return std::nullopt;
        }
        return std::unexpected(fmt::format("Cannot read the served {}: {} (--force replaces it)",
                                           platform::path_text(path), manifest.error()));
    }
    return manifest->version;
}

// Whether the two paths name the same folder (both resolved, a missing tail compared
// as written).
bool same_folder(const fs::path& a, const fs::path& b) {
    // equivalent fails when either path does not exist, so the fallback compares the resolved
    // absolute forms. Both error codes are ignored; an empty result never matches.
    std::error_code ec;
    if (fs::equivalent(a, b, ec)) {
        return true;
    }
    const fs::path x = fs::weakly_canonical(fs::absolute(a, ec), ec);
    const fs::path y = fs::weakly_canonical(fs::absolute(b, ec), ec);
    return !x.empty() && x == y;
}

// The urls the manifests in the output folder name. A manifest that cannot be read makes
// its folder's files unknown: nothing there is a leftover then.
struct NamedFiles {
    // The urls from every platform in the version manifest, not only the platform being published,
    // so other platforms' files are never leftovers.
    std::set<std::string> component_urls;
    // The urls from every platform entry in the launcher manifest.
    std::set<std::string> launcher_urls;
    // False when the version manifest exists but cannot be parsed; then no file in the components
    // folder is reported or pruned.
    bool components_known = true;
    // The same for the launcher manifest and the launcher folder.
    bool launcher_known = true;
};

// A manifest that does not exist leaves its set empty and its flag true, so every file in its
// folder counts as a leftover.
NamedFiles named_files(const fs::path& output_dir) {
    NamedFiles named;
    std::error_code ec;
    const fs::path version_path = manifest_path(output_dir, VERSION_MANIFEST_NAME);
    if (fs::exists(fs::symlink_status(version_path, ec))) {
        auto manifest = read_manifest(version_path, PARSE_VERSION_MANIFEST);
        if (manifest) {
            for (const auto& [key, platform_entry] : manifest->platforms) {
                for (const auto& component : platform_entry.components) {
                    named.component_urls.insert(component.url);
                }
            }
        } else {
            named.components_known = false;
        }
    }
    const fs::path launcher_path = manifest_path(output_dir, LAUNCHER_MANIFEST_NAME);
    if (fs::exists(fs::symlink_status(launcher_path, ec))) {
        auto manifest = read_manifest(launcher_path, PARSE_LAUNCHER_MANIFEST);
        if (manifest) {
            for (const auto& [key, entry] : manifest->platforms) {
                named.launcher_urls.insert(entry.url);
            }
        } else {
            named.launcher_known = false;
        }
    }
    return named;
}

// A file below components/ or launcher/ that no manifest names: the path shown ('/'
// separated, relative to the output folder, U+FFFD for what is not Unicode) and the path
// on disk, which is what a prune removes.
struct Leftover {
    // The name reported to the user.
    std::string text;
    // The path on disk that a prune removes.
    fs::path path;
};

// Files (and links) below output/folder that no manifest names, sorted.
std::vector<Leftover> unnamed_files(const fs::path& output_dir, std::string_view folder,
                                    const NamedFiles& named) {
    // A missing root or any iteration error simply ends the walk, yielding what was found so far.
    // Links to folders are listed as entries, not followed.
    std::vector<Leftover> found;
    const fs::path root = output_dir / fs::path(std::string(folder));
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            continue;
        }
        // A name that is not valid Unicode is named by no manifest (they hold UTF-8 only).
        const fs::path relative_path = it->path().lexically_relative(root);
        // The relative name is turned into a url exactly as publish builds urls, so a file that a
        // manifest names matches that manifest's url.
        std::string relative = platform::path_text(relative_path);
        std::ranges::replace(relative, '\\', '/');
        const std::string url = relative_url(folder, relative);
        const bool unicode = !platform::path_unicode_text(relative_path).empty();
        // Each url is checked against both sets, whichever folder is being walked.
        if (!unicode ||
            (!named.component_urls.contains(url) && !named.launcher_urls.contains(url))) {
            // The text shown is the raw relative name under the folder, not percent-encoded.
            found.push_back(Leftover{std::string(folder) + "/" + relative, it->path()});
        }
    }
    std::ranges::sort(found, {}, &Leftover::text);
    return found;
}

// Component leftovers come first and launcher leftovers after them; each group is sorted on its
// own.
std::vector<Leftover> leftover_files(const fs::path& output_dir, const NamedFiles& named) {
    std::vector<Leftover> found;
    if (named.components_known) {
        found = unnamed_files(output_dir, COMPONENTS_FOLDER, named);
    }
    if (named.launcher_known) {
        std::vector<Leftover> launcher = unnamed_files(output_dir, LAUNCHER_FOLDER, named);
        found.insert(found.end(), launcher.begin(), launcher.end());
    }
    return found;
}

// Whether create_folders could make folder: the nearest part of it that exists is a
// folder. A dry run checks this in place of creating it.
std::expected<void, std::string> could_create_folder(const fs::path& folder) {
    // Climbs from folder toward the root until some part exists. The check passes if that part is
    // a folder, including a link to one since status follows links, and fails if it is anything
    // else. A relative path that climbs to empty without finding anything also passes.
    for (fs::path part = folder; !part.empty(); part = part.parent_path()) {
        std::error_code ec;
        const fs::file_status status = fs::status(part, ec);
        if (fs::exists(status)) {
            if (fs::is_directory(status)) {
                return {};
            }
            return std::unexpected(fmt::format("Cannot create folder {}: {} is not a folder",
                                               platform::path_text(folder),
                                               platform::path_text(part)));
        }
        // At a root, parent_path returns the same path, so this ends the climb.
        if (part == part.parent_path()) {
            break;
        }
    }
    return {};
}

// Removes the folders below root (not root itself) that are left empty, deepest first.
void remove_empty_folders(const fs::path& root) {
    // Folders are sorted in descending order so that "a/b" comes before "a"; a child is removed
    // before its parent is tried. root is never listed, because the iterator yields only entries
    // below it.
    std::error_code ec;
    std::vector<fs::path> folders;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            folders.push_back(it->path());
        }
    }
    std::ranges::sort(folders, std::greater<>());
    for (const fs::path& folder : folders) {
        fs::remove(folder, ec);  // only succeeds when it is empty
    }
}

// What a publish writes, as its result says it.
PublishResult planned_result(const PublishOptions& options, const Release& release,
                             const std::vector<Placement>& components,
                             const std::optional<Placement>& launcher,
                             const std::optional<std::string>& served) {
    // Shared by the dry run and the real publish, so both report the same fields. The launcher
    // fields are set only when a launcher build is published.
    PublishResult result;
    result.dry_run = options.dry_run;
    result.version = release.version;
    result.platform = release.platform;
    result.replaced_version = served;
    for (const Placement& placement : components) {
        result.components.push_back(placement.published);
    }
    if (launcher) {
        result.launcher = launcher->published;
        result.launcher_manifest = manifest_path(options.output_dir, LAUNCHER_MANIFEST_NAME);
    }
    result.version_manifest = manifest_path(options.output_dir, VERSION_MANIFEST_NAME);
    return result;
}

// The result a publish would return, with nothing written: the folders it would create
// are checked instead, and the leftovers are those the new manifests would leave.
std::expected<PublishResult, PublishError> dry_run(const PublishOptions& options,
                                                   const Release& release,
                                                   const std::vector<Placement>& components,
                                                   const std::optional<Placement>& launcher,
                                                   const std::optional<std::string>& served) {
    // The output folder and each target's parent are checked as they would be created, with no
    // folder actually made.
    std::vector<fs::path> folders{options.output_dir};
    for (const Placement& placement : components) {
        folders.push_back(placement.target.parent_path());
    }
    if (launcher) {
        folders.push_back(launcher->target.parent_path());
    }
    for (const fs::path& folder : folders) {
        if (auto creatable = could_create_folder(folder); !creatable) {
            return output_error(creatable.error());
        }
    }
    PublishResult result = planned_result(options, release, components, launcher, served);
    // The served manifests, with what the new ones would name in their place.
    NamedFiles named = named_files(options.output_dir);
    named.component_urls.clear();
    named.components_known = true;
    for (const Placement& placement : components) {
        named.component_urls.insert(placement.published.url);
    }
    if (launcher) {
        named.launcher_urls = {launcher->published.url};
        named.launcher_known = true;
    }
    for (const Leftover& leftover : leftover_files(options.output_dir, named)) {
        (options.prune ? result.pruned : result.leftovers).push_back(leftover.text);
    }
    return result;
}

}  // namespace

// The order matters. First every input check runs, then the version check, then files are copied,
// then the launcher manifest and the version manifest are written, and finally verify and leftover
// handling run. A failure at any step stops the rest, and the message says what is still served.
std::expected<PublishResult, PublishError> publish(const PublishOptions& options) {
    // This is refused first, before reading anything, because publishing into the release folder
    // would mix served files with the release's own.
    if (same_folder(options.release_dir, options.output_dir)) {
        return input_error(fmt::format(
            "The output folder {} is the release folder; publish into a folder of its own",
            platform::path_text(options.output_dir)));
    }
    auto release = read_release(options.release_dir);
    if (!release) {
        return input_error(release.error());
    }
    // Every check runs before anything is written; each warning is passed on at once, so
    // that a later refusal does not hide it.
    std::vector<std::string> warnings;
    // Each warning reaches the callback at once and is also kept for the result and for the strict
    // check.
    const auto warn = [&](std::string text) {
        if (options.warn) {
            options.warn(text);
        }
        warnings.push_back(std::move(text));
    };
    for (std::string& warning : release_warnings(*release)) {
        warn(std::move(warning));
    }
    if (auto overlap = overlapping_destinations(*release)) {
        return input_error(std::move(*overlap));
    }

    const fs::path components_root = options.output_dir / fs::path(std::string(COMPONENTS_FOLDER));
    std::vector<Placement> components;
    for (const ReleaseComponent& component : release->components) {
        // Each component is measured before its target exists, since the target's folder comes
        // from the digest.
        const fs::path source = below(options.release_dir, component.file);
        Placement placement = make_placement(source, {}, component.id, component.version, {});
        if (auto measured = measure(placement, options); !measured) {
            return input_error(fmt::format("Component \"{}\": cannot read {}: {}", component.id,
                                           platform::path_text(placement.source),
                                           measured.error()));
        }
        // The file keeps its own name (and so its extension, which tells the launcher
        // the archive's format) below a folder named after its digest.
        const std::string folder = digest_folder(placement.published.sha256);
        const std::string name = platform::path_text(source.filename());
        // For example, a digest starting "0123456789abcdef" and a source "data.zip" give
        // components_root/0123456789abcdef/data.zip.
        placement.target = components_root / fs::path(folder) / source.filename();
        placement.published.path = placement.target;
        placement.published.url = relative_url(COMPONENTS_FOLDER, folder + "/" + name);
        if (auto empty = empty_file_warning(component, placement.published.size)) {
            warn(std::move(*empty));
        }
        components.push_back(std::move(placement));
    }
    // Each archive is read as the launcher's installer reads it, writing nothing.
    std::vector<std::vector<std::string>> entries(release->components.size());
    for (std::size_t i = 0; i < release->components.size(); ++i) {
        const ReleaseComponent& component = release->components[i];
        if (component.type != "archive") {
            continue;
        }
        auto listed = installer::list_archive_entries(components[i].source);
        if (!listed) {
            return input_error(unreadable_archive(component, listed.error()));
        }
        entries[i] = std::move(*listed);
    }
    for (std::string& warning : missing_client_files(*release, entries)) {
        warn(std::move(warning));
    }

    std::optional<Placement> launcher;
    if (options.launcher) {
        const fs::path& source = *options.launcher;
        std::error_code ec;
        // A missing file and a file that is not regular both land here; the error code's text is
        // used when there is one.
        const bool regular = fs::is_regular_file(source, ec);
        if (!regular) {
            return input_error(fmt::format(
                "Cannot read launcher build {}: {}", platform::path_text(source),
                ec ? platform::error_code_text(ec) : std::string("not a regular file")));
        }
        // Its name becomes part of a url in a UTF-8 manifest.
        if (platform::path_unicode_text(source.filename()).empty()) {
            return input_error(
                fmt::format("The launcher build's name {} is not valid Unicode; "
                            "names must be UTF-8",
                            platform::path_text(source.filename())));
        }
        if (!options.any_launcher_format) {
            // The whole build is read into memory only for the executable check;
            // any_launcher_format skips both the read and the check.
            auto bytes = platform::read_whole_file(source);
            if (!bytes) {
                return input_error(fmt::format("Cannot read launcher build {}: {}",
                                               platform::path_text(source), bytes.error()));
            }
            if (auto problem = windows_executable_problem(*bytes)) {
                return input_error(
                    not_a_windows_executable(platform::path_text(source), *problem));
            }
        }
        Placement placement = make_placement(source, {}, "launcher", options.launcher_version, {});
        if (auto measured = measure(placement, options); !measured) {
            return input_error(fmt::format("Cannot read launcher build {}: {}",
                                           platform::path_text(source), measured.error()));
        }
        const std::string folder = digest_folder(placement.published.sha256);
        const std::string name = platform::path_text(source.filename());
        placement.target = options.output_dir / fs::path(std::string(LAUNCHER_FOLDER)) /
                           fs::path(folder) / source.filename();
        placement.published.path = placement.target;
        placement.published.url = relative_url(LAUNCHER_FOLDER, folder + "/" + name);
        launcher = std::move(placement);
    }

    // Strict mode turns any warning gathered so far into a refusal, still before anything is
    // written.
    if (options.strict && !warnings.empty()) {
        return input_error(strict_refusal(warnings.size()));
    }

    // The served version is read only after all input checks, so a bad release is reported first.
    auto served = served_version(options.output_dir, options.force);
    if (!served) {
        return input_error(served.error());
    }
    // An equal or older version is refused unless forced, for example "1.2" against a served
    // "1.2.0".
    if (*served && !options.force && compare_versions(release->version, **served) <= 0) {
        return input_error(fmt::format(
            "Version {} is not newer than the served version {} (--force publishes it anyway)",
            release->version, **served));
    }

    if (options.dry_run) {
        // The dry run gets the same inputs the real publish would use and returns before anything
        // is written.
        auto planned = dry_run(options, *release, components, launcher, *served);
        if (planned) {
            planned->warnings = std::move(warnings);
        }
        return planned;
    }

    // The output folder is the first thing written.
    if (auto created = platform::create_folders(options.output_dir); !created) {
        return output_error(fmt::format("Cannot create folder {}: {}",
                                        platform::path_text(options.output_dir), created.error()));
    }
    // Every file in its place and checked before any manifest names it.
    for (const Placement& placement : components) {
        // The first failed copy stops the publish. Files already copied stay, but no manifest
        // names them yet.
        if (auto copied = copy_into_place(placement, options); !copied) {
            return output_error(fmt::format("Component \"{}\": {}; {}", placement.published.id,
                                            copied.error(), STILL_SERVED));
        }
    }
    if (launcher) {
        if (auto copied = copy_into_place(*launcher, options); !copied) {
            return output_error(
                fmt::format("Launcher build: {}; {}", copied.error(), STILL_SERVED));
        }
    }

    PublishResult result = planned_result(options, *release, components, launcher, *served);
    result.warnings = std::move(warnings);
    // The launcher manifest is replaced before the version manifest, so a failure here leaves both
    // manifests as they were.
    if (launcher) {
        if (auto written =
                write_replacing(*result.launcher_manifest,
                                launcher_manifest_text(release->platform, launcher->published));
            !written) {
            return output_error(fmt::format("{}; {}", written.error(), STILL_SERVED));
        }
    }
    if (auto written =
            write_replacing(result.version_manifest, version_manifest_text(*release, components));
        !written) {
        // launcher-version.json may already name the new build; its file is in place.
        return output_error(fmt::format(
            "{}; {}", written.error(),
            launcher ? "the new launcher build is served, the components of the previous "
                       "release are still served unchanged"
                     : STILL_SERVED));
    }

    // A failure here comes after both manifests are replaced, so the message says the new ones are
    // served.
    if (auto verified = verify(options, *release, components, launcher); !verified) {
        return output_error("Check of the published release failed: " + verified.error() +
                            "; the new manifests are already served");
    }

    // Leftovers are computed from the manifests now on disk, which name the new release.
    const std::vector<Leftover> leftovers =
        leftover_files(options.output_dir, named_files(options.output_dir));
    if (!options.prune) {
        for (const Leftover& leftover : leftovers) {
            result.leftovers.push_back(leftover.text);
        }
        return result;
    }
    for (const Leftover& leftover : leftovers) {
        // Removal stops at the first failure; files removed before it stay removed and are not
        // listed in the error.
        if (auto removed = platform::remove_file(leftover.path); !removed) {
            return output_error(
                fmt::format("The release is published, but {} cannot be removed: {}",
                            platform::path_text(leftover.path), removed.error()));
        }
        result.pruned.push_back(leftover.text);
    }
    // Folders emptied by the prune are removed, but the two top folders themselves are kept.
    remove_empty_folders(components_root);
    remove_empty_folders(options.output_dir / fs::path(std::string(LAUNCHER_FOLDER)));
    return result;
}

}  // namespace vexa::publish

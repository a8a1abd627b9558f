#pragma once

// Publishing a release: copies the component files (and optionally a launcher build)
// into an output folder laid out as the update server serves it, writes version.json and
// launcher-version.json beside them, and checks the result by reading it back with the
// launcher's own manifest parsers and hashing the copied files again.
//
// The files go under names that change with their contents
// (components/<first 16 hex digits of the SHA-256>/<file name>), so a file the served
// manifests name is never rewritten: a new file is copied to a temporary name, hashed and
// renamed into place, and the manifests are replaced last, each in one rename. Until then
// the previous release is served whole; its files stay until a publish with prune.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::publish {

// Folders below the output folder (and so below the server's base URL).
inline constexpr std::string_view COMPONENTS_FOLDER = "components";
inline constexpr std::string_view LAUNCHER_FOLDER = "launcher";

// How far the reading of one large file has come: hashing an input file, copying it into
// the output folder, or hashing a copy again to check it.
struct Progress {
    enum class Step { Hashing, Copying, Checking };
    Step step = Step::Hashing;
    std::filesystem::path file;  // the file being read
    std::uint64_t done = 0;      // bytes so far
    std::uint64_t total = 0;     // the file's size
};

// Files smaller than this report no progress (about 100 MB).
inline constexpr std::uint64_t DEFAULT_PROGRESS_THRESHOLD = 100'000'000;

struct PublishOptions {
    std::filesystem::path release_dir;
    std::filesystem::path output_dir;
    std::optional<std::filesystem::path> launcher;  // the launcher build to publish
    std::string launcher_version;                   // "version" of launcher-version.json
    bool force = false;   // publish a version not newer than the one being served
    bool prune = false;   // afterwards remove the files no manifest names
    bool strict = false;  // a warning about the release refuses the publish
    // Publish a launcher build that is not a 64-bit Windows executable: the Linux build
    // that stands in for it in the demo and the tests.
    bool any_launcher_format = false;
    // Receives each warning about the release as it is found (before a later refusal),
    // one line without a line break; may be empty.
    std::function<void(const std::string&)> warn{};
    // Check everything a publish checks, write nothing (not even the output folder): the
    // result describes what would be written, left over or pruned.
    bool dry_run = false;
    // Called while a file of at least progress_threshold bytes is hashed, copied or
    // checked: at the start, whenever another whole percent is done, and at the end.
    std::function<void(const Progress&)> progress = nullptr;
    std::uint64_t progress_threshold = DEFAULT_PROGRESS_THRESHOLD;
};

// One published file as the manifests name it.
struct PublishedFile {
    std::string id;  // component id, or "launcher"
    std::string version;
    std::string url;  // relative to the server's base URL
    std::string sha256;
    std::uint64_t size = 0;
    std::filesystem::path path = {};  // its place in the output folder
};

struct PublishResult {
    bool dry_run = false;  // nothing was written; the result says what would have been
    std::string version;
    std::string platform;
    std::vector<PublishedFile> components;
    std::optional<PublishedFile> launcher;
    std::filesystem::path version_manifest;
    std::optional<std::filesystem::path> launcher_manifest;
    std::optional<std::string> replaced_version;  // the version served before, if any
    // Files below components/ and launcher/ that neither manifest names, as paths
    // relative to the output folder with '/' ("components/0123456789abcdef/jre.zip"):
    // removed when pruning (then listed in pruned), else listed in leftovers. A name that is
    // not valid Unicode shows U+FFFD in place of what cannot be converted.
    std::vector<std::string> leftovers;
    std::vector<std::string> pruned;
    // The warnings about the release (see release_checks.h), in the order given to warn.
    std::vector<std::string> warnings;
};

struct PublishError {
    enum class Kind {
        Input,   // the release folder, its description or the launcher build is unusable,
                 // or the publish is refused (not newer, output is the release folder)
        Output,  // writing the output or checking it failed
    };
    Kind kind;
    std::string message;
};

// Publishes the release. Nothing is written when the input is unusable or the publish is
// refused: a version not newer than the served one (see compare_versions) without force,
// an output folder that is the release folder, or a release that fails the checks of
// release_checks.h (overlapping destinations, an archive the launcher's installer cannot
// read, a launcher build that is not a 64-bit Windows executable; with strict, any
// warning). Warnings go to options.warn as they are found and into the result. The
// manifests are written after every file they name is in place and checked,
// launcher-version.json first, version.json last, each through a temporary file. An
// output error says what is served afterwards. A dry run stops before the first write
// and returns the result a publish would return.
std::expected<PublishResult, PublishError> publish(const PublishOptions& options);

// Orders release versions: both are split at '.', and the parts are compared in turn,
// numerically when both are digits only ("2026.12.10" > "2026.12.9"), otherwise as byte
// strings ("1.0-rc1" < "1.0-rc2"); a missing part counts as "0", so "1.2" equals "1.2.0".
// Negative, zero or positive as a is lower than, equal to or higher than b.
int compare_versions(std::string_view a, std::string_view b);

// The folder name of a file's content-addressed place: the first 16 hex digits of its
// SHA-256 digest.
std::string digest_folder(std::string_view sha256);

// The url of a file below the base: folder, '/', then the relative path with every byte
// outside A-Z a-z 0-9 - . _ ~ and '/' percent-encoded (so a space becomes %20).
std::string relative_url(std::string_view folder, std::string_view relative);

}  // namespace vexa::publish

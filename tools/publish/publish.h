#pragma once

// Publishing a release: copies the component files (and optionally a launcher build)
// into an output folder laid out as the update server serves it, writes version.json and
// launcher-version.json beside them, and checks the result by reading it back with the
// launcher's own manifest parsers and hashing the copied files again.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::publish {

// Folders below the output folder (and so below the server's base URL).
inline constexpr std::string_view COMPONENTS_FOLDER = "components";
inline constexpr std::string_view LAUNCHER_FOLDER = "launcher";

struct PublishOptions {
    std::filesystem::path release_dir;
    std::filesystem::path output_dir;
    std::optional<std::filesystem::path> launcher;  // the launcher build to publish
    std::string launcher_version;                   // "version" of launcher-version.json
};

// One published file as the manifests name it.
struct PublishedFile {
    std::string id;  // component id, or "launcher"
    std::string version;
    std::string url;  // relative to the server's base URL
    std::string sha256;
    std::uint64_t size = 0;
};

struct PublishResult {
    std::string version;
    std::string platform;
    std::vector<PublishedFile> components;
    std::optional<PublishedFile> launcher;
    std::filesystem::path version_manifest;
    std::optional<std::filesystem::path> launcher_manifest;
};

struct PublishError {
    enum class Kind {
        Input,   // the release folder, its description or the launcher build is unusable
        Output,  // writing the output or checking it failed
    };
    Kind kind;
    std::string message;
};

// Publishes the release. Nothing is written when the input is unusable; the manifests
// are written after the files they name, version.json last, each through a temporary file.
std::expected<PublishResult, PublishError> publish(const PublishOptions& options);

// The url of a file below the base: folder, '/', then the relative path with every byte
// outside A-Z a-z 0-9 - . _ ~ and '/' percent-encoded (so a space becomes %20).
std::string relative_url(std::string_view folder, std::string_view relative);

}  // namespace vexa::publish

#include "publish/publish.h"

#include <cstdint>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/atomic_file.h"
#include "platform/file_copy.h"
#include "platform/file_reader.h"
#include "platform/os_error.h"
#include "platform/sha256.h"
#include "platform/text.h"
#include "publish/release.h"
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
    fs::path source;
    fs::path target;
    PublishedFile published;
};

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

std::unexpected<PublishError> input_error(std::string message) {
    return std::unexpected(PublishError{PublishError::Kind::Input, std::move(message)});
}

std::unexpected<PublishError> output_error(std::string message) {
    return std::unexpected(PublishError{PublishError::Kind::Output, std::move(message)});
}

// Digest and size of an input file.
std::expected<void, std::string> measure(Placement& placement) {
    auto digest = platform::sha256_file_hex(placement.source);
    if (!digest) {
        return std::unexpected(digest.error());
    }
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(placement.source, ec);
    if (ec) {
        return std::unexpected(platform::error_code_text(ec));
    }
    placement.published.sha256 = std::move(*digest);
    placement.published.size = size;
    return {};
}

std::expected<void, std::string> copy_into_place(const Placement& placement) {
    std::error_code ec;
    fs::create_directories(placement.target.parent_path(), ec);
    if (ec) {
        return std::unexpected(fmt::format("Cannot create folder {}: {}",
                                           platform::path_text(placement.target.parent_path()),
                                           platform::error_code_text(ec)));
    }
    // Publishing into the release folder itself can name a file as its own copy.
    if (fs::equivalent(placement.source, placement.target, ec)) {
        return {};
    }
    if (auto copied = platform::copy_file_replacing(placement.source, placement.target);
        !copied) {
        return std::unexpected(fmt::format("Cannot copy {} to {}: {}",
                                           platform::path_text(placement.source),
                                           platform::path_text(placement.target), copied.error()));
    }
    return {};
}

// Replaces the target whole, so a server never hands out a half-written manifest.
std::expected<void, std::string> write_replacing(const fs::path& target, const std::string& text) {
    if (auto written = platform::write_file_atomically(target, text); !written) {
        return std::unexpected(
            fmt::format("Cannot write {}: {}", platform::path_text(target), written.error()));
    }
    return {};
}

ordered_json optional_text(const std::optional<std::string>& text) {
    return text ? ordered_json(*text) : ordered_json(nullptr);
}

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
    return document.dump(2) + "\n";
}

std::string launcher_manifest_text(const std::string& platform_key, const PublishedFile& file) {
    ordered_json platforms = ordered_json::object();
    platforms[platform_key] =
        ordered_json{{"url", file.url}, {"sha256", file.sha256}, {"size", file.size}};
    const ordered_json document{{"version", file.version}, {"platforms", std::move(platforms)}};
    return document.dump(2) + "\n";
}

std::expected<std::string, std::string> read_back(const fs::path& path) {
    auto text = platform::read_whole_file(path);
    if (!text) {
        return std::unexpected(
            fmt::format("cannot read {} back: {}", platform::path_text(path), text.error()));
    }
    return text;
}

// Checks that a published file on disk has the digest and size its manifest entry names.
std::expected<void, std::string> check_file(const fs::path& path, std::string_view sha256,
                                            std::uint64_t size) {
    auto digest = platform::sha256_file_hex(path);
    if (!digest) {
        return std::unexpected(
            fmt::format("cannot hash {}: {}", platform::path_text(path), digest.error()));
    }
    if (*digest != sha256) {
        return std::unexpected(fmt::format("{} has digest {}, the manifest says {}",
                                           platform::path_text(path), *digest, sha256));
    }
    std::error_code ec;
    const std::uintmax_t actual = fs::file_size(path, ec);
    if (ec || actual != size) {
        return std::unexpected(fmt::format("{} has size {}, the manifest says {}",
                                           platform::path_text(path), actual, size));
    }
    return {};
}

}  // namespace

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
    const fs::path version_path = options.output_dir / fs::path(std::string(VERSION_MANIFEST_NAME));
    auto text = read_back(version_path);
    if (!text) {
        return std::unexpected(text.error());
    }
    auto manifest = version_check::parse_version_manifest(*text);
    if (!manifest) {
        return std::unexpected(fmt::format("the launcher cannot read {}: {}",
                                           platform::path_text(version_path), manifest.error()));
    }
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
        if (auto checked = check_file(components[i].target, read.sha256, read.size); !checked) {
            return std::unexpected(checked.error());
        }
    }
    if (launcher) {
        const fs::path launcher_path =
            options.output_dir / fs::path(std::string(LAUNCHER_MANIFEST_NAME));
        auto launcher_text = read_back(launcher_path);
        if (!launcher_text) {
            return std::unexpected(launcher_text.error());
        }
        auto launcher_manifest = version_check::parse_launcher_manifest(*launcher_text);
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
        if (auto checked = check_file(launcher->target, meant.sha256, meant.size); !checked) {
            return std::unexpected(checked.error());
        }
    }
    return {};
}

}  // namespace

std::expected<PublishResult, PublishError> publish(const PublishOptions& options) {
    auto release = read_release(options.release_dir);
    if (!release) {
        return input_error(release.error());
    }

    std::vector<Placement> components;
    for (const ReleaseComponent& component : release->components) {
        Placement placement = make_placement(
            below(options.release_dir, component.file),
            below(options.output_dir / fs::path(std::string(COMPONENTS_FOLDER)), component.file),
            component.id, component.version, relative_url(COMPONENTS_FOLDER, component.file));
        if (auto measured = measure(placement); !measured) {
            return input_error(fmt::format("Component \"{}\": cannot read {}: {}", component.id,
                                           platform::path_text(placement.source),
                                           measured.error()));
        }
        components.push_back(std::move(placement));
    }

    std::optional<Placement> launcher;
    if (options.launcher) {
        const fs::path& source = *options.launcher;
        std::error_code ec;
        const bool regular = fs::is_regular_file(source, ec);
        if (!regular) {
            return input_error(fmt::format(
                "Cannot read launcher build {}: {}", platform::path_text(source),
                ec ? platform::error_code_text(ec) : std::string("not a regular file")));
        }
        const std::string name = platform::path_text(source.filename());
        Placement placement = make_placement(
            source, options.output_dir / fs::path(std::string(LAUNCHER_FOLDER)) / source.filename(),
            "launcher", options.launcher_version, relative_url(LAUNCHER_FOLDER, name));
        if (auto measured = measure(placement); !measured) {
            return input_error(fmt::format("Cannot read launcher build {}: {}",
                                           platform::path_text(source), measured.error()));
        }
        launcher = std::move(placement);
    }

    std::error_code ec;
    fs::create_directories(options.output_dir, ec);
    if (ec) {
        return output_error(fmt::format("Cannot create folder {}: {}",
                                        platform::path_text(options.output_dir),
                                        platform::error_code_text(ec)));
    }
    // Files first, then the manifests that name them, version.json last.
    for (const Placement& placement : components) {
        if (auto copied = copy_into_place(placement); !copied) {
            return output_error(copied.error());
        }
    }
    PublishResult result;
    result.version = release->version;
    result.platform = release->platform;
    result.version_manifest = options.output_dir / fs::path(std::string(VERSION_MANIFEST_NAME));
    if (launcher) {
        if (auto copied = copy_into_place(*launcher); !copied) {
            return output_error(copied.error());
        }
        result.launcher_manifest =
            options.output_dir / fs::path(std::string(LAUNCHER_MANIFEST_NAME));
        if (auto written =
                write_replacing(*result.launcher_manifest,
                                launcher_manifest_text(release->platform, launcher->published));
            !written) {
            return output_error(written.error());
        }
        result.launcher = launcher->published;
    }
    if (auto written =
            write_replacing(result.version_manifest, version_manifest_text(*release, components));
        !written) {
        return output_error(written.error());
    }

    if (auto verified = verify(options, *release, components, launcher); !verified) {
        return output_error("Check of the published release failed: " + verified.error());
    }
    for (const Placement& placement : components) {
        result.components.push_back(placement.published);
    }
    return result;
}

}  // namespace vexa::publish

#include "installer/archive_listing.h"

#include <algorithm>
#include <string_view>

#include <fmt/format.h>

#include "installer/entry_path.h"
#include "installer/targz_installer.h"
#include "installer/zip_installer.h"
#include "platform/file_reader.h"
#include "platform/text.h"

namespace vexa::installer {
namespace {

namespace fs = std::filesystem;

// Whether text ends with suffix, ASCII letters compared without regard to case. The
// suffixes are ASCII, and no other character lower-cases to one of their letters, so
// this gives what lower-casing the whole text would.
bool ends_with_ignoring_ascii_case(std::string_view text, std::string_view suffix) {
    if (text.size() < suffix.size()) {
        return false;
    }
    const auto lower = [](unsigned char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
    };
    const std::string_view tail = text.substr(text.size() - suffix.size());
    return std::equal(tail.begin(), tail.end(), suffix.begin(), suffix.end(),
                      [&](unsigned char a, unsigned char b) { return lower(a) == lower(b); });
}

// The entry's path below the target as the installer makes it, '/' separated, after
// checking that the installer keeps the name as stored (only empty names, "." and the
// separators' kind may differ). Empty for an entry naming the target itself.
std::expected<std::string, std::string> checked_path(const StoredEntry& entry) {
    const std::string_view name = entry.name;
    if (name.empty()) {
        return std::unexpected(std::string("has an empty name"));
    }
    if (name.front() == '/' || name.front() == '\\') {
        return std::unexpected(std::string("is an absolute path"));
    }
    for (std::size_t start = 0; start <= name.size();) {
        const std::size_t end = std::min(name.find_first_of("/\\", start), name.size());
        const std::string_view part = name.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") {
            continue;
        }
        if (part == "..") {
            return std::unexpected(std::string("climbs out of its folder with \"..\""));
        }
        if (windows_file_name(part) != part) {
            return std::unexpected(fmt::format(
                "holds \"{}\", which is not a valid Windows file name (a drive, stream or "
                "device, a character Windows refuses, or a trailing dot or blank)",
                part));
        }
    }
    const auto names = entry_names(name, ParentRef::SkipEntry);
    std::string path;
    for (const std::string& part : names.value_or(std::vector<std::string>{})) {
        path += path.empty() ? "" : "/";
        path += part;
    }
    if (entry.folder && !path.empty()) {
        path += '/';
    }
    return path;
}

}  // namespace

std::optional<ArchiveFormat> archive_format(const fs::path& archive) {
    // A path that is not valid Unicode counts as the empty text: no format.
    const std::string name = platform::path_unicode_text(archive);
    if (ends_with_ignoring_ascii_case(name, ".zip")) {
        return ArchiveFormat::Zip;
    }
    if (ends_with_ignoring_ascii_case(name, ".tar.gz") ||
        ends_with_ignoring_ascii_case(name, ".tgz")) {
        return ArchiveFormat::TarGz;
    }
    return std::nullopt;
}

std::expected<std::vector<std::string>, std::string> list_archive_entries(const fs::path& archive) {
    const auto format = archive_format(archive);
    if (!format) {
        return std::unexpected(
            fmt::format("Unknown archive format: {}", platform::path_text(archive)));
    }
    auto file = platform::FileReader::open(archive);
    if (!file) {
        return std::unexpected(
            fmt::format("Cannot open {}: {}", platform::path_text(archive), file.error()));
    }
    auto entries = *format == ArchiveFormat::Zip ? read_zip_entries(std::move(*file))
                                                 : read_targz_entries(std::move(*file));
    if (!entries) {
        return std::unexpected(entries.error());
    }
    std::vector<std::string> paths;
    for (const StoredEntry& entry : *entries) {
        auto path = checked_path(entry);
        if (!path) {
            return std::unexpected(fmt::format("entry \"{}\" {}", entry.name, path.error()));
        }
        if (!path->empty()) {
            paths.push_back(std::move(*path));
        }
    }
    return paths;
}

}  // namespace vexa::installer

#include "installer/archive_listing.h"

#include <algorithm>
#include <map>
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

// The names of the entry's path below the target as the installer makes them, after
// checking that the installer keeps the name as stored (only empty names, "." and the
// kind of separator may differ). Empty for an entry naming the target itself.
std::expected<std::vector<std::string>, std::string> checked_names(std::string_view name) {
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
    return entry_names(name, ParentRef::SkipEntry).value_or(std::vector<std::string>{});
}

// What the entries read so far make at each path, by the path as Windows compares it
// (ASCII letters lower-cased), so that an entry the installer could not put in place
// after the earlier ones is found: one below a file, a file where a folder is (and, in a
// ZIP archive, a folder where a file is; a tar entry replaces the file), and, stricter
// than the installer, which follows a link that stays inside the target, anything
// written through a symbolic link.
class Layout {
  public:
    explicit Layout(ArchiveFormat format) : format_(format) {}

    std::expected<void, std::string> add(const std::vector<std::string>& names,
                                         StoredEntry::Kind kind) {
        using Kind = StoredEntry::Kind;
        std::string key;
        std::string shown;
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (i != 0) {
                key += '/';
                shown += '/';
            }
            key += lower(names[i]);
            shown += names[i];
            const auto found = made_.find(key);
            const bool last = i + 1 == names.size();
            if (found != made_.end() && found->second == Kind::SymbolicLink &&
                (!last || kind == Kind::Folder)) {
                return std::unexpected(
                    fmt::format("is written through the symbolic link \"{}\"", shown));
            }
            if (!last) {
                if (found != made_.end() && found->second == Kind::File) {
                    return std::unexpected(
                        fmt::format("lies below \"{}\", which the archive makes a file", shown));
                }
                made_[key] = Kind::Folder;
                continue;
            }
            if (found != made_.end() && kind != Kind::Folder && found->second == Kind::Folder) {
                return std::unexpected(std::string("is a file where the archive makes a folder"));
            }
            if (found != made_.end() && kind == Kind::Folder && found->second == Kind::File &&
                format_ == ArchiveFormat::Zip) {
                return std::unexpected(std::string("is a folder where the archive makes a file"));
            }
            made_[key] = kind;
        }
        return {};
    }

  private:
    static std::string lower(std::string text) {
        std::ranges::transform(text, text.begin(), [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        });
        return text;
    }

    ArchiveFormat format_;
    std::map<std::string, StoredEntry::Kind> made_;
};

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

std::expected<OpenedArchive, std::string> open_archive(const fs::path& archive) {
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
    return OpenedArchive{*format, std::move(*file)};
}

std::expected<std::vector<std::string>, std::string> list_archive_entries(const fs::path& archive) {
    auto opened = open_archive(archive);
    if (!opened) {
        return std::unexpected(opened.error());
    }
    const ArchiveFormat format = opened->format;
    auto entries = format == ArchiveFormat::Zip ? read_zip_entries(std::move(opened->file))
                                                : read_targz_entries(std::move(opened->file));
    if (!entries) {
        return std::unexpected(entries.error());
    }
    std::vector<std::string> paths;
    Layout layout(format);
    for (const StoredEntry& entry : *entries) {
        auto names = checked_names(entry.name);
        if (names && !names->empty()) {
            if (auto added = layout.add(*names, entry.kind); !added) {
                names = std::unexpected(std::move(added.error()));
            }
        }
        if (!names) {
            return std::unexpected(fmt::format("entry \"{}\" {}", entry.name, names.error()));
        }
        if (names->empty()) {
            continue;
        }
        std::string path;
        for (const std::string& name : *names) {
            if (!path.empty()) {
                path += '/';
            }
            path += name;
        }
        if (entry.kind == StoredEntry::Kind::Folder) {
            path += '/';
        }
        paths.push_back(std::move(path));
    }
    return paths;
}

}  // namespace vexa::installer

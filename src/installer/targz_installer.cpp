#include "installer/targz_installer.h"

#include <archive.h>
#include <archive_entry.h>

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "base/paths.h"
#include "config/locations.h"
#include "installer/archive_source.h"
#include "installer/entry_path.h"
#include "installer/entry_writer.h"
#include "installer/gzip_source.h"
#include "platform/file_attributes.h"
#include "platform/file_links.h"
#include "platform/file_reader.h"
#include "platform/file_tree.h"
#include "platform/text.h"

namespace vexa::installer {
namespace {

namespace fs = std::filesystem;

std::unexpected<std::string> failure(const std::string& cause) {
    return std::unexpected("Cannot extract tar.gz: " + cause);
}

// Entry names in the platform's own path encoding: bytes as stored on POSIX, UTF-16 on
// Windows (where the library converts them).
template <class Char>
struct NativeNames;

template <>
struct NativeNames<char> {
    static const char* path(struct archive_entry* e) { return archive_entry_pathname(e); }
    static const char* hard_link(struct archive_entry* e) { return archive_entry_hardlink(e); }
    static const char* symlink(struct archive_entry* e) { return archive_entry_symlink(e); }
};

template <>
struct NativeNames<wchar_t> {
    static const wchar_t* path(struct archive_entry* e) { return archive_entry_pathname_w(e); }
    static const wchar_t* hard_link(struct archive_entry* e) { return archive_entry_hardlink_w(e); }
    static const wchar_t* symlink(struct archive_entry* e) { return archive_entry_symlink_w(e); }
};

using Native = NativeNames<fs::path::value_type>;
using NativeString = fs::path::string_type;

std::string outside(const fs::path& root) {
    return "trying to unpack outside of destination path: " + platform::path_text(root);
}

enum class RootItself { Refused, Allowed };

// Checks that path, links followed, leads to a place inside root (or to root itself, when
// that is allowed); gives that place.
std::expected<fs::path, std::string> resolves_inside(const fs::path& path, const fs::path& root,
                                                     RootItself root_itself) {
    auto resolved = platform::resolve_existing_part(path);
    if (!resolved) {
        return std::unexpected(
            fmt::format("{} while canonicalizing {}", resolved.error(), platform::path_text(path)));
    }
    const bool is_root = root_itself == RootItself::Allowed && *resolved == root;
    if (!is_root && !base::lies_inside(*resolved, root)) {
        return std::unexpected(outside(root));
    }
    return std::move(*resolved);
}

// Where a hard link entry's target lies. A relative name is read like an entry name
// below root; an absolute one is taken as it is. Either way the file it resolves to,
// links followed, must lie inside root.
std::expected<fs::path, std::string> hard_link_source(const NativeString& stored,
                                                      const fs::path& entry_path,
                                                      const fs::path& root) {
    fs::path source;
    const fs::path as_given(stored);
    if (as_given.has_root_directory() || as_given.has_root_name()) {
        source = as_given.lexically_normal();
    } else {
        const auto names = entry_names(std::basic_string_view(stored), ParentRef::SkipEntry);
        if (!names) {
            return std::unexpected(outside(root));
        }
        if (names->empty()) {
            return std::unexpected(fmt::format("hard link listed for {} but no link name found",
                                               platform::path_text(entry_path)));
        }
        source = root;
        for (const auto& name : *names) {
            source /= name;
        }
    }
    if (auto inside = resolves_inside(source, root, RootItself::Refused); !inside) {
        return std::unexpected(std::move(inside.error()));
    }
    return source;
}

// Makes sure that nothing is written through a symbolic link that leads outside root, and
// gives the place an entry is written to with the links on its way resolved (the
// platform creates folders only along real folders): every folder on the way from root
// to an entry (and a folder entry's own path, which is followed as well) must be a real
// folder, a link whose destination lies inside root, or not exist yet. Real folders once
// seen are remembered until an entry replaces them.
class LinkGuard {
  public:
    explicit LinkGuard(fs::path root) : root_(std::move(root)) {}

    std::expected<fs::path, std::string> check(const fs::path& out, bool folder_entry) {
        const fs::path relative = out.lexically_relative(root_);
        fs::path current = root_;
        auto name = relative.begin();
        auto end = relative.end();
        if (!folder_entry) {
            --end;  // a file or link at the last name replaces whatever is there
        }
        for (; name != end; ++name) {
            current /= *name;
            if (real_folders_.contains(current)) {
                continue;
            }
            const auto kind = platform::entry_kind(current);
            if (!kind) {
                return std::unexpected(fmt::format("{} while canonicalizing {}", kind.error(),
                                                   platform::path_text(current)));
            }
            if (*kind == platform::EntryKind::Missing) {
                ++name;
                break;  // the rest is created as real folders
            }
            if (*kind == platform::EntryKind::Folder) {
                real_folders_.insert(current);
                continue;
            }
            if (*kind != platform::EntryKind::Link) {
                ++name;
                break;  // not a folder: writing below it fails there
            }
            auto inside = resolves_inside(current, root_, RootItself::Allowed);
            if (!inside) {
                return std::unexpected(std::move(inside.error()));
            }
            current = std::move(*inside);
        }
        for (; name != relative.end(); ++name) {
            current /= *name;
        }
        return current;
    }

    // An entry other than a folder was written at out: a folder remembered there (and
    // everything below it) is gone.
    void replaced(const fs::path& out) {
        auto it = real_folders_.lower_bound(out);
        while (it != real_folders_.end() && (*it == out || base::lies_inside(*it, out))) {
            it = real_folders_.erase(it);
        }
    }

  private:
    fs::path root_;
    std::set<fs::path> real_folders_;
};

// What a folder entry gets once every entry is written.
struct FolderFinish {
    std::uint32_t mode = 0;
    bool has_time = false;
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;
};

// Gives a written entry its mode (apart from links) and modification time.
std::expected<void, std::string> finish_entry(const fs::path& out, const FolderFinish& finish,
                                              bool apply_mode, std::uint32_t mask) {
    if (apply_mode) {
        if (auto applied = platform::apply_entry_mode(out, finish.mode, mask); !applied) {
            return std::unexpected(fmt::format("failed to set permissions to {:o} for `{}`",
                                               finish.mode & 07777, platform::path_text(out)));
        }
    }
    if (finish.has_time) {
        if (auto set = platform::set_modification_time(out, finish.seconds, finish.nanoseconds);
            !set) {
            return std::unexpected(
                fmt::format("failed to set mtime for `{}`", platform::path_text(out)));
        }
    }
    return {};
}

// Opens the tar reader on the decoded gzip stream (no filter of the library's: its gzip
// filter checks no CRC).
std::expected<ArchiveReader, std::string> open_tar(GzipSource& source) {
    ArchiveReader reader(archive_read_new());
    if (!reader) {
        return failure("out of memory");
    }
    archive_read_support_format_tar(reader.get());
    if (auto opened = source.open(reader.get()); !opened) {
        return failure(opened.error());
    }
    return reader;
}

// A failure the reader met in the gzip stream is reported in the gzip's own words.
std::unexpected<std::string> gzip_or_reader_failure(const GzipSource& source,
                                                    const std::string& text) {
    return failure(!source.error().empty() ? source.error() : text);
}

// The next entry's header, or nullptr at the end of the archive.
std::expected<struct archive_entry*, std::string> next_tar_entry(struct archive* reader,
                                                                 const GzipSource& source) {
    struct archive_entry* entry = nullptr;
    const int header = archive_read_next_header(reader, &entry);
    if (header == ARCHIVE_EOF) {
        return nullptr;
    }
    // ARCHIVE_WARN reports a name the library could not convert to the locale; the
    // stored bytes are used as they are.
    if (header < ARCHIVE_WARN) {
        return gzip_or_reader_failure(source, archive_error_text(reader));
    }
    return entry;
}

// The entry's stored name in the platform's encoding, or nullptr for an entry without
// any name (skipped).
std::expected<const fs::path::value_type*, std::string> stored_name(struct archive_entry* entry) {
    const auto* stored = Native::path(entry);
    if (stored == nullptr) {
        if (archive_entry_pathname(entry) == nullptr) {
            return nullptr;  // no name at all
        }
        // The library could not convert the stored name to UTF-16.
        return failure(fmt::format("only Unicode paths are supported on Windows: {}",
                                   platform::sanitize_utf8(archive_entry_pathname(entry))));
    }
    return stored;
}

// Whether the installer creates entries of this kind (devices, pipes and the like are
// skipped).
bool wanted_entry(struct archive_entry* entry) {
    const auto type = archive_entry_filetype(entry);
    return Native::hard_link(entry) != nullptr || type == AE_IFREG || type == AE_IFDIR ||
           type == AE_IFLNK;
}

}  // namespace

std::expected<void, std::string> unpack_targz(platform::FileReader file, const fs::path& target) {
    GzipSource source(std::move(file));
    auto opened = open_tar(source);
    if (!opened) {
        return std::unexpected(opened.error());
    }
    ArchiveReader& reader = *opened;
    const auto reader_failure = [&](const std::string& text) {
        return gzip_or_reader_failure(source, text);
    };

    // Every entry is written by its absolute path below the resolved target, through the
    // platform's file functions: any depth, and the working folder is never changed.
    const fs::path root = base::normalize_path(target);
    const std::uint32_t mask = platform::file_creation_mask();
    LinkGuard guard(root);
    ParentFolders parents;
    // Folder entries get their mode and time after everything else, deepest first.
    std::map<fs::path, FolderFinish> folders;
    for (;;) {
        auto next = next_tar_entry(reader.get(), source);
        if (!next) {
            return std::unexpected(next.error());
        }
        struct archive_entry* entry = *next;
        if (entry == nullptr) {
            break;
        }
        auto name = stored_name(entry);
        if (!name) {
            return std::unexpected(name.error());
        }
        if (*name == nullptr) {
            continue;
        }
        const auto* stored = *name;
        const auto names = entry_names(std::basic_string_view(stored), ParentRef::SkipEntry);
        const auto* hard_link = Native::hard_link(entry);
        const auto type = archive_entry_filetype(entry);
        if (!names || names->empty() || !wanted_entry(entry)) {
            continue;  // the reader skips the entry's data
        }

        fs::path out = root;
        for (const auto& name : *names) {
            out /= name;
        }
        const bool folder = hard_link == nullptr && type == AE_IFDIR;
        auto place = guard.check(out, folder);
        if (!place) {
            return failure(place.error());
        }
        const fs::path& at = *place;
        const std::string shown = platform::path_text(at);
        FolderFinish finish{static_cast<std::uint32_t>(archive_entry_mode(entry)),
                            archive_entry_mtime_is_set(entry) != 0,
                            static_cast<std::int64_t>(archive_entry_mtime(entry)),
                            static_cast<std::uint32_t>(archive_entry_mtime_nsec(entry))};

        if (folder) {
            // A file or link in the way is replaced; a folder already there is kept.
            const auto kind = platform::entry_kind(at);
            const bool cleared = kind && (*kind != platform::EntryKind::Other ||
                                          platform::remove_file(at).has_value());
            if (!cleared || !platform::create_folders(at)) {
                return failure(fmt::format("failed to create `{}`", shown));
            }
            folders[at] = finish;
            continue;
        }

        // Anything but a folder replaces a file or link of its name.
        if (auto made = parents.make_for(at); !made) {
            return failure(
                fmt::format("failed to create `{}`", platform::path_text(at.parent_path())));
        }
        if (auto removed = platform::remove_file(at); !removed) {
            return failure(fmt::format("failed to unpack `{}`", shown));
        }
        // No folder is removed here (remove_file refuses one), so the parents made stay.
        guard.replaced(at);
        folders.erase(at);

        bool apply_mode = false;
        const auto has_data = archive_entry_size(entry) > 0;
        if (hard_link != nullptr) {
            const auto link_source = hard_link_source(hard_link, out, root);
            if (!link_source) {
                return failure(link_source.error());
            }
            if (auto linked = platform::create_hard_link(*link_source, at); !linked) {
                return failure(fmt::format("{} when hard linking {} to {}", linked.error(),
                                           platform::path_text(*link_source), shown));
            }
            // A hard link that carries data of its own gets it, with its mode and time.
            apply_mode = has_data;
            finish.has_time = finish.has_time && has_data;
        } else if (type == AE_IFLNK) {
            const auto* destination = Native::symlink(entry);
            if (destination == nullptr || *destination == 0) {
                return failure(fmt::format("symlink destination for {} is empty", shown));
            }
            if (auto linked = platform::create_symlink(fs::path(destination), at); !linked) {
                return failure(fmt::format("{} when symlinking {} to {}", linked.error(),
                                           platform::path_text(fs::path(destination)), shown));
            }
        } else {
            apply_mode = true;
        }
        if (type == AE_IFREG && (hard_link == nullptr || has_data)) {
            auto written = write_entry_file(reader.get(), at,
                                            static_cast<std::uint64_t>(archive_entry_size(entry)));
            if (!written) {
                if (written.error().step == EntryWriteError::Step::Read) {
                    return reader_failure(written.error().text);
                }
                return failure(fmt::format("failed to unpack `{}`", shown));
            }
        }
        // A new file has 0666 minus the umask already.
        apply_mode = apply_mode && (finish.mode & 0777 & ~mask) != (0666u & ~mask);
        auto finished = finish_entry(at, finish, apply_mode, mask);
        // A symbolic link's own time is set where the system can (POSIX); where it cannot
        // (a link under Windows), the link keeps the time it was made at.
        if (!finished && !(type == AE_IFLNK && hard_link == nullptr)) {
            return failure(finished.error());
        }
    }
    // The rest of the file (the archive's padding, further members) is decoded for the
    // checksums and for what follows the last member.
    if (auto finished = source.finish(); !finished) {
        return failure(finished.error());
    }
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
        if (auto finished = finish_entry(it->first, it->second, true, mask); !finished) {
            return failure(finished.error());
        }
    }
    return {};
}

std::expected<std::vector<StoredEntry>, std::string> read_targz_entries(platform::FileReader file) {
    GzipSource source(std::move(file));
    auto opened = open_tar(source);
    if (!opened) {
        return std::unexpected(opened.error());
    }
    ArchiveReader& reader = *opened;
    std::vector<StoredEntry> entries;
    for (;;) {
        auto next = next_tar_entry(reader.get(), source);
        if (!next) {
            return std::unexpected(next.error());
        }
        struct archive_entry* entry = *next;
        if (entry == nullptr) {
            break;
        }
        auto name = stored_name(entry);
        if (!name) {
            return std::unexpected(name.error());
        }
        if (*name == nullptr || !wanted_entry(entry)) {
            continue;
        }
        const std::string shown = platform::path_text(fs::path(*name));
        // What unpacking refuses without looking at the disk: a hard link to a file
        // outside the archive's own entries, a symbolic link to nothing.
        if (const auto* hard_link = Native::hard_link(entry); hard_link != nullptr) {
            const fs::path as_given(hard_link);
            const auto names = entry_names(std::basic_string_view<fs::path::value_type>(hard_link),
                                           ParentRef::SkipEntry);
            if (as_given.has_root_directory() || as_given.has_root_name() || !names ||
                names->empty()) {
                return failure(fmt::format("hard link {} leads to {}, outside the archive", shown,
                                           platform::path_text(as_given)));
            }
        } else if (archive_entry_filetype(entry) == AE_IFLNK) {
            const auto* destination = Native::symlink(entry);
            if (destination == nullptr || *destination == 0) {
                return failure(fmt::format("symlink destination for {} is empty", shown));
            }
        }
        if (auto read = read_entry_data(reader.get()); !read) {
            return gzip_or_reader_failure(source, read.error());
        }
        StoredEntry::Kind kind = StoredEntry::Kind::File;
        if (Native::hard_link(entry) == nullptr && archive_entry_filetype(entry) == AE_IFDIR) {
            kind = StoredEntry::Kind::Folder;
        } else if (Native::hard_link(entry) == nullptr &&
                   archive_entry_filetype(entry) == AE_IFLNK) {
            kind = StoredEntry::Kind::SymbolicLink;
        }
        entries.push_back(StoredEntry{shown, kind});
    }
    if (auto finished = source.finish(); !finished) {
        return failure(finished.error());
    }
    return entries;
}

}  // namespace vexa::installer

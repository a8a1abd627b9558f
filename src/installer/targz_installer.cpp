#include "installer/targz_installer.h"

#include <archive.h>
#include <archive_entry.h>

#include <set>
#include <system_error>

#include <fmt/format.h>

#include "config/locations.h"
#include "installer/archive_source.h"
#include "installer/entry_path.h"
#include "installer/gzip_source.h"
#include "platform/file_reader.h"
#include "platform/text.h"

namespace vexa::installer {
namespace {

namespace fs = std::filesystem;

// Links on the way to an entry are checked by LinkGuard rather than by the library's
// ARCHIVE_EXTRACT_SECURE_SYMLINKS: that option re-opens every folder from the file
// system's root for every entry, which with absolute paths costs about a quarter of the
// unpacking time, and it refuses links that stay inside the target as well.
constexpr int DISK_OPTIONS = ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_NODOTDOT;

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
    static void set_path(struct archive_entry* e, const char* p) {
        archive_entry_copy_pathname(e, p);
    }
    static void set_hard_link(struct archive_entry* e, const char* p) {
        archive_entry_copy_hardlink(e, p);
    }
};

template <>
struct NativeNames<wchar_t> {
    static const wchar_t* path(struct archive_entry* e) { return archive_entry_pathname_w(e); }
    static const wchar_t* hard_link(struct archive_entry* e) { return archive_entry_hardlink_w(e); }
    static void set_path(struct archive_entry* e, const wchar_t* p) {
        archive_entry_copy_pathname_w(e, p);
    }
    static void set_hard_link(struct archive_entry* e, const wchar_t* p) {
        archive_entry_copy_hardlink_w(e, p);
    }
};

using Native = NativeNames<fs::path::value_type>;
using NativeString = fs::path::string_type;

std::string outside(const fs::path& root) {
    return "trying to unpack outside of destination path: " + platform::path_text(root);
}

enum class RootItself { Refused, Allowed };

// Checks that path, links followed, leads to a place inside root (or to root itself, when
// that is allowed).
std::expected<void, std::string> resolves_inside(const fs::path& path, const fs::path& root,
                                                 RootItself root_itself) {
    std::error_code ec;
    const fs::path resolved = fs::weakly_canonical(path, ec);
    if (ec) {
        return std::unexpected(
            fmt::format("{} while canonicalizing {}", ec.message(), platform::path_text(path)));
    }
    const bool is_root = root_itself == RootItself::Allowed && resolved == root;
    if (!is_root && !config::lies_inside(resolved, root)) {
        return std::unexpected(outside(root));
    }
    return {};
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

// Makes sure that nothing is written through a symbolic link that leads outside root: every
// folder on the way from root to an entry (and a folder entry's own path, since the
// library would follow a link there) must be a real folder, a link whose destination
// lies inside root, or not exist yet. Real folders once seen are remembered until an
// entry replaces them.
class LinkGuard {
  public:
    explicit LinkGuard(fs::path root) : root_(std::move(root)) {}

    std::expected<void, std::string> check(const fs::path& out, bool folder_entry) {
        const fs::path relative = out.lexically_relative(root_);
        fs::path current = root_;
        auto end = relative.end();
        if (!folder_entry) {
            --end;  // a file or link at the last name replaces whatever is there
        }
        for (auto name = relative.begin(); name != end; ++name) {
            current /= *name;
            if (real_folders_.contains(current)) {
                continue;
            }
            std::error_code ec;
            const fs::file_status status = fs::symlink_status(current, ec);
            if (status.type() == fs::file_type::not_found) {
                return {};  // the rest is created as real folders
            }
            if (status.type() == fs::file_type::directory) {
                real_folders_.insert(current);
                continue;
            }
            if (status.type() != fs::file_type::symlink) {
                return {};  // not a folder: the library's write fails there
            }
            if (auto inside = resolves_inside(current, root_, RootItself::Allowed); !inside) {
                return inside;
            }
        }
        return {};
    }

    // An entry other than a folder was written at out: a folder remembered there (and
    // everything below it) is gone.
    void replaced(const fs::path& out) {
        auto it = real_folders_.lower_bound(out);
        while (it != real_folders_.end() && (*it == out || config::lies_inside(*it, out))) {
            it = real_folders_.erase(it);
        }
    }

  private:
    fs::path root_;
    std::set<fs::path> real_folders_;
};

std::expected<void, std::string> copy_data(struct archive* reader, struct archive* disk) {
    for (;;) {
        const void* block = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        const int read = archive_read_data_block(reader, &block, &size, &offset);
        if (read == ARCHIVE_EOF) {
            return {};
        }
        if (read < ARCHIVE_OK) {
            return std::unexpected(archive_error_text(reader));
        }
        if (archive_write_data_block(disk, block, size, offset) < ARCHIVE_OK) {
            return std::unexpected(archive_error_text(disk));
        }
    }
}

}  // namespace

std::expected<void, std::string> unpack_targz(platform::FileReader file, const fs::path& target) {
    GzipSource source(std::move(file));
    ArchiveReader reader(archive_read_new());
    ArchiveWriter disk(archive_write_disk_new());
    if (!reader || !disk) {
        return failure("out of memory");
    }
    // The tar reader reads the decoded gzip members (no filter of the library's: its
    // gzip filter checks no CRC).
    archive_read_support_format_tar(reader.get());
    if (auto opened = source.open(reader.get()); !opened) {
        return failure(opened.error());
    }
    // A failure the reader met in the gzip stream is reported in the gzip's own words.
    const auto reader_failure = [&] {
        return failure(!source.error().empty() ? source.error() : archive_error_text(reader.get()));
    };
    archive_write_disk_set_options(disk.get(), DISK_OPTIONS);

    // Every entry is written by its absolute path below the resolved target, so that the
    // library never needs to change the working folder.
    const fs::path root = config::normalize_path(target);
    LinkGuard guard(root);
    for (;;) {
        struct archive_entry* entry = nullptr;
        const int header = archive_read_next_header(reader.get(), &entry);
        if (header == ARCHIVE_EOF) {
            break;
        }
        // ARCHIVE_WARN reports a name the library could not convert to the locale; the
        // stored bytes are used as they are.
        if (header < ARCHIVE_WARN) {
            return reader_failure();
        }

        const auto* stored = Native::path(entry);
        if (stored == nullptr) {
            const char* narrow = archive_entry_pathname(entry);
            if (narrow == nullptr) {
                continue;  // no name at all
            }
            // The library could not convert the stored name to UTF-16.
            return failure(fmt::format("only Unicode paths are supported on Windows: {}",
                                       platform::sanitize_utf8(narrow)));
        }
        const auto names = entry_names(std::basic_string_view(stored), ParentRef::SkipEntry);
        const auto* hard_link = Native::hard_link(entry);
        const auto type = archive_entry_filetype(entry);
        const bool wanted =
            hard_link != nullptr || type == AE_IFREG || type == AE_IFDIR || type == AE_IFLNK;
        if (!names || names->empty() || !wanted) {
            continue;  // the reader skips the entry's data
        }

        fs::path out = root;
        for (const auto& name : *names) {
            out /= name;
        }
        if (auto safe = guard.check(out, type == AE_IFDIR); !safe) {
            return failure(safe.error());
        }
        Native::set_path(entry, out.c_str());
        if (hard_link != nullptr) {
            const auto link_source = hard_link_source(hard_link, out, root);
            if (!link_source) {
                return failure(link_source.error());
            }
            Native::set_hard_link(entry, link_source->c_str());
        }

        if (archive_write_header(disk.get(), entry) < ARCHIVE_OK) {
            return failure(archive_error_text(disk.get()));
        }
        if (archive_entry_size(entry) > 0 && type != AE_IFDIR && type != AE_IFLNK) {
            if (auto copied = copy_data(reader.get(), disk.get()); !copied) {
                return !source.error().empty() ? failure(source.error()) : failure(copied.error());
            }
        }
        if (archive_write_finish_entry(disk.get()) < ARCHIVE_OK) {
            return failure(archive_error_text(disk.get()));
        }
        if (type != AE_IFDIR) {
            guard.replaced(out);
        }
    }
    // The rest of the file (the archive's padding, further members) is decoded for the
    // checksums and for what follows the last member.
    if (auto finished = source.finish(); !finished) {
        return failure(finished.error());
    }
    // Folders get their modification times and modes here, deepest first.
    if (archive_write_close(disk.get()) < ARCHIVE_OK) {
        return failure(archive_error_text(disk.get()));
    }
    return {};
}

}  // namespace vexa::installer

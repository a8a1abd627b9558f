#include "installer/zip_installer.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <map>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "installer/archive_source.h"
#include "installer/entry_path.h"
#include "installer/entry_writer.h"
#include "installer/zip_directory.h"
#include "installer/zip_view.h"
#include "platform/file_attributes.h"
#include "platform/file_reader.h"
#include "platform/file_tree.h"
#include "platform/text.h"

namespace vexa::installer {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t READ_PIECE = 32 * 1024;
constexpr std::uint8_t UNIX_SYSTEM = 3;
constexpr std::size_t LOCAL_HEADER_SIZE = 30;
constexpr std::array<std::uint8_t, 4> LOCAL_SIGNATURE = {'P', 'K', 3, 4};

std::unexpected<std::string> failure(std::string_view prefix, const std::string& cause) {
    return std::unexpected(fmt::format("{}: {}", prefix, cause));
}

bool names_folder(const std::string& stored_name) {
    return !stored_name.empty() && (stored_name.back() == '/' || stored_name.back() == '\\');
}

fs::path output_path(const fs::path& target, const ZipDirectoryEntry& record) {
    fs::path out = target;
    const auto names =
        entry_names(zip_name_utf8(record.stored_name, record.utf8_name), ParentRef::Drop);
    for (const std::string& name : *names) {
        out /= platform::path_from_utf8(name);
    }
    return out;
}

// Whether the library may be asked to decode an entry with method (stored, Deflate,
// enhanced Deflate, bzip2, LZMA, Zstandard, XZ). Method 99 only says that the entry is
// AES-encrypted; such an entry is refused as encrypted when its turn comes.
bool accepted_method(std::uint16_t method, std::uint16_t flags) {
    constexpr std::uint16_t ACCEPTED[] = {0, 8, 9, 12, 14, 93, 95};
    constexpr std::uint16_t AES = 99;
    constexpr std::uint16_t ENCRYPTED = 0x0001;
    return std::ranges::find(ACCEPTED, method) != std::end(ACCEPTED) ||
           (method == AES && (flags & ENCRYPTED) != 0);
}

// Checks every entry before anything is created: its local header must have room before
// the next one (or the directory), and neither its directory record nor its local header
// (whose method the library decodes with) may name a method outside the accepted set.
// A local header without its signature is left to the library, which reports it at that
// entry. offsets: the entries' local header offsets, sorted.
std::expected<void, std::string> check_entries(platform::FileReader& file,
                                               const ZipDirectory& directory,
                                               const std::vector<std::uint64_t>& offsets) {
    const auto unsupported = [] {
        return failure("ZIP entry error",
                       "unsupported Zip archive: Compression method not supported");
    };
    for (const ZipDirectoryEntry& record : directory.entries) {
        if (!accepted_method(record.compression_method, record.flags)) {
            return unsupported();
        }
        const auto next = std::ranges::upper_bound(offsets, record.local_header_offset);
        const std::uint64_t end = next != offsets.end() ? *next : directory.start;
        std::array<std::uint8_t, LOCAL_HEADER_SIZE> local{};
        if (end - record.local_header_offset < local.size()) {
            return failure("Cannot read ZIP", "invalid Zip archive: Invalid local file header");
        }
        if (auto read = file.read_exact_at(record.local_header_offset, local); !read) {
            return failure("Cannot read ZIP", "i/o error: " + read.error());
        }
        if (!std::ranges::equal(std::span(local).first(4), LOCAL_SIGNATURE)) {
            continue;
        }
        const auto flags = static_cast<std::uint16_t>(local[6] | (local[7] << 8));
        const auto method = static_cast<std::uint16_t>(local[8] | (local[9] << 8));
        if (!accepted_method(method, flags)) {
            return unsupported();
        }
    }
    return {};
}

// Copies the entry's data (or, for a link entry, the link's text) into a new file, after
// creating its folder.
std::expected<void, std::string> write_file(struct archive* reader, struct archive_entry* entry,
                                            const fs::path& out, ParentFolders& parents) {
    if (auto made = parents.make_for(out); !made) {
        return failure("Cannot create parent dir", made.error());
    }
    std::expected<void, EntryWriteError> written;
    if (archive_entry_filetype(entry) == AE_IFLNK) {
        const char* text = archive_entry_symlink(entry);
        written = write_entry_file(out, text != nullptr ? text : "");
    } else {
        written = write_entry_file(reader, out);
    }
    if (!written) {
        return failure(written.error().step == EntryWriteError::Step::Create
                           ? "Cannot create file"
                           : "Cannot extract file",
                       written.error().text);
    }
    return {};
}

// The archive checked and opened for reading its entries in central-directory order.
struct OpenedZip {
    ZipDirectory directory;
    std::unique_ptr<ZipView> view;  // the reader's source, kept at one address
    ArchiveReader reader;           // none when the archive has no entries
};

// Reads and checks the directory and every entry's local header and method, then opens
// the library's seekable reader over the view that lays the entries out in
// central-directory order (the library takes them in the order of their local headers).
std::expected<OpenedZip, std::string> open_zip(platform::FileReader file) {
    OpenedZip opened;
    auto directory = read_zip_directory(file);
    if (!directory) {
        return failure("Cannot read ZIP", directory.error());
    }
    opened.directory = std::move(*directory);
    const std::vector<ZipDirectoryEntry>& records = opened.directory.entries;

    std::vector<std::uint64_t> offsets;
    offsets.reserve(records.size());
    for (const ZipDirectoryEntry& record : records) {
        offsets.push_back(record.local_header_offset);
    }
    std::ranges::sort(offsets);
    if (std::ranges::adjacent_find(offsets) != offsets.end()) {
        return failure("Cannot read ZIP",
                       "invalid Zip archive: Two entries share one local file header");
    }

    if (records.empty()) {
        // Nothing to read. The library is not asked: its reader does not recognise an
        // archive that is nothing but the 22-byte end record.
        return opened;
    }
    if (auto checked = check_entries(file, opened.directory, offsets); !checked) {
        return std::unexpected(checked.error());
    }

    auto view = ZipView::make(std::move(file), opened.directory, READ_PIECE);
    if (!view) {
        return failure("Cannot read ZIP", view.error());
    }
    opened.view = std::make_unique<ZipView>(std::move(*view));
    opened.reader.reset(archive_read_new());
    if (!opened.reader) {
        return failure("Cannot read ZIP", "i/o error: out of memory");
    }
    archive_read_support_format_zip_seekable(opened.reader.get());
    if (auto open = opened.view->open(opened.reader.get()); !open) {
        return failure("Cannot read ZIP", open.error());
    }
    return opened;
}

// The library's header of the next entry, the one the next directory record describes.
std::expected<struct archive_entry*, std::string> next_entry(struct archive* reader) {
    struct archive_entry* entry = nullptr;
    const int header = archive_read_next_header(reader, &entry);
    if (header == ARCHIVE_EOF) {
        return failure("Cannot read ZIP",
                       "invalid Zip archive: fewer entries than the directory lists");
    }
    // ARCHIVE_WARN only says that the library could not convert the name to the
    // current locale; the name is taken from the directory record instead.
    if (header < ARCHIVE_WARN) {
        return failure("ZIP entry error", archive_error_text(reader));
    }
    if (archive_entry_is_encrypted(entry)) {
        return failure("ZIP entry error",
                       "unsupported Zip archive: Password required to decrypt file");
    }
    return entry;
}

// After the last directory record's entry the library must find no further one.
std::expected<void, std::string> check_no_more_entries(struct archive* reader) {
    struct archive_entry* extra = nullptr;
    if (archive_read_next_header(reader, &extra) != ARCHIVE_EOF) {
        return failure("Cannot read ZIP",
                       "invalid Zip archive: more entries than the directory lists");
    }
    return {};
}

}  // namespace

std::expected<void, std::string> unpack_zip(platform::FileReader file, const fs::path& target) {
    auto opened = open_zip(std::move(file));
    if (!opened) {
        return std::unexpected(opened.error());
    }
    if (!opened->reader) {
        return {};
    }
    const std::vector<ZipDirectoryEntry>& records = opened->directory.entries;
    struct archive* reader = opened->reader.get();

    // Permission bits are applied after every entry is written: a read-only file must
    // not block a later entry of the same name, nor a read-only folder its contents.
    std::map<fs::path, std::uint32_t> modes;
    const std::uint32_t mask = platform::file_creation_mask();
    // No ZIP entry removes a folder, so the last parent made stays valid.
    ParentFolders parents;
    for (const ZipDirectoryEntry& record : records) {
        auto next = next_entry(reader);
        if (!next) {
            return std::unexpected(next.error());
        }
        struct archive_entry* entry = *next;

        const fs::path out = output_path(target, record);
        const bool folder = names_folder(record.stored_name);
        if (folder) {
            if (auto made = platform::create_folders(out); !made) {
                return failure("Cannot create dir", made.error());
            }
        } else if (auto written = write_file(reader, entry, out, parents); !written) {
            return written;
        }

        // Files and folders are created with 0666 and 0777 minus the umask; only other
        // bits need a change.
        const std::uint32_t mode = record.external_attributes >> 16;
        const bool link = archive_entry_filetype(entry) == AE_IFLNK;
        const std::uint32_t created = (folder ? 0777u : 0666u) & ~mask;
        if (record.made_by_system == UNIX_SYSTEM && (mode & 0777) != 0 && !link &&
            (mode & 0777 & ~mask) != created) {
            modes[out] = mode;
        } else {
            modes.erase(out);
        }
    }
    if (auto no_more = check_no_more_entries(reader); !no_more) {
        return no_more;
    }

    // Deepest paths first, so that a folder's own bits come after its contents'.
    for (auto it = modes.rbegin(); it != modes.rend(); ++it) {
        if (auto applied = platform::apply_unix_permissions(it->first, it->second, mask);
            !applied) {
            return failure("Cannot extract file", applied.error());
        }
    }
    return {};
}

std::expected<std::vector<StoredEntry>, std::string> read_zip_entries(platform::FileReader file) {
    auto opened = open_zip(std::move(file));
    if (!opened) {
        return std::unexpected(opened.error());
    }
    std::vector<StoredEntry> entries;
    if (!opened->reader) {
        return entries;
    }
    struct archive* reader = opened->reader.get();
    for (const ZipDirectoryEntry& record : opened->directory.entries) {
        if (auto next = next_entry(reader); !next) {
            return std::unexpected(next.error());
        }
        const bool folder = names_folder(record.stored_name);
        if (!folder) {
            if (auto read = read_entry_data(reader); !read) {
                return failure("Cannot extract file", read.error());
            }
        }
        entries.push_back(
            StoredEntry{zip_name_utf8(record.stored_name, record.utf8_name),
                        folder ? StoredEntry::Kind::Folder : StoredEntry::Kind::File});
    }
    if (auto no_more = check_no_more_entries(reader); !no_more) {
        return std::unexpected(no_more.error());
    }
    return entries;
}

}  // namespace vexa::installer

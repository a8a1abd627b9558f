/*
 * Builds the bytes of a Windows shell link (.lnk) to a file on a drive path and writes them to
 * disk. The link holds a 76-byte header, an ID list that walks from the computer through the drive
 * to each folder and then the file, the file name as a relative path, the working directory, and
 * an empty extra-data terminator. The textual entry point sanitizes and splits the target, while
 * the path overloads first turn file-system paths into text. A POSIX absolute path can also be
 * mapped onto drive Z:.
 */
#include "installer/shell_link.h"

#include <fmt/format.h>

#include <array>
#include <limits>

#include "platform/atomic_file.h"
#include "platform/known_folders.h"
#include "platform/text.h"

namespace vexa::installer {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Header flags (LinkFlags) and values.
constexpr std::uint32_t HEADER_SIZE = 0x4C;
// LinkFlags bits; the four of them are ORed together into the header, and they announce the
// sections that follow it.
constexpr std::uint32_t HAS_LINK_TARGET_ID_LIST = 0x01;
constexpr std::uint32_t HAS_RELATIVE_PATH = 0x08;
constexpr std::uint32_t HAS_WORKING_DIR = 0x10;
constexpr std::uint32_t IS_UNICODE = 0x80;
// Used both as the header's 32-bit attribute and as the 16-bit attribute of a file item; the value
// fits either width.
constexpr std::uint32_t FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr std::uint16_t FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr std::uint32_t SW_SHOWNORMAL = 1;

// 00021401-0000-0000-C000-000000000046, the shell-link class, in its stored byte order.
constexpr std::array<std::uint8_t, 16> LINK_CLSID = {
    0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
// 20D04FE0-3AEA-1069-A2D8-08002B30309D, the computer ("My Computer"), stored byte order.
constexpr std::array<std::uint8_t, 16> MY_COMPUTER_CLSID = {
    0xE0, 0x4F, 0xD0, 0x20, 0xEA, 0x3A, 0x69, 0x10, 0xA2, 0xD8, 0x08, 0x00, 0x2B, 0x30, 0x30, 0x9D};

// Shell item types: the root folder (with the computer's sort index), a drive, a folder
// and a file.
constexpr std::uint8_t ROOT_FOLDER_ITEM = 0x1F;
// Written as the byte after the root item's type, ahead of the computer's CLSID.
constexpr std::uint8_t MY_COMPUTER_SORT_INDEX = 0x50;
constexpr std::uint8_t DRIVE_ITEM = 0x2F;
constexpr std::uint8_t FOLDER_ITEM = 0x31;
constexpr std::uint8_t FILE_ITEM = 0x32;
// The drive item's name field: "C:\" and zeros, 20 bytes, then two unused bytes.
constexpr std::size_t DRIVE_NAME_FIELD = 22;
// The file-system item's extension block with the long name, in the layout every shell
// since Windows XP reads (version 3).
constexpr std::uint32_t NAME_EXTENSION_SIGNATURE = 0xBEEF0004;
constexpr std::uint16_t NAME_EXTENSION_VERSION = 3;
constexpr std::uint16_t NAME_EXTENSION_VERSION_3_ID = 0x14;

// The largest value a 16-bit size or count field can hold; every such field is checked against it
// before it is written.
constexpr std::size_t MAX_16 = std::numeric_limits<std::uint16_t>::max();

void put8(Bytes& out, std::uint8_t value) {
    out.push_back(value);
}

// Little-endian fields: the buffer grows first, then each byte is set in place.
void put_le(Bytes& out, std::uint32_t value, std::size_t size) {
    const std::size_t at = out.size();
    out.resize(at + size);
    for (std::size_t i = 0; i < size; ++i) {
        // Byte i takes bits 8i to 8i+7; for example, 0x4C with size 4 gives 4C 00 00 00.
        out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

void put16(Bytes& out, std::uint16_t value) {
    put_le(out, value, 2);
}

void put32(Bytes& out, std::uint32_t value) {
    put_le(out, value, 4);
}

void put_zeros(Bytes& out, std::size_t count) {
    out.insert(out.end(), count, 0);
}

// Patches a 16-bit field that was reserved earlier; higher bits are dropped, so callers compare
// the value with MAX_16 first.
void set16(Bytes& out, std::size_t at, std::size_t value) {
    out[at] = static_cast<std::uint8_t>(value);
    out[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

// Valid UTF-8 (the caller has replaced invalid sequences) as UTF-16 code units.
std::u16string utf16(std::string_view text) {
    std::u16string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<std::uint8_t>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t code = length == 1   ? lead
                        : length == 2 ? lead & 0x1F
                        : length == 3 ? lead & 0x0F
                                      : lead & 0x07;
        // The bound on i + k stops decoding at the end of a truncated sequence instead of reading
        // past the text.
        for (std::size_t k = 1; k < length && i + k < text.size(); ++k) {
            code = (code << 6) | (static_cast<std::uint8_t>(text[i + k]) & 0x3F);
        }
        i += length;
        // A code point above the BMP becomes a surrogate pair: U+1F600 minus 0x10000 is 0xF600,
        // giving 0xD800 + 0x3D = D83D and 0xDC00 + 0x200 = DE00.
        if (code < 0x10000) {
            out += static_cast<char16_t>(code);
        } else {
            code -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (code >> 10));
            out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
        }
    }
    return out;
}

void put_utf16(Bytes& out, std::u16string_view text) {
    for (const char16_t unit : text) {
        put16(out, unit);
    }
}

// A name Windows accepts for a file or folder: no control characters, none of <>:"/\|?*,
// and not "." or "..".
bool allowed_name(std::string_view name) {
    // Bytes from 0x80 up pass these checks, so names with non-ASCII characters are accepted.
    if (name == "." || name == "..") {
        return false;
    }
    for (const char c : name) {
        const auto byte = static_cast<std::uint8_t>(c);
        if (byte < 0x20 || std::string_view(R"(<>:"/\|?*)").find(c) != std::string_view::npos) {
            return false;
        }
    }
    return true;
}

// drive is always an upper-case ASCII letter.
struct DrivePath {
    char drive;
    std::vector<std::string> names;  // the folders, then the file
};

std::expected<DrivePath, std::string> split_drive_path(std::string_view text) {
    const auto is_separator = [](char c) { return c == '\\' || c == '/'; };
    const bool has_drive =
        text.size() >= 3 &&
        ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z')) &&
        text[1] == ':' && is_separator(text[2]);
    if (!has_drive) {
        return std::unexpected(fmt::format("path: {} is not an absolute drive path", text));
    }
    // Clearing bit 0x20 upper-cases an ASCII letter: 'c' (0x63) becomes 'C' (0x43).
    DrivePath path{static_cast<char>(text[0] & ~0x20), {}};
    std::size_t start = 3;
    // Using <= lets the last name be taken even though no separator follows it. Empty names from
    // doubled separators are skipped, so "C:\a\\b.exe" yields "a" and "b.exe".
    while (start <= text.size()) {
        std::size_t end = start;
        while (end < text.size() && !is_separator(text[end])) {
            ++end;
        }
        const std::string_view name = text.substr(start, end - start);
        if (!name.empty()) {
            if (!allowed_name(name)) {
                return std::unexpected(fmt::format(
                    "path: {} contains a name that Windows does not allow: {}", text, name));
            }
            path.names.emplace_back(name);
        }
        start = end + 1;
    }
    // A trailing separator means the last name is a folder, so the path is rejected even when it
    // holds names; "C:\" alone has no names at all.
    if (path.names.empty() || is_separator(text.back())) {
        return std::unexpected(fmt::format("path: {} has no file name", text));
    }
    return path;
}

// A file-system item: type, size and times (zero), attributes, the ASCII form of the name
// and the extension block with the full name.
std::expected<Bytes, std::string> file_system_item(std::string_view name, bool is_folder) {
    const std::u16string long_name = utf16(name);
    Bytes item;
    // This placeholder is filled in at the end, once the whole item has been built.
    put16(item, 0);  // item size, set below
    put8(item, is_folder ? FOLDER_ITEM : FILE_ITEM);
    put8(item, 0);
    put32(item, 0);  // file size
    put32(item, 0);  // modification time (FAT date and time)
    put16(item, is_folder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL);
    for (const char16_t unit : long_name) {
        // The short name keeps ASCII units and replaces every other unit with '_'; for example,
        // "Ä.exe" becomes "_.exe".
        put8(item, unit < 0x80 ? static_cast<std::uint8_t>(unit) : '_');
    }
    put8(item, 0);
    // The fixed fields take 14 bytes. A name "a" plus its NUL reaches 16 and needs no pad, while
    // "ab" reaches 17 and gets one.
    if (item.size() % 2 != 0) {
        put8(item, 0);  // the extension block starts on an even offset
    }
    const std::size_t extension_offset = item.size();
    put16(item, 0);  // extension size, set below
    put16(item, NAME_EXTENSION_VERSION);
    put32(item, NAME_EXTENSION_SIGNATURE);
    put32(item, 0);  // creation time
    put32(item, 0);  // last access time
    put16(item, NAME_EXTENSION_VERSION_3_ID);
    put16(item, 0);  // no localised name follows the long name
    put_utf16(item, long_name);
    put16(item, 0);
    // The item ends with the offset of its extension block inside the item.
    put16(item, static_cast<std::uint16_t>(extension_offset));
    // This check comes before both set16 calls, so neither size field can be truncated.
    if (item.size() > MAX_16) {
        return std::unexpected(fmt::format("path: the name {} is too long for a shell link", name));
    }
    set16(item, 0, item.size());
    // The extension size runs from the block's start to the end of the item, which includes the
    // trailing offset field.
    set16(item, extension_offset, item.size() - extension_offset);
    return item;
}

// The count is in UTF-16 units, not bytes, and no terminator follows the string.
std::expected<void, std::string> put_counted_string(Bytes& out, std::string_view text) {
    const std::u16string units = utf16(text);
    if (units.size() > MAX_16) {
        return std::unexpected(fmt::format("path: {} is too long for a shell link", text));
    }
    put16(out, static_cast<std::uint16_t>(units.size()));
    put_utf16(out, units);
    return {};
}

}  // namespace

// Only the target must be a drive path with allowed names; the working directory is checked only
// for its length.
std::expected<std::vector<std::uint8_t>, std::string> shell_link_bytes_for(
    std::string_view target_text, std::string_view working_dir_text) {
    const std::string target = platform::sanitize_utf8(target_text);
    const std::string working_dir = platform::sanitize_utf8(working_dir_text);
    auto path = split_drive_path(target);
    if (!path) {
        return std::unexpected(path.error());
    }

    Bytes id_list;
    // The root item is 20 bytes: a 2-byte size, a type, the sort index and the 16-byte CLSID.
    put16(id_list, 0x14);
    put8(id_list, ROOT_FOLDER_ITEM);
    put8(id_list, MY_COMPUTER_SORT_INDEX);
    id_list.insert(id_list.end(), MY_COMPUTER_CLSID.begin(), MY_COMPUTER_CLSID.end());

    // The drive item is 25 bytes: a 2-byte size, a type and the 22-byte name field. The field
    // holds the letter, ':' and '\' followed by 19 zeros.
    put16(id_list, static_cast<std::uint16_t>(3 + DRIVE_NAME_FIELD));
    put8(id_list, DRIVE_ITEM);
    put8(id_list, static_cast<std::uint8_t>(path->drive));
    put8(id_list, ':');
    put8(id_list, '\\');
    put_zeros(id_list, DRIVE_NAME_FIELD - 3);

    for (std::size_t i = 0; i < path->names.size(); ++i) {
        // Every name except the last becomes a folder item; the last one becomes the file item.
        auto item = file_system_item(path->names[i], i + 1 < path->names.size());
        if (!item) {
            return std::unexpected(item.error());
        }
        id_list.insert(id_list.end(), item->begin(), item->end());
    }
    // A zero size ends the ID list; the list's total size must then fit the 16-bit field written
    // before it.
    put16(id_list, 0);  // terminal item
    if (id_list.size() > MAX_16) {
        return std::unexpected(fmt::format("path: {} is too long for a shell link", target));
    }

    Bytes out;
    // The header fields add up to 0x4C bytes: 4 + 16 + 4 + 4 + 24 + 4 + 4 + 4 + 2 + 10.
    put32(out, HEADER_SIZE);
    out.insert(out.end(), LINK_CLSID.begin(), LINK_CLSID.end());
    put32(out, HAS_LINK_TARGET_ID_LIST | HAS_RELATIVE_PATH | HAS_WORKING_DIR | IS_UNICODE);
    put32(out, FILE_ATTRIBUTE_NORMAL);
    put_zeros(out, 3 * 8);  // creation, access and write times
    put32(out, 0);          // file size: not recorded, the target changes with every update
    put32(out, 0);          // icon index
    put32(out, SW_SHOWNORMAL);
    put16(out, 0);              // no hot key
    put_zeros(out, 2 + 4 + 4);  // reserved

    put16(out, static_cast<std::uint16_t>(id_list.size()));
    out.insert(out.end(), id_list.begin(), id_list.end());

    // These strings follow the ID list in flag order, relative path first and then working
    // directory. The relative path is just the file name after "./", with none of its folders.
    auto relative = put_counted_string(out, "./" + path->names.back());
    if (!relative) {
        return std::unexpected(relative.error());
    }
    auto directory = put_counted_string(out, working_dir);
    if (!directory) {
        return std::unexpected(directory.error());
    }
    // Four zero bytes end the extra-data section, so the link carries no extra blocks.
    put32(out, 0);  // terminal extra-data block
    return out;
}

std::expected<std::string, std::string> wine_drive_path(std::string_view posix_path) {
    if (!posix_path.starts_with('/')) {
        return std::unexpected(
            fmt::format("path: {} is not an absolute path", platform::sanitize_utf8(posix_path)));
    }
    if (posix_path.find('\\') != std::string_view::npos) {
        return std::unexpected(fmt::format("path: {} contains a name that Windows does not allow",
                                           platform::sanitize_utf8(posix_path)));
    }
    std::string text = "Z:";
    for (const char c : posix_path) {
        text += c == '/' ? '\\' : c;
    }
    return text;
}

std::expected<std::vector<std::uint8_t>, std::string> shell_link_bytes(
    const std::filesystem::path& target, const std::filesystem::path& working_dir) {
    // Conversion errors from either path are returned unchanged.
    auto target_text = shell_link_path_text(target);
    if (!target_text) {
        return std::unexpected(target_text.error());
    }
    auto working_dir_text = shell_link_path_text(working_dir);
    if (!working_dir_text) {
        return std::unexpected(working_dir_text.error());
    }
    return shell_link_bytes_for(*target_text, *working_dir_text);
}

std::expected<std::vector<std::uint8_t>, std::string> shell_link_bytes_to_existing(
    const std::filesystem::path& target, const std::filesystem::path& working_dir) {
    // The target is first replaced by what final_path resolves it to. A target it cannot resolve
    // fails with an "io:" message before any bytes are built.
    auto resolved = platform::final_path(target);
    if (!resolved) {
        return std::unexpected(fmt::format("io: Cannot read file information of {}: {}",
                                           platform::path_text(target), resolved.error()));
    }
    return shell_link_bytes(*resolved, working_dir);
}

std::expected<void, std::string> write_shell_link(const std::filesystem::path& link_path,
                                                  std::span<const std::uint8_t> bytes) {
    // The bytes are handed over as a character view and written through the atomic writer. A
    // failure is reported with the "io: Cannot create file" prefix.
    auto written = platform::write_file_atomically(
        link_path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (!written) {
        return std::unexpected(fmt::format("io: Cannot create file {}: {}",
                                           platform::path_text(link_path), written.error()));
    }
    return {};
}

// Builds the bytes from the paths as given, without resolving the target, and then writes them.
std::expected<void, std::string> write_shell_link(const std::filesystem::path& link_path,
                                                  const std::filesystem::path& target,
                                                  const std::filesystem::path& working_dir) {
    auto bytes = shell_link_bytes(target, working_dir);
    if (!bytes) {
        return std::unexpected(bytes.error());
    }
    return write_shell_link(link_path, *bytes);
}

}  // namespace vexa::installer

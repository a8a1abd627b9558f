/*
 * Turns stored entry names into lists of plain folder and file names and makes single names fit
 * Windows. Each helper is a template, so the narrow and wide overloads share one body. split_names
 * cuts a name at either separator, strips a drive, share or device prefix, drops empty and '.'
 * names and handles '..' by ParentRef; when CLEAN_WINDOWS_NAMES is set it passes each name through
 * windows_name. zip_name_utf8 decodes a ZIP name's bytes to UTF-8.
 */
#include "installer/entry_path.h"

#include <cstdint>
#include <type_traits>

#include "installer/entry_name_rules.h"
#include "platform/text.h"

namespace vexa::installer {
namespace {

template <class Char>
bool is_separator(Char c) {
    return c == Char('/') || c == Char('\\');
}

// Only ASCII letters are folded to upper case, so the lengths must be equal and every other
// character must match exactly: "con" equals "CON".
template <class Char>
bool equals_ascii_no_case(std::basic_string_view<Char> text, std::string_view ascii) {
    if (text.size() != ascii.size()) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        Char c = text[i];
        if (c >= Char('a') && c <= Char('z')) {
            c = static_cast<Char>(c - Char('a') + Char('A'));
        }
        char a = ascii[i];
        if (a >= 'a' && a <= 'z') {
            a = static_cast<char>(a - 'a' + 'A');
        }
        if (c != Char(a)) {
            return false;
        }
    }
    return true;
}

// Example: "nul .txt" gives base "nul " and then "nul", a device; "COM0" is not a device because
// of its digit, and "COM10" is not because of its length.
template <class Char>
bool is_device_name(std::basic_string_view<Char> name) {
    // The device is the part before the first dot, blanks before that dot ignored.
    std::basic_string_view<Char> base = name.substr(0, name.find(Char('.')));
    while (!base.empty() && base.back() == Char(' ')) {
        base.remove_suffix(1);
    }
    for (const std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
        if (equals_ascii_no_case(base, device)) {
            return true;
        }
    }
    if (base.size() == 4 && (equals_ascii_no_case(base.substr(0, 3), "COM") ||
                             equals_ascii_no_case(base.substr(0, 3), "LPT"))) {
        // COM1-9 and LPT1-9, and the superscript digits 1, 2 and 3 that Windows also takes.
        const Char digit = base[3];
        // The superscript test applies only when Char is wider than one byte, since a single char
        // unit cannot hold those code points.
        return (digit >= Char('1') && digit <= Char('9')) ||
               (sizeof(Char) > 1 && (static_cast<char32_t>(digit) == U'\u00b9' ||
                                     static_cast<char32_t>(digit) == U'\u00b2' ||
                                     static_cast<char32_t>(digit) == U'\u00b3'));
    }
    return false;
}

// The device check runs last, so it sees the trimmed name: "CON." becomes "CON" and then "_CON",
// "a:b?" becomes "a_b_", and "..." becomes empty. The extra reserved unit is room for that leading
// '_'.
template <class Char>
std::basic_string<Char> windows_name(std::basic_string_view<Char> name) {
    std::basic_string<Char> out;
    out.reserve(name.size() + 1);
    for (const Char c : name) {
        // The unsigned cast keeps UTF-8 bytes of 0x80 and above, which are negative when char is
        // signed, from being taken for control characters.
        const bool refused = static_cast<std::make_unsigned_t<Char>>(c) < 0x20 || c == Char(':') ||
                             c == Char('<') || c == Char('>') || c == Char('"') ||
                             c == Char('|') || c == Char('?') || c == Char('*');
        out += refused ? Char('_') : c;
    }
    while (!out.empty() && (out.back() == Char('.') || out.back() == Char(' '))) {
        out.pop_back();
    }
    if (is_device_name(std::basic_string_view<Char>(out))) {
        out.insert(out.begin(), Char('_'));
    }
    return out;
}

template <class Char>
std::optional<std::vector<std::basic_string<Char>>> split_names(std::basic_string_view<Char> name,
                                                                ParentRef parent) {
    using View = std::basic_string_view<Char>;
    std::vector<View> parts;
    std::size_t start = 0;
    // Running to i == size pushes the last part, so a trailing separator leaves an empty last
    // part: "a/" gives "a" and "".
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || is_separator(name[i])) {
            parts.push_back(name.substr(start, i - start));
            start = i + 1;
        }
    }

    std::size_t skip = 0;
    if (name.size() >= 2 && is_separator(name[0]) && is_separator(name[1])) {
        // parts: "", "", then the prefix's own names.
        skip = 2;
        // Example: "\\?\C:\x" splits into "", "", "?", "C:", "x" and skips four parts;
        // "\\?\UNC\srv\sh\x" skips six; "\\srv\sh\x" skips four.
        const bool device = parts.size() > 2 && parts[2].size() == 1 &&
                            (parts[2][0] == Char('?') || parts[2][0] == Char('.'));
        if (device) {
            const bool unc = parts.size() > 3 && equals_ascii_no_case(parts[3], "UNC");
            skip += unc ? 4 : 2;  // "?\UNC\server\share" or "?\C:"
        } else {
            skip += 2;  // "server\share"
        }
    } else if (name.size() >= 2 && name[1] == Char(':') &&
               ((name[0] >= Char('A') && name[0] <= Char('Z')) ||
                (name[0] >= Char('a') && name[0] <= Char('z')))) {
        // "C:" at the start: drop it, keep what follows in the first name.
        parts.front() = parts.front().substr(2);
    }

    std::vector<std::basic_string<Char>> names;
    for (std::size_t i = skip; i < parts.size(); ++i) {
        const View part = parts[i];
        // Empty parts come from a leading, doubled or trailing separator; neither they nor '.'
        // name anything.
        if (part.empty() || (part.size() == 1 && part[0] == Char('.'))) {
            continue;
        }
        // Under ParentRef::Drop a '..' is only removed, never resolved: "a/../b" yields "a", "b",
        // so no '..' reaches the result.
        if (part.size() == 2 && part[0] == Char('.') && part[1] == Char('.')) {
            if (parent == ParentRef::SkipEntry) {
                return std::nullopt;
            }
            continue;
        }
        if (!CLEAN_WINDOWS_NAMES) {
            names.emplace_back(part);
            continue;
        }
        // A name that cleaning empties is dropped; "..", for example, is handled above, but "..."
        // loses all its trailing dots here.
        if (auto cleaned = windows_name(part); !cleaned.empty()) {
            names.push_back(std::move(cleaned));
        }
    }
    // The list may be empty, as it is for "/", "./" or "C:".
    return names;
}

// IBM code page 437, bytes 0x80 to 0xFF.
constexpr char16_t CP437_HIGH[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

}  // namespace

std::optional<std::vector<std::string>> entry_names(std::string_view name, ParentRef parent) {
    return split_names(name, parent);
}

std::optional<std::vector<std::wstring>> entry_names(std::wstring_view name, ParentRef parent) {
    return split_names(name, parent);
}

std::string windows_file_name(std::string_view name) {
    return windows_name(name);
}

std::wstring windows_file_name(std::wstring_view name) {
    return windows_name(name);
}

std::string zip_name_utf8(std::string_view stored, bool utf8_flag) {
    const std::string_view name = stored.substr(0, stored.find('\0'));
    if (utf8_flag) {
        return platform::sanitize_utf8(name);
    }
    std::string out;
    out.reserve(name.size());
    for (const char c : name) {
        // Each byte is taken unsigned, so a high byte b maps to CP437_HIGH[b - 0x80], an index
        // from 0 to 127, and is appended as UTF-8; bytes below 0x80 are copied as they are.
        const auto byte = static_cast<std::uint8_t>(c);
        if (byte < 0x80) {
            out += c;
            continue;
        }
        platform::append_utf8(out, CP437_HIGH[byte - 0x80]);
    }
    return out;
}

}  // namespace vexa::installer

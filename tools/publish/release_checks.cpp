/*
 * Turns a parsed release, its archives' entry lists and the launcher build's bytes into one-line
 * findings, each opening with its rule's name and built with fmt. destination_key is the common
 * yardstick: overlapping_destinations and missing_client_files both compare keys, and
 * same_or_inside checks whether one key lies inside another. component_text gives every component
 * message the same "id (file)" form. windows_executable_problem reads PE header fields through
 * little_endian and checks the length before each read. The functions keep no state of their own,
 * so callers may run them in any order.
 */
#include "publish/release_checks.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "config/locations.h"
#include "installer/entry_path.h"
#include "version_check/update_server.h"

namespace vexa::publish {
namespace {

// Whether key a is b or lies inside it, name by name.
bool same_or_inside(std::string_view a, std::string_view b) {
    // The '/' test stops a shared prefix from counting: "app/plugins" is inside "app", but "apps"
    // is not.
    return a == b || (a.size() > b.size() && a.starts_with(b) && a[b.size()] == '/');
}

std::string component_text(const ReleaseComponent& component) {
    return fmt::format("component \"{}\" ({})", component.id, component.file);
}

// The suffix goes after the hex machine code in the message; an unlisted code gets an empty
// suffix, so only the number is shown.
std::string machine_name(std::uint16_t machine) {
    switch (machine) {
        case 0x014C:
            return " (x86, 32-bit)";
        case 0xAA64:
            return " (ARM64)";
        case 0x01C4:
            return " (ARM, 32-bit)";
        default:
            return "";
    }
}

// Walks from the last byte down, so the byte at the highest address ends up most significant: the
// bytes 0x80 0x00 0x00 0x00 give 0x80. There is no bounds check, so the caller must make sure at +
// count fits in bytes.
std::uint32_t little_endian(std::string_view bytes, std::size_t at, std::size_t count) {
    std::uint32_t value = 0;
    for (std::size_t i = count; i > 0; --i) {
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i - 1]);
    }
    return value;
}

}  // namespace

std::string destination_key(std::string_view destination) {
    std::vector<std::string> names;
    // The <= lets the text after the last separator be read too. When no separator is left, npos
    // is clamped to the size, and start becomes size + 1, which ends the loop. "a/" yields "a" and
    // then "", and the empty name is dropped.
    for (std::size_t start = 0; start <= destination.size();) {
        const std::size_t end =
            std::min(destination.find_first_of("/\\", start), destination.size());
        const std::string_view name = destination.substr(start, end - start);
        start = end + 1;
        if (name.empty() || name == ".") {
            continue;
        }
        // A ".." with nothing before it is dropped, so "../x" and "x" give the same key.
        if (name == "..") {
            if (!names.empty()) {
                names.pop_back();
            }
            continue;
        }
        // A name that cleans down to nothing is skipped below, just like an empty one.
        std::string cleaned = installer::windows_file_name(name);
        // Only ASCII letters are folded; other bytes keep their case, so such names still compare
        // case-sensitively.
        std::ranges::transform(cleaned, cleaned.begin(), [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        });
        if (!cleaned.empty()) {
            names.push_back(std::move(cleaned));
        }
    }
    std::string key;
    for (const std::string& name : names) {
        key += key.empty() ? "" : "/";
        key += name;
    }
    return key;
}

// Every pair is compared once, i before j, and the first overlap found is returned.
std::optional<std::string> overlapping_destinations(const Release& release) {
    const auto& components = release.components;
    for (std::size_t i = 0; i < components.size(); ++i) {
        const std::string first = destination_key(components[i].destination);
        for (std::size_t j = i + 1; j < components.size(); ++j) {
            const std::string second = destination_key(components[j].destination);
            // outer is the component whose destination holds the other one, and inner is the one
            // placed there. The message names inner first.
            const auto pair = [&](const ReleaseComponent& outer, const ReleaseComponent& inner,
                                  std::string_view relation) {
                return fmt::format(
                    "Overlapping destinations: {} goes to \"{}\", {} of {} (\"{}\"); "
                    "installing one would remove the other",
                    component_text(inner), inner.destination, relation, component_text(outer),
                    outer.destination);
            };
            // Equality is tested first so that identical keys read "the same place" rather than
            // "inside". The later two checks swap the roles depending on which one contains the
            // other.
            if (first == second) {
                return pair(components[i], components[j], "the same place as that");
            }
            if (same_or_inside(second, first)) {
                return pair(components[i], components[j], "inside the destination");
            }
            if (same_or_inside(first, second)) {
                return pair(components[j], components[i], "inside the destination");
            }
        }
    }
    return std::nullopt;
}

std::vector<std::string> release_warnings(const Release& release) {
    std::vector<std::string> warnings;
    if (release.platform != version_check::PLATFORM_KEY) {
        warnings.push_back(fmt::format(
            "Other platform: the release is for platform \"{}\", the launcher reads only \"{}\"",
            release.platform, version_check::PLATFORM_KEY));
    }
    if (release.components.empty()) {
        warnings.push_back("No components: the release has none, so a launcher installs nothing");
    }
    return warnings;
}

std::optional<std::string> empty_file_warning(const ReleaseComponent& component,
                                              std::uint64_t size) {
    if (size != 0) {
        return std::nullopt;
    }
    return fmt::format("Empty file: {} is 0 bytes", component_text(component));
}

std::string unreadable_archive(const ReleaseComponent& component, std::string_view reason) {
    return fmt::format("Unreadable archive: {}: the launcher's installer cannot read it: {}",
                       component_text(component), reason);
}

std::vector<std::string> missing_client_files(
    const Release& release, const std::vector<std::vector<std::string>>& entries) {
    // Every file the release puts in the data folder, by key.
    std::set<std::string> installed;
    // A "file" component installs exactly its destination key. An archive adds its destination
    // joined with each file entry, and entries ending in '/' (folders) are left out. An archive
    // with no entries list, because i is past entries.size(), adds nothing.
    for (std::size_t i = 0; i < release.components.size(); ++i) {
        const ReleaseComponent& component = release.components[i];
        const std::string destination = destination_key(component.destination);
        if (component.type != "archive") {
            installed.insert(destination);
            continue;
        }
        if (i >= entries.size()) {
            continue;
        }
        for (const std::string& entry : entries[i]) {
            if (!entry.ends_with('/')) {
                // The joined path is re-keyed, so the case, "." and ".." inside an entry are
                // normalized like any destination.
                installed.insert(destination_key(destination + "/" + entry));
            }
        }
    }

    std::vector<std::string> warnings;
    // Kept in a local so the string_view in needed stays valid through the loop.
    const std::string client = config::client_exe_path();
    const struct {
        std::string_view path;
        std::string_view use;
    } needed[] = {
        {client, "the launcher starts the client from it"},
        {config::JAVA_EXE_PATH, "the client is started with it"},
    };
    for (const auto& [path, use] : needed) {
        const std::string key = destination_key(path);
        if (installed.contains(key)) {
            continue;
        }
        // The component whose folder should hold it, if any.
        const ReleaseComponent* holder = nullptr;
        for (const ReleaseComponent& component : release.components) {
            const std::string destination = destination_key(component.destination);
            // Picks the archive with the longest containing key, so with archives at "java" and
            // "java/bin", "java/bin/java.exe" is blamed on "java/bin".
            if (component.type == "archive" && same_or_inside(key, destination) &&
                (holder == nullptr ||
                 destination.size() > destination_key(holder->destination).size())) {
                holder = &component;
            }
        }
        if (holder != nullptr) {
            const std::string holder_key = destination_key(holder->destination);
            warnings.push_back(fmt::format(
                "Missing client file: {} unpacks into \"{}\" but holds no \"{}\", so {} is "
                "missing after the install ({})",
                component_text(*holder), holder->destination,
                path.substr(std::min(path.size(), holder_key.size() + 1)), path, use));
        } else {
            warnings.push_back(
                fmt::format("Missing client file: no component installs {} ({})", path, use));
        }
    }
    return warnings;
}

std::optional<std::string> windows_executable_problem(std::string_view bytes) {
    if (bytes.size() < 2 || bytes.substr(0, 2) != "MZ") {
        return std::string("it does not start with \"MZ\" (no DOS header)");
    }
    constexpr std::size_t LFANEW_AT = 0x3C;
    if (bytes.size() < LFANEW_AT + 4) {
        return std::string("it ends before the PE header's offset (e_lfanew at 0x3C)");
    }
    const std::uint32_t pe = little_endian(bytes, LFANEW_AT, 4);
    // Testing pe > size first keeps size - pe from wrapping around below zero. Then there must be
    // 4 bytes left for the signature.
    if (pe > bytes.size() || bytes.size() - pe < 4 ||
        bytes.substr(pe, 4) != std::string_view("PE\0\0", 4)) {
        return fmt::format(
            "there is no \"PE\\0\\0\" signature at 0x{:X}, where e_lfanew (at "
            "0x3C) points",
            pe);
    }
    // Signature, file header (machine first, 20 bytes), then the optional header's magic.
    constexpr std::size_t MACHINE_AT = 4;
    // Offsets count from pe: the machine field follows the 4-byte signature, and the magic comes
    // after the 20-byte file header, at 24.
    constexpr std::size_t MAGIC_AT = 4 + 20;
    // This needs 26 bytes from pe, so both 2-byte reads below stay in bounds.
    if (bytes.size() - pe < MAGIC_AT + 2) {
        return std::string("it ends inside its PE headers");
    }
    const auto machine = static_cast<std::uint16_t>(little_endian(bytes, pe + MACHINE_AT, 2));
    if (machine != 0x8664) {
        return fmt::format("it is built for machine 0x{:04X}{}, not 0x8664 (AMD64, x64)", machine,
                           machine_name(machine));
    }
    const auto magic = static_cast<std::uint16_t>(little_endian(bytes, pe + MAGIC_AT, 2));
    if (magic != 0x20B) {
        return fmt::format("its optional header's magic is 0x{:03X}{}, not 0x20B (PE32+, 64-bit)",
                           magic, magic == 0x10B ? " (PE32, 32-bit)" : "");
    }
    return std::nullopt;
}

std::string not_a_windows_executable(std::string_view shown, std::string_view problem) {
    return fmt::format("Launcher build not a 64-bit Windows executable: {}: {}", shown, problem);
}

// One warning gives "1 warning", three give "3 warnings".
std::string strict_refusal(std::size_t warnings) {
    return fmt::format("Refused: {} warning{} (--strict makes warnings failures)", warnings,
                       warnings == 1 ? "" : "s");
}

}  // namespace vexa::publish

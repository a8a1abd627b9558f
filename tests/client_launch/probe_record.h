/*
 * Reads the record that the probe program leaves in its folder and returns it as a ProbeRecord.
 * release_probe_and_read first creates the file go, which the probe waits for before it writes. It
 * then polls for the file record and splits it at NUL bytes into fields, sorted by their prefixes.
 * The probe writes aside and then renames, so a record that exists is read whole.
 */
#pragma once

// Reading what the probe program (probe.cpp) recorded about its start.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vexa::test {

struct ProbeRecord {
    // Stays false unless the probe found go within its own wait.
    bool go_seen = false;
    std::optional<bool> session_leader;       // POSIX only
    std::optional<std::string> command_line;  // Windows only
    std::vector<std::string> arguments;
    std::vector<std::string> environment;  // "NAME=VALUE", in the probe's order

    // Every value of the variables with exactly this name.
    std::vector<std::string> values_of(const std::string& name) const {
        // Matching on the name plus '=' keeps names that share a prefix apart: for A, the entry
        // A=1 gives 1 but AB=1 gives nothing. Matching is case-sensitive, and every match is
        // returned, so callers can check there is exactly one.
        std::vector<std::string> values;
        for (const std::string& entry : environment) {
            if (entry.starts_with(name + "=")) {
                values.push_back(entry.substr(name.size() + 1));
            }
        }
        return values;
    }
};

// Lets the probe in folder go on, then waits (at most 40 s) for its record.
inline std::optional<ProbeRecord> release_probe_and_read(const std::filesystem::path& folder) {
    // The temporary stream is closed at the end of this statement, before polling starts.
    std::ofstream(folder / "go").put('1');
    const std::filesystem::path file = folder / "record";
    // 2000 tries, 20 ms apart, make the 40 s bound; after that the result is empty.
    for (int i = 0; i < 2000; ++i) {
        std::error_code ec;
        if (std::filesystem::exists(file, ec)) {
            std::ifstream in(file, std::ios::binary);
            const std::string text((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
            ProbeRecord record;
            std::size_t start = 0;
            while (start < text.size()) {
                // A last field with no NUL runs to the end of the text. Every field the probe
                // writes ends in NUL, so the loop normally stops with start equal to the size.
                std::size_t end = text.find('\0', start);
                if (end == std::string::npos) {
                    end = text.size();
                }
                const std::string field = text.substr(start, end - start);
                start = end + 1;
                const auto take = [&](const std::string& key) -> std::optional<std::string> {
                    if (field.starts_with(key)) {
                        return field.substr(key.size());
                    }
                    return std::nullopt;
                };
                // A field whose prefix matches none of these, or an empty field, is skipped.
                if (auto v = take("go_seen=")) {
                    record.go_seen = *v == "1";
                } else if (auto v = take("session_leader=")) {
                    record.session_leader = *v == "1";
                } else if (auto v = take("command_line=")) {
                    record.command_line = *v;
                } else if (auto v = take("arg=")) {
                    record.arguments.push_back(*v);
                } else if (auto v = take("env=")) {
                    record.environment.push_back(*v);
                }
            }
            return record;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

}  // namespace vexa::test

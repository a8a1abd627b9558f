// The launcher's JSON documents: the strict reader itself, the state file (read, and
// written back: what was read must read back equal), version.json with the platform
// choice and the update plan, and launcher-version.json.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "base/strict_json.h"
#include "config/state.h"
#include "scratch.h"
#include "version_check/component_manifest.h"
#include "version_check/launcher_manifest.h"

namespace {

using namespace vexa;

// Aborting makes the fuzzer record the input as a crash, with the message on standard error.
void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "check failed: %s\n", what);
        std::abort();
    }
}

// Every member of every object and every element of every array, read through
// JsonReader as the records are.
void walk(base::JsonReader& reader, const base::JsonReader::Node& node, int depth) {
    // The depth cap bounds the recursion on deeply nested input; a node without a value is
    // skipped.
    if (depth > 70 || node.value == nullptr) {
        return;
    }
    if (node.value->is_object()) {
        // Each member is also read as optional text and as optional boolean, so both accessors
        // meet values of every JSON type.
        for (const auto& [key, child] : reader.members(node)) {
            (void)reader.optional_text(node, key);
            (void)reader.optional_boolean(node, key);
            walk(reader, child, depth + 1);
        }
    } else if (node.value->is_array()) {
        for (const auto& child : reader.elements(node)) {
            walk(reader, child, depth + 1);
        }
    } else if (node.value->is_number()) {
        // The number is read through a separate reader.
        base::JsonReader numbers;
        (void)numbers.unsigned_integer(node);
    }
}

// load_state yields a state for any bytes; serializing it must succeed, and reading the written
// text back must give an equal state.
void state_round_trip(std::string_view text) {
    const auto file = fuzz::scratch_dir() / "state.json";
    fuzz::write_bytes(file, text);
    const config::LocalState state = config::load_state(file);
    const auto written = config::serialize_state(state);
    check(written.has_value(), "a state that was read can be written");
    fuzz::write_bytes(file, *written);
    check(config::load_state(file) == state, "a written state reads back equal");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (const auto document = base::parse_strict_json(text)) {
        base::JsonReader reader;
        walk(reader, base::JsonReader::root(*document), 0);
    }

    if (const auto manifest = version_check::parse_version_manifest(text)) {
        const auto components = version_check::select_platform(*manifest);
        config::LocalState state;
        // The first component is recorded as installed at version "1" with its own checksum, so
        // plan_updates sees a state that holds an entry.
        if (!components.empty()) {
            state.components[components.front().id] = {"1", components.front().sha256};
        }
        const auto updates = version_check::plan_updates(
            components, state,
            "https://updates.example/software/updates/zelvorant/vexa-client-electron");
        (void)version_check::total_size(updates);
        for (const auto& update : updates) {
            (void)version_check::display_name(update.id);
        }
    }

    if (const auto launcher = version_check::parse_launcher_manifest(text)) {
        (void)version_check::check_launcher_update(*launcher,
                                                   fuzz::scratch_dir() / "no-such-launcher");
    }

    // Runs on every input, JSON or not.
    state_round_trip(text);
    return 0;
}

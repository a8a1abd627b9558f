#pragma once

// What a download_file call returned, reported and left on disk, checked the same way
// for every backend's table of server behaviours.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace vexa::test {

enum class FileAfter {
    Body,          // the whole body
    Empty,         // a file of zero bytes
    Absent,        // no file
    Old,           // the file that was there before, untouched
    Prefix,        // exactly the first prefix_size bytes of the body
    SomeOfPrefix,  // a non-empty start of the body, at most prefix_size bytes
    Directory,     // the folder that stood in the way
};
enum class ProgressSeen { None, DeclaredTotal, ZeroTotal };

struct ExpectedOutcome {
    std::string error;  // empty: success; otherwise the text, or its prefix
    bool exact_error = true;
    FileAfter file = FileAfter::Body;
    ProgressSeen progress = ProgressSeen::None;
};

// What the server sends for a whole body, and what stood at the destination before.
struct ServedBody {
    const std::string& body;
    const std::string& old_content;
    std::size_t prefix_size;  // what a cut or stalled body sends before it stops
};

using ProgressCalls = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

inline void expect_download_outcome(const std::expected<void, std::string>& result,
                                    const ProgressCalls& calls,
                                    const std::filesystem::path& destination,
                                    const ExpectedOutcome& expected, const ServedBody& served) {
    namespace fs = std::filesystem;
    if (expected.error.empty()) {
        EXPECT_TRUE(result) << result.error();
    } else if (result) {
        ADD_FAILURE() << "succeeded, expected " << expected.error;
    } else if (expected.exact_error) {
        EXPECT_EQ(result.error(), expected.error);
    } else {
        EXPECT_TRUE(result.error().starts_with(expected.error)) << result.error();
        EXPECT_GT(result.error().size(), expected.error.size()) << "no cause given";
    }

    switch (expected.file) {
        case FileAfter::Body:
            EXPECT_TRUE(read_file(destination) == served.body) << "file differs from the body";
            break;
        case FileAfter::Empty:
            EXPECT_TRUE(fs::exists(destination));
            EXPECT_EQ(fs::file_size(destination), 0U);
            break;
        case FileAfter::Absent:
            EXPECT_FALSE(fs::exists(destination));
            break;
        case FileAfter::Old:
            EXPECT_EQ(read_file(destination), served.old_content);
            break;
        case FileAfter::Prefix:
            EXPECT_TRUE(read_file(destination) == served.body.substr(0, served.prefix_size))
                << "file holds " << fs::file_size(destination) << " bytes";
            break;
        case FileAfter::SomeOfPrefix: {
            const std::string part = read_file(destination);
            EXPECT_FALSE(part.empty());
            EXPECT_LE(part.size(), served.prefix_size);
            EXPECT_TRUE(served.body.starts_with(part)) << "file is not the start of the body";
            break;
        }
        case FileAfter::Directory:
            EXPECT_TRUE(fs::is_directory(destination));
            break;
    }

    if (expected.progress == ProgressSeen::None) {
        EXPECT_TRUE(calls.empty()) << calls.size() << " progress calls";
        return;
    }
    ASSERT_FALSE(calls.empty());
    const std::uint64_t total =
        expected.progress == ProgressSeen::ZeroTotal ? 0 : served.body.size();
    std::uint64_t previous = 0;
    for (const auto& [received, reported_total] : calls) {
        EXPECT_EQ(reported_total, total);
        EXPECT_GT(received, previous);
        previous = received;
    }
    const std::uint64_t written = expected.file == FileAfter::SomeOfPrefix
                                      ? fs::file_size(destination)
                                  : expected.file == FileAfter::Prefix ? served.prefix_size
                                                                       : served.body.size();
    EXPECT_EQ(calls.back().first, written);
}

}  // namespace vexa::test

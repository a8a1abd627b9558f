#include "installer/archive_installer.h"

#include <algorithm>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "config/locations.h"
#include "installer/entry_path.h"
#include "installer/targz_installer.h"
#include "installer/zip_installer.h"
#include "platform/file_copy.h"
#include "platform/file_tree.h"
#include "platform/os_error.h"
#include "platform/text.h"

namespace vexa::installer {
namespace {

namespace fs = std::filesystem;

// Refuses a target outside the data folder (an empty, absolute or climbing destination)
// before anything on disk is touched.
std::expected<void, std::string> check_inside_data_dir(const fs::path& target) {
    const auto data_dir = config::data_dir();
    if (!data_dir) {
        return std::unexpected(data_dir.error().message);
    }
    if (!config::lies_inside(target, *data_dir)) {
        return std::unexpected(fmt::format("Install target {} lies outside the data folder {}",
                                           platform::path_text(target),
                                           platform::path_text(*data_dir)));
    }
    return {};
}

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

}  // namespace

std::expected<void, std::string> install_archive(const fs::path& archive, const fs::path& target) {
    if (auto inside = check_inside_data_dir(target); !inside) {
        return inside;
    }
    if (auto removed = platform::remove_tree(target); !removed) {
        return std::unexpected(
            fmt::format("Cannot remove {}: {}", platform::path_text(target), removed.error()));
    }
    std::error_code ec;
    fs::create_directories(target, ec);
    if (ec) {
        return std::unexpected(fmt::format("Cannot create {}: {}", platform::path_text(target),
                                           platform::error_code_text(ec)));
    }

    // A path that is not valid Unicode counts as the empty text: no format.
    const std::string name = platform::path_unicode_text(archive);
    const bool zip = ends_with_ignoring_ascii_case(name, ".zip");
    if (!zip && !ends_with_ignoring_ascii_case(name, ".tar.gz") &&
        !ends_with_ignoring_ascii_case(name, ".tgz")) {
        return std::unexpected(
            fmt::format("Unknown archive format: {}", platform::path_text(archive)));
    }
    auto file = platform::FileReader::open(archive);
    if (!file) {
        return std::unexpected(
            fmt::format("Cannot open {}: {}", platform::path_text(archive), file.error()));
    }
    return zip ? unpack_zip(std::move(*file), target) : unpack_targz(std::move(*file), target);
}

std::expected<void, std::string> install_file(const fs::path& source, const fs::path& target) {
    if (auto inside = check_inside_data_dir(target); !inside) {
        return inside;
    }
    std::error_code ec;
    if (target.has_parent_path()) {
        fs::create_directories(target.parent_path(), ec);
        if (ec) {
            return std::unexpected(fmt::format("Cannot create dir {}: {}",
                                               platform::path_text(target.parent_path()),
                                               platform::error_code_text(ec)));
        }
    }
    if (auto copied = platform::copy_file_replacing(source, target); !copied) {
        return std::unexpected(fmt::format("Cannot copy {} to {}: {}", platform::path_text(source),
                                           platform::path_text(target), copied.error()));
    }
    return {};
}

}  // namespace vexa::installer

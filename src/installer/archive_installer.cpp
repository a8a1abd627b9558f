#include "installer/archive_installer.h"

#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "config/locations.h"
#include "installer/entry_path.h"
#include "installer/lower_case.h"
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

    const std::string name = lower_case_utf8(platform::path_unicode_text(archive));
    const bool zip = name.ends_with(".zip");
    if (!zip && !name.ends_with(".tar.gz") && !name.ends_with(".tgz")) {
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

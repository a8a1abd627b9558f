#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <spdlog/spdlog.h>

namespace vexa::base {

// Log targets: one spdlog logger each.
inline constexpr std::string_view TARGET_LAUNCHER = "vexa_launcher";
inline constexpr std::string_view TARGET_INSTALLER = "vexa_launcher::installer";
inline constexpr std::string_view TARGET_VERSION_CHECK = "vexa_launcher::version_check";

// The filter from SPDLOG_LEVEL: a comma-separated list of directives, each a level
// ("warn") or "target=level". A target directive also covers the targets below it
// ("vexa_launcher=debug" covers "vexa_launcher::installer"); the longest match wins.
struct LogFilter {
    spdlog::level::level_enum default_level = spdlog::level::info;
    std::vector<std::pair<std::string, spdlog::level::level_enum>> targets;

    spdlog::level::level_enum level_for(std::string_view target) const;
};

std::expected<LogFilter, std::string> parse_log_filter(std::string_view text);

struct LogSettings {
    LogFilter filter;
    bool colour = true;
    std::optional<std::string> complaint;  // one line for standard error
};

// Reads SPDLOG_LEVEL and NO_COLOR. A value that is not valid UTF-8 counts as unset;
// one that cannot be parsed yields a complaint and the info filter.
LogSettings log_settings_from_environment();

// The line layout "2026-12-17T01:02:03.123456Z  INFO vexa_launcher: message".
std::unique_ptr<spdlog::formatter> make_log_formatter();

// A small rotating copy of the log: a windowed program started from a shortcut has no
// standard output, so this is where a support person reads why an update failed.
// When the file reaches max_size bytes it becomes generation 1 ("launcher.1.log"),
// the older ones move up, and the oldest beyond `generations` is dropped.
struct LogFile {
    std::filesystem::path path;
    std::size_t max_size = 256 * 1024;
    std::size_t generations = 2;
};

// Installs the process-wide loggers writing to standard output and, when given, to the
// log file (its folder is created). The complaint about the filter (if any), and one
// about a log file that cannot be opened, go to standard error first; a missing log
// file never stops the launcher.
void init_logging(const std::optional<LogFile>& file = std::nullopt);

// The logger of a target; created with the installed settings on first use.
std::shared_ptr<spdlog::logger> logger(std::string_view target = TARGET_LAUNCHER);

}  // namespace vexa::base

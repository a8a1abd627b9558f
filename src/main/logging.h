#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <spdlog/spdlog.h>

namespace vexa::main {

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

// Installs the process-wide loggers writing to standard output, printing the
// complaint (if any) to standard error first.
void init_logging();

// The logger of a target; created with the installed settings on first use.
std::shared_ptr<spdlog::logger> logger(std::string_view target = TARGET_LAUNCHER);

}  // namespace vexa::main

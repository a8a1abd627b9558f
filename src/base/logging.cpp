/*
 * Turns SPDLOG_LEVEL and NO_COLOR into log settings, and builds loggers that share one sink: the
 * console, plus a rotating file when one is given, all with the same UTC line layout. init_logging
 * replaces every registered spdlog logger with one per known target, each at the level the filter
 * gives it. logger returns a registered logger, or makes one for any other target on the installed
 * sink. installed_settings and installed_sink are shared by both functions and guarded by
 * settings_mutex. A logger used before init_logging gets a console-only sink with the info
 * default, and a later init_logging drops such loggers from the registry.
 */
#include "base/logging.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include "platform/text.h"

namespace vexa::base {
namespace {

// Case-insensitive: "WARN" and "Warn" both give warn; only the six names listed are accepted, so
// "warning" or "critical" fail.
std::optional<spdlog::level::level_enum> parse_level(std::string_view text) {
    static constexpr std::pair<std::string_view, spdlog::level::level_enum> LEVELS[] = {
        {"trace", spdlog::level::trace}, {"debug", spdlog::level::debug},
        {"info", spdlog::level::info},   {"warn", spdlog::level::warn},
        {"error", spdlog::level::err},   {"off", spdlog::level::off},
    };
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& [name, level] : LEVELS) {
        if (lower == name) {
            return level;
        }
    }
    return std::nullopt;
}

std::string_view trim(std::string_view text) {
    // Only blanks and tabs are removed, so " debug " becomes "debug".
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

bool valid_target(std::string_view target) {
    if (target.empty()) {
        return false;
    }
    // A target is made of letters, digits, '_', ':', '-' and '.'; an empty one, as in "=debug", is
    // refused.
    return std::all_of(target.begin(), target.end(), [](unsigned char c) {
        return std::isalnum(c) != 0 || c == '_' || c == ':' || c == '-' || c == '.';
    });
}

// The text with every control character written as an escape (\n, \r, \t, \xHH for the
// other C0 ones and DEL, \u00HH for the C1 ones), and a backslash as \\, so that a
// value shown in a complaint stays on one line and cannot drive the terminal.
std::string escape_controls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            // For example, byte 0x1b becomes the four characters "\x1b".
            out += fmt::format("\\x{:02x}", c);
        } else if (c == 0xc2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            // U+0080 to U+009F in UTF-8 (the value is known to be valid UTF-8).
            out += fmt::format("\\u00{:02x}", static_cast<unsigned char>(text[++i]));
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Upper-case level name, right-aligned to five characters: " INFO", " WARN", "ERROR".
class LevelFlag final : public spdlog::custom_flag_formatter {
  public:
    void format(const spdlog::details::log_msg& msg, const std::tm&,
                spdlog::memory_buf_t& dest) override {
        std::string_view name;
        // critical is also printed as "ERROR", and any other level, off included, as "  OFF", so
        // every name is five characters wide.
        switch (msg.level) {
            case spdlog::level::trace:
                name = "TRACE";
                break;
            case spdlog::level::debug:
                name = "DEBUG";
                break;
            case spdlog::level::info:
                name = " INFO";
                break;
            case spdlog::level::warn:
                name = " WARN";
                break;
            case spdlog::level::err:
                name = "ERROR";
                break;
            case spdlog::level::critical:
                name = "ERROR";
                break;
            default:
                name = "  OFF";
                break;
        }
        dest.append(name.data(), name.data() + name.size());
    }
    // spdlog copies custom flags through clone; this flag holds no state, so a new one suffices.
    std::unique_ptr<custom_flag_formatter> clone() const override {
        return std::make_unique<LevelFlag>();
    }
};

std::mutex settings_mutex;
// Default-constructed, so until init_logging the filter gives info for every target.
LogSettings installed_settings;
spdlog::sink_ptr installed_sink;

}  // namespace

spdlog::level::level_enum LogFilter::level_for(std::string_view target) const {
    std::size_t best_length = 0;
    std::optional<spdlog::level::level_enum> best;
    for (const auto& [name, level] : targets) {
        // A name covers itself and any target that continues it with "::" and something after:
        // "vexa_launcher" covers "vexa_launcher::installer" but not "vexa_launcherx" or
        // "vexa_launcher::".
        const bool covers =
            target == name || (target.size() > name.size() + 2 && target.starts_with(name) &&
                               target.substr(name.size(), 2) == "::");
        // ">=" lets a later directive of the same length win, so
        // "vexa_launcher=debug,vexa_launcher=warn" gives warn; with no covering directive,
        // default_level applies.
        if (covers && (!best || name.size() >= best_length)) {
            best_length = name.size();
            best = level;
        }
    }
    return best.value_or(default_level);
}

std::expected<LogFilter, std::string> parse_log_filter(std::string_view text) {
    LogFilter filter;
    std::size_t start = 0;
    // "<=" visits the empty piece after a trailing comma; once no comma is left, start moves past
    // the end and the loop stops. Empty text therefore gives the default filter at info.
    while (start <= text.size()) {
        const std::size_t comma = text.find(',', start);
        const std::string_view directive =
            trim(text.substr(start, comma == std::string_view::npos ? text.npos : comma - start));
        start = comma == std::string_view::npos ? text.size() + 1 : comma + 1;
        // Empty pieces, as in "warn,,debug", are skipped.
        if (directive.empty()) {
            continue;
        }
        const std::size_t equals = directive.find('=');
        if (equals == std::string_view::npos) {
            const auto level = parse_level(directive);
            if (!level) {
                return std::unexpected("invalid directive '" + std::string(directive) + "'");
            }
            // A later bare level overwrites an earlier one.
            filter.default_level = *level;
            continue;
        }
        const std::string_view target = trim(directive.substr(0, equals));
        const auto level = parse_level(trim(directive.substr(equals + 1)));
        // One bad directive rejects the whole text, not just that piece.
        if (!valid_target(target) || !level) {
            return std::unexpected("invalid directive '" + std::string(directive) + "'");
        }
        filter.targets.emplace_back(std::string(target), *level);
    }
    return filter;
}

LogSettings log_settings_from_environment() {
    LogSettings settings;
    const char* no_color = std::getenv("NO_COLOR");
    // NO_COLOR set to an empty value counts as unset, and colour stays on.
    settings.colour = no_color == nullptr || no_color[0] == '\0';
    const char* value = std::getenv("SPDLOG_LEVEL");
    if (value == nullptr || !platform::is_valid_utf8(value)) {
        return settings;
    }
    auto filter = parse_log_filter(value);
    if (filter) {
        settings.filter = std::move(*filter);
    } else {
        // The whole line is escaped, value and error text alike, since either may carry control
        // characters from the environment; the filter stays at its default info.
        settings.complaint =
            escape_controls("Ignoring SPDLOG_LEVEL=\"" + std::string(value) +
                            "\": " + filter.error() + "; falling back to level info");
    }
    return settings;
}

std::unique_ptr<spdlog::formatter> make_log_formatter() {
    auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
    formatter->add_flag<LevelFlag>('*');
    // "%^" and "%$" limit the colour to the level name, '*' is LevelFlag above, and "%f" gives the
    // microseconds.
    formatter->set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%*%$ %n: %v");
    return formatter;
}

void init_logging(const std::optional<LogFile>& file) {
    LogSettings settings = log_settings_from_environment();
    // Printed before any sink exists, since the complaint concerns how the sinks are set up.
    if (settings.complaint) {
        std::fprintf(stderr, "%s\n", settings.complaint->c_str());
        std::fflush(stderr);
    }
    auto console = std::make_shared<spdlog::sinks::stdout_color_sink_mt>(
        settings.colour ? spdlog::color_mode::always : spdlog::color_mode::never);
    auto sink = std::make_shared<spdlog::sinks::dist_sink_mt>();
    sink->add_sink(console);
    if (file) {
        try {
            // The file never carries colour codes: the formatter's colour marks only
            // take effect in the console sink.
            sink->add_sink(std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
                spdlog::filename_t(file->path.native()), file->max_size, file->generations));
        } catch (const std::exception& e) {
            // A file that cannot be opened leaves the console as the dist sink's only sink, and
            // the launcher goes on.
            std::fprintf(stderr, "Cannot open log file %s: %s\n",
                         platform::path_text(file->path).c_str(), e.what());
            std::fflush(stderr);
        }
    }
    // The dist sink passes the formatter on to each sink it holds.
    sink->set_formatter(make_log_formatter());
    std::lock_guard lock(settings_mutex);
    installed_settings = std::move(settings);
    installed_sink = sink;
    // Removes every registered logger, including those made by logger before this call; anyone
    // still holding one of those shared pointers keeps writing to the old sink.
    spdlog::drop_all();
    for (const auto target : {TARGET_LAUNCHER, TARGET_INSTALLER, TARGET_VERSION_CHECK}) {
        auto created = std::make_shared<spdlog::logger>(std::string(target), installed_sink);
        created->set_level(installed_settings.filter.level_for(target));
        // Every message is flushed as it is written, so the file holds everything logged before a
        // crash.
        created->flush_on(spdlog::level::trace);
        spdlog::register_logger(created);
    }
}

std::shared_ptr<spdlog::logger> logger(std::string_view target) {
    std::lock_guard lock(settings_mutex);
    // spdlog::get gives null for an unregistered name; since init_logging holds the same lock, no
    // logger is made between its drop_all and the new registrations.
    if (auto existing = spdlog::get(std::string(target))) {
        return existing;
    }
    // Before init_logging (unit tests): a logger on standard output with the defaults.
    if (!installed_sink) {
        installed_sink =
            std::make_shared<spdlog::sinks::stdout_color_sink_mt>(spdlog::color_mode::never);
        installed_sink->set_formatter(make_log_formatter());
    }
    auto created = std::make_shared<spdlog::logger>(std::string(target), installed_sink);
    // A target that init_logging did not create, such as a deeper "vexa_launcher::x", gets its
    // level from the installed filter here.
    created->set_level(installed_settings.filter.level_for(target));
    created->flush_on(spdlog::level::trace);
    spdlog::register_logger(created);
    return created;
}

}  // namespace vexa::base

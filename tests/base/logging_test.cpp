/*
 * Tests the launcher's logging: the line format, how SPDLOG_LEVEL filter strings give a level per
 * target, the environment settings with their complaint text and colour switch, the rotating log
 * file, and, on POSIX, the installed loggers writing to standard output. Tests that touch the
 * environment derive from Environment, whose TearDown unsets both variables so no value leaks into
 * the next test. Tests that call init_logging release the global loggers with spdlog::drop_all.
 */
#include "base/logging.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include "support/env.h"
#include "support/temp_folder.h"

namespace vexa::base {
namespace {

std::string format_one(spdlog::level::level_enum level, std::string_view target,
                       std::string_view message) {
    std::ostringstream out;
    // A single-threaded sink writing into a string stream checks the project's formatter on one
    // line without touching the global loggers.
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_st>(out);
    sink->set_formatter(make_log_formatter());
    spdlog::logger log(std::string(target), sink);
    // Trace lets every level through, so the output depends only on the formatter.
    log.set_level(spdlog::level::trace);
    log.log(level, "{}", message);
    return out.str();
}

TEST(LogLine, HasUtcTimeLevelTargetAndMessage) {
    const std::string line = format_one(spdlog::level::info, "vexa_launcher", "hello");
    // The level is padded to five characters, hence two spaces before INFO and WARN and one before
    // ERROR. The time is UTC, with six fractional digits and a trailing Z.
    EXPECT_TRUE(std::regex_match(
        line,
        std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  INFO vexa_launcher: hello\r?\n)")))
        << line;
    EXPECT_NE(format_one(spdlog::level::warn, "vexa_launcher::installer", "w")
                  .find("Z  WARN vexa_launcher::installer: w"),
              std::string::npos);
    EXPECT_NE(format_one(spdlog::level::err, "vexa_launcher", "e").find("Z ERROR vexa_launcher: e"),
              std::string::npos);
}

// Expected levels for the three targets once text is parsed; for an invalid text the levels go
// unused.
struct FilterCase {
    std::string text;
    bool valid;
    spdlog::level::level_enum launcher;
    spdlog::level::level_enum installer;
    spdlog::level::level_enum version_check;
};

class FilterParsing : public ::testing::TestWithParam<FilterCase> {};

TEST_P(FilterParsing, GivesLevelPerTarget) {
    const auto& c = GetParam();
    const auto filter = parse_log_filter(c.text);
    ASSERT_EQ(filter.has_value(), c.valid) << c.text;
    if (!c.valid) {
        // A rejected filter must come with a non-empty message.
        EXPECT_FALSE(filter.error().empty());
        return;
    }
    EXPECT_EQ(filter->level_for("vexa_launcher"), c.launcher);
    EXPECT_EQ(filter->level_for("vexa_launcher::installer"), c.installer);
    EXPECT_EQ(filter->level_for("vexa_launcher::version_check"), c.version_check);
}

using L = spdlog::level::level_enum;
// The cases set out the rules. An empty text gives info, and a bare level sets every target. Level
// names ignore case, and a target directive also covers the targets below it, with the more
// specific directive winning. Spaces around directives are dropped. A target matches only whole
// path segments, so vexa_launcher::inst leaves installer at info. An unknown level, a missing
// level or target, or a space inside a target rejects the text.
INSTANTIATE_TEST_SUITE_P(
    Cases, FilterParsing,
    ::testing::Values(FilterCase{"", true, L::info, L::info, L::info},
                      FilterCase{"warn", true, L::warn, L::warn, L::warn},
                      FilterCase{"ERROR", true, L::err, L::err, L::err},
                      FilterCase{"vexa_launcher::installer=debug,info", true, L::info, L::debug,
                                 L::info},
                      FilterCase{"vexa_launcher=trace", true, L::trace, L::trace, L::trace},
                      FilterCase{"warn, vexa_launcher=error ,vexa_launcher::version_check=debug",
                                 true, L::err, L::err, L::debug},
                      FilterCase{"vexa_launcher::inst=debug", true, L::info, L::info, L::info},
                      FilterCase{"loud", false, {}, {}, {}},
                      FilterCase{"vexa_launcher=", false, {}, {}, {}},
                      FilterCase{"=debug", false, {}, {}, {}},
                      FilterCase{"vexa launcher=debug", false, {}, {}, {}}));

class Environment : public ::testing::Test {
  protected:
    void TearDown() override {
        test::unset_env("SPDLOG_LEVEL");
        test::unset_env("NO_COLOR");
    }
};

// A value that cannot be parsed: one complaint line for standard error, whatever the
// value holds, and the info filter.
struct ComplaintCase {
    std::string value;
    std::string shown;  // the value as the complaint shows it
    std::string directive;
};

// directive is the first directive that fails, escaped like the value. In
// "debug,vexa_launcher=warn\r" the valid debug passes, so the second directive is the one named.
class Complaint : public Environment, public ::testing::WithParamInterface<ComplaintCase> {};

TEST_P(Complaint, IsOneLineAndFallsBackToInfo) {
    const auto& c = GetParam();
    test::set_env("SPDLOG_LEVEL", c.value);
    const auto settings = log_settings_from_environment();
    ASSERT_TRUE(settings.complaint.has_value());
    EXPECT_EQ(*settings.complaint, "Ignoring SPDLOG_LEVEL=\"" + c.shown +
                                       "\": invalid directive '" + c.directive +
                                       "'; falling back to level info");
    // No byte below 0x20 and no 0x7f may reach the complaint, so a value holding a newline cannot
    // start a second log line.
    EXPECT_EQ(std::count_if(settings.complaint->begin(), settings.complaint->end(),
                            [](unsigned char ch) { return ch < 0x20 || ch == 0x7f; }),
              0);
    EXPECT_EQ(settings.filter.level_for("vexa_launcher"), L::info);
    EXPECT_EQ(settings.filter.level_for("vexa_launcher::installer"), L::info);
}

// Backslashes are doubled as well as control characters escaped, so a path such as C:\logs cannot
// be mistaken for an escape in the complaint.
INSTANTIATE_TEST_SUITE_P(
    Cases, Complaint,
    ::testing::Values(ComplaintCase{"vexa_launcher=loudest", "vexa_launcher=loudest",
                                    "vexa_launcher=loudest"},
                      ComplaintCase{"warn\nINFO forged line", "warn\\nINFO forged line",
                                    "warn\\nINFO forged line"},
                      ComplaintCase{"debug,vexa_launcher=warn\r", "debug,vexa_launcher=warn\\r",
                                    "vexa_launcher=warn\\r"},
                      ComplaintCase{"\x1b[2J\x1b[31mred\x7f", "\\x1b[2J\\x1b[31mred\\x7f",
                                    "\\x1b[2J\\x1b[31mred\\x7f"},
#ifndef _WIN32
                      // (Windows hands the narrow environment over in its ANSI code
                      // page, where a C1 control character has no place.)
                      ComplaintCase{"in\tfo,\u009b6n", "in\\tfo,\\u009b6n", "in\\tfo"},
#endif
                      ComplaintCase{"C:\\logs\nx", "C:\\\\logs\\nx", "C:\\\\logs\\nx"}));

TEST_F(Environment, InvalidUtf8FilterCountsAsUnset) {
    // Bytes that are not valid UTF-8 are treated as if the variable were unset: there is no
    // complaint, and the default info filter applies.
    test::set_env("SPDLOG_LEVEL", "\xff\xfe");
    const auto settings = log_settings_from_environment();
    EXPECT_FALSE(settings.complaint.has_value());
    EXPECT_EQ(settings.filter.level_for("vexa_launcher"), L::info);
}

// Colour is off only when NO_COLOR holds a non-empty value.
TEST_F(Environment, NoColorMustBeNonEmpty) {
    test::unset_env("NO_COLOR");
    EXPECT_TRUE(log_settings_from_environment().colour);
    test::set_env("NO_COLOR", "");  // removes it on Windows: the same outcome
    EXPECT_TRUE(log_settings_from_environment().colour);
    test::set_env("NO_COLOR", "1");
    EXPECT_FALSE(log_settings_from_environment().colour);
}

// The log file: same lines as standard output but never coloured, its folder made on
// the way, and rotated into numbered generations so it stays small.
TEST_F(Environment, LogFileKeepsTheLinesAndRotates) {
    test::unset_env("NO_COLOR");
    test::unset_env("SPDLOG_LEVEL");
    // The folder name holds a non-ASCII letter, so the log path must work beyond ASCII.
    const test::TempFolder folder(u8"-log Zo\u00eb");
    const std::filesystem::path path = folder.path() / "data" / "launcher.log";
    // The checks below expect the file to stay within 4096 bytes, with two older generations kept
    // beside it.
    init_logging(LogFile{path, 4096, 2});
    logger()->info("first line");
    // Debug for the installer target is below the default info level, so it must not reach the
    // file.
    logger(TARGET_INSTALLER)->debug("filtered out");
    std::string text = test::read_file(path);
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(Z  INFO vexa_launcher: first line\r?\n$)")))
        << text;
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
    EXPECT_EQ(text.find("filtered out"), std::string::npos) << text;

    // Each filler line, with its time and level prefix, takes roughly a hundred bytes, so 200 of
    // them overflow a 4096-byte file several times.
    for (int i = 0; i < 200; ++i) {
        logger()->warn("filler line {} of a log that outgrows its file", i);
    }
    const auto folder_files = [&] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path.parent_path())) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    };
    // Exactly the live file and two generations remain, numbered before the extension. Any older
    // generation is gone.
    EXPECT_EQ(folder_files(),
              (std::vector<std::string>{"launcher.1.log", "launcher.2.log", "launcher.log"}));
    EXPECT_LE(std::filesystem::file_size(path), 4096U);
    // The newest line lands in the live file, so rotation moves old text out rather than dropping
    // new lines.
    EXPECT_NE(test::read_file(path).find("filler line 199 "), std::string::npos);
    spdlog::drop_all();  // releases the file before the folder goes
}

// A plain file sits where the log's folder would be created, so opening the log fails. The test
// passes as long as init_logging and the next log call return normally.
TEST_F(Environment, LogFileThatCannotBeOpenedIsOnlyAComplaint) {
    const test::TempFolder folder;
    const std::filesystem::path blocker = folder.path() / "blocker";
    test::write_file(blocker, "a file where the log's folder would be");
    init_logging(LogFile{blocker / "launcher.log"});
    logger()->info("still logging to standard output");
    spdlog::drop_all();
}

#ifndef _WIN32
// Runs init_logging with standard output captured in a file, logs one line per level.
std::string capture_logging() {
    // Flushing before and after the redirection keeps earlier output out of the capture. It also
    // pushes the captured lines into the file before the descriptor is restored.
    std::fflush(stdout);
    char path[] = "/tmp/vexa-log-XXXXXX";
    const int fd = mkstemp(path);
    // The original standard output is kept in saved so that dup2 can put it back afterwards.
    const int saved = dup(1);
    dup2(fd, 1);
    init_logging();
    logger()->info("info line");
    logger(TARGET_INSTALLER)->debug("debug line");
    logger(TARGET_VERSION_CHECK)->warn("warn line");
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    close(fd);
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(path);
    return text;
}

// Standard output here is a file, not a terminal, yet the second capture still expects escape
// codes, so colour follows NO_COLOR alone.
TEST_F(Environment, InstalledLoggersHonourFilterAndColour) {
    test::set_env("NO_COLOR", "1");
    // The installer is at debug while everything else is at warn, so the info line is dropped and
    // the installer's debug line kept.
    test::set_env("SPDLOG_LEVEL", "warn,vexa_launcher::installer=debug");
    std::string text = capture_logging();
    EXPECT_EQ(text.find("info line"), std::string::npos) << text;
    EXPECT_NE(text.find("DEBUG vexa_launcher::installer: debug line"), std::string::npos) << text;
    EXPECT_NE(text.find(" WARN vexa_launcher::version_check: warn line"), std::string::npos);
    EXPECT_EQ(text.find('\x1b'), std::string::npos);

    test::unset_env("NO_COLOR");
    test::unset_env("SPDLOG_LEVEL");
    text = capture_logging();
    EXPECT_NE(text.find("info line"), std::string::npos) << text;
    EXPECT_EQ(text.find("debug line"), std::string::npos) << text;
    EXPECT_NE(text.find('\x1b'), std::string::npos) << text;
}
#endif

}  // namespace
}  // namespace vexa::base

// An install job runs on a thread of its own; whatever way it ends, the worker gets a
// value or an error text back, never an exception, and an exception is logged.

#include "main/install_job.h"

#include <functional>
#include <memory>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include <spdlog/details/os.h>
#include <spdlog/sinks/ostream_sink.h>

#include "base/logging.h"

namespace vexa::main {
namespace {

using namespace base;

// One row of the table. name becomes the test's name through the instantiation's name function, so
// it must be a valid gtest name and differ from every other row's.
struct JobCase {
    const char* name;
    std::function<std::expected<void, std::string>()> job;
    std::string error;  // empty: success
    bool logged;        // an exception is logged as an error; a returned error is not
};

// Hooks an ostream sink with the launcher's own log formatter onto the shared logger for one test.
// log_ then holds only that test's lines, in the format the check at the end searches for.
class InstallJob : public ::testing::TestWithParam<JobCase> {
  protected:
    void SetUp() override {
        sink_ = std::make_shared<spdlog::sinks::ostream_sink_mt>(log_);
        sink_->set_formatter(make_log_formatter());
        logger()->sinks().push_back(sink_);
    }
    // The logger outlives the fixture, so the sink is taken off again; otherwise later tests would
    // write into this fixture's destroyed stream.
    void TearDown() override { std::erase(logger()->sinks(), sink_); }

    std::ostringstream log_;
    // Declared after log_, so it is destroyed before the stream it writes into.
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

TEST_P(InstallJob, EndsInAValueOrAnErrorText) {
    const auto result = run_install_job(GetParam().job);
    if (GetParam().error.empty()) {
        EXPECT_TRUE(result) << result.error();
    } else {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), GetParam().error);
    }
    // The error is matched together with its line end, so each row checks its own whole line. For
    // "Cannot create file: Disk full" that line must be absent, because a returned error is not
    // logged. A success row searches for "ERROR vexa_launcher: " followed at once by the line end,
    // and that line must be absent too.
    const bool logged = log_.str().find("ERROR vexa_launcher: " + GetParam().error +
                                        spdlog::details::os::default_eol) != std::string::npos;
    EXPECT_EQ(logged, GetParam().logged) << log_.str();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InstallJob,
    ::testing::Values(
        JobCase{"Succeeds", [] { return std::expected<void, std::string>{}; }, "", false},
        JobCase{"ReturnsAnError",
                []() -> std::expected<void, std::string> {
                    return std::unexpected("Cannot create file: Disk full");
                },
                "Cannot create file: Disk full", false},
        JobCase{"RunsOutOfMemory",
                []() -> std::expected<void, std::string> { throw std::bad_alloc(); },
                "Task join error: out of memory", true},
        JobCase{"ThrowsAStandardException",
                []() -> std::expected<void, std::string> {
                    throw std::runtime_error("broken invariant");
                },
                "Task join error: broken invariant", true},
        JobCase{"ThrowsSomethingElse", []() -> std::expected<void, std::string> { throw 42; },
                "Task join error: unknown exception", true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vexa::main

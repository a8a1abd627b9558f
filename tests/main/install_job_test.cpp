// An install job's outcome as the run sees it: what the job returns, or "Task join
// error: {}" when it ends by an exception instead of returning.

#include "main/install_job.h"

#include <functional>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace vexa::main {
namespace {

using Outcome = std::expected<void, std::string>;

struct JobCase {
    std::string name;
    std::function<Outcome()> job;
    std::optional<std::string> error;  // none: the job succeeded
};

class InstallJob : public ::testing::TestWithParam<JobCase> {};

TEST_P(InstallJob, GivesTheJobsOutcomeOrATaskJoinError) {
    const auto& c = GetParam();
    const Outcome outcome = run_install_job(c.job);
    if (!c.error) {
        EXPECT_TRUE(outcome.has_value()) << outcome.error();
        return;
    }
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), *c.error);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InstallJob,
    ::testing::Values(
        JobCase{"Succeeds", [] { return Outcome{}; }, std::nullopt},
        JobCase{"Fails", [] { return Outcome(std::unexpected("Unknown archive format: app.bz2")); },
                "Unknown archive format: app.bz2"},
        JobCase{"Throws", []() -> Outcome { throw std::runtime_error("disk on fire"); },
                "Task join error: disk on fire"},
        JobCase{"RunsOutOfMemory", []() -> Outcome { throw std::bad_alloc(); },
                "Task join error: std::bad_alloc"},
        JobCase{"ThrowsSomethingElse", []() -> Outcome { throw 42; },
                "Task join error: job ended abnormally"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vexa::main

// An install job runs on a thread of its own; whatever way it ends, the worker gets a
// value or an error text back, never an exception.

#include "main/install_job.h"

#include <functional>
#include <new>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace vexa::main {
namespace {

struct JobCase {
    const char* name;
    std::function<std::expected<void, std::string>()> job;
    std::string error;  // empty: success
};

class InstallJob : public ::testing::TestWithParam<JobCase> {};

TEST_P(InstallJob, EndsInAValueOrAnErrorText) {
    const auto result = run_install_job(GetParam().job);
    if (GetParam().error.empty()) {
        EXPECT_TRUE(result) << result.error();
    } else {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), GetParam().error);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InstallJob,
    ::testing::Values(JobCase{"Succeeds", [] { return std::expected<void, std::string>{}; }, ""},
                      JobCase{"ReturnsAnError",
                              []() -> std::expected<void, std::string> {
                                  return std::unexpected("Cannot create file: Disk full");
                              },
                              "Cannot create file: Disk full"},
                      JobCase{"RunsOutOfMemory",
                              []() -> std::expected<void, std::string> { throw std::bad_alloc(); },
                              "Task join error: out of memory"},
                      JobCase{"ThrowsAStandardException",
                              []() -> std::expected<void, std::string> {
                                  throw std::runtime_error("broken invariant");
                              },
                              "Task join error: broken invariant"},
                      JobCase{"ThrowsSomethingElse",
                              []() -> std::expected<void, std::string> { throw 42; },
                              "Task join error: unknown exception"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vexa::main

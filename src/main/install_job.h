#pragma once

#include <exception>
#include <expected>
#include <string>
#include <thread>

#include <fmt/format.h>

namespace vexa::main {

// Runs one blocking install on a job thread of its own while the worker waits for it.
// A job that ends by an exception instead of returning becomes "Task join error: {}".
// Job: a callable returning std::expected<void, std::string>.
template <class Job>
std::expected<void, std::string> run_install_job(Job job) {
    std::expected<void, std::string> result;
    try {
        std::thread worker([&result, &job] {
            try {
                result = job();
            } catch (const std::exception& e) {
                result = std::unexpected(fmt::format("Task join error: {}", e.what()));
            } catch (...) {
                result = std::unexpected("Task join error: job ended abnormally");
            }
        });
        worker.join();
    } catch (const std::exception& e) {
        return std::unexpected(fmt::format("Task join error: {}", e.what()));
    }
    return result;
}

}  // namespace vexa::main

#pragma once

#include <exception>
#include <expected>
#include <new>
#include <string>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "base/logging.h"

namespace vexa::main {

// A short description of an exception: "out of memory" for an allocation failure, the
// exception's own text for a standard exception, "unknown exception" for anything else.
inline std::string exception_text(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::bad_alloc&) {
        return "out of memory";
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

// Runs one blocking install on a job thread of its own while the worker waits for it.
// A job that ends by an exception instead of returning becomes "Task join error: {}",
// also logged as an error of vexa_launcher.
// The exception is only kept on the job's thread; its text is made on the worker once
// the job's stack is gone, so that an allocation failure does not strike again there.
template <class Job>
std::expected<void, std::string> run_install_job(Job job) {
    std::expected<void, std::string> result;
    std::exception_ptr failure;
    try {
        std::thread worker([&result, &failure, &job] {
            try {
                result = job();
            } catch (...) {
                failure = std::current_exception();
            }
        });
        worker.join();
    } catch (...) {
        failure = std::current_exception();  // the thread could not be started
    }
    if (failure) {
        std::string text = fmt::format("Task join error: {}", exception_text(failure));
        base::logger()->error("{}", text);
        return std::unexpected(std::move(text));
    }
    return result;
}

}  // namespace vexa::main

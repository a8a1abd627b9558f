#include "platform/spawn.h"

#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/os_error.h"

extern char** environ;

namespace vexa::platform {
namespace {

// The variable name of an environment entry: the text before its first "=".
std::string_view entry_name(std::string_view entry) {
    return entry.substr(0, entry.find('='));
}

// The caller's environment with the overrides replacing same-named variables.
std::vector<std::string> merged_environment(
    const std::vector<std::pair<std::string, std::string>>& overrides) {
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        bool replaced = false;
        for (const auto& [name, value] : overrides) {
            if (entry_name(text) == name) {
                replaced = true;
                break;
            }
        }
        if (!replaced) {
            entries.emplace_back(text);
        }
    }
    for (const auto& [name, value] : overrides) {
        entries.push_back(name + "=" + value);
    }
    return entries;
}

std::vector<char*> pointer_array(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (std::string& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// Only async-signal-safe calls may follow a fork in a threaded process.
void report_and_exit(int fd, int error) {
    const ssize_t ignored = write(fd, &error, sizeof error);
    static_cast<void>(ignored);
    _exit(127);
}

}  // namespace

std::expected<void, std::string> spawn_detached(const SpawnRequest& request) {
    // Everything the child needs is prepared before the fork: nothing may allocate after it.
    std::string program = request.program.native();
    std::vector<std::string> argument_texts;
    argument_texts.push_back(program);
    argument_texts.insert(argument_texts.end(), request.arguments.begin(), request.arguments.end());
    std::vector<std::string> environment_texts = merged_environment(request.environment_overrides);
    std::vector<char*> argv = pointer_array(argument_texts);
    std::vector<char*> envp = pointer_array(environment_texts);

    // The program's start is reported through a close-on-exec pipe: end of file means the
    // exec succeeded; otherwise the pipe carries the errno of the failed step.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        return std::unexpected(last_os_error());
    }

    // Double fork: the intermediate process starts the program and ends at once, so the
    // program is adopted by init and the caller never has to wait for it.
    const pid_t intermediate = fork();
    if (intermediate < 0) {
        const int error = errno;
        close(report[0]);
        close(report[1]);
        return std::unexpected(os_error_text(error));
    }
    if (intermediate == 0) {
        close(report[0]);
        const pid_t child = fork();
        if (child < 0) {
            report_and_exit(report[1], errno);
        }
        if (child == 0) {
            if (setsid() < 0) {
                report_and_exit(report[1], errno);
            }
            execve(argv[0], argv.data(), envp.data());
            report_and_exit(report[1], errno);
        }
        _exit(0);
    }

    close(report[1]);
    int error = 0;
    std::size_t received = 0;
    while (received < sizeof error) {
        const ssize_t n =
            read(report[0], reinterpret_cast<char*>(&error) + received, sizeof error - received);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        received += static_cast<std::size_t>(n);
    }
    close(report[0]);
    // The intermediate process has ended or is about to: reap it.
    while (waitpid(intermediate, nullptr, 0) < 0 && errno == EINTR) {
    }

    if (received == sizeof error) {
        return std::unexpected(os_error_text(error));
    }
    return {};
}

}  // namespace vexa::platform

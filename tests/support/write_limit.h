#pragma once

// Runs a piece of work in a child process whose files may not grow past a size limit
// (RLIMIT_FSIZE; SIGXFSZ ignored, so a write past the limit fails with EFBIG as on a full
// disk), for tests of what a failure half-way leaves behind. POSIX only.

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>

namespace vexa::test {

struct LimitedRun {
    int exit_code = -1;  // 0: the work succeeded, 1: it failed; -1: the child did not exit
    std::string error;   // the work's error text
};

// work gives its error text, or nothing on success.
inline LimitedRun run_with_write_limit(rlim_t limit,
                                       const std::function<std::optional<std::string>()>& work) {
    LimitedRun run;
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) {
        run.error = "pipe failed";
        return run;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_ends[0]);
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limits{limit, RLIM_INFINITY};
        ::setrlimit(RLIMIT_FSIZE, &limits);
        const std::optional<std::string> error = work();
        if (error) {
            (void)!::write(pipe_ends[1], error->data(), error->size());
        }
        ::_exit(error ? 1 : 0);
    }
    ::close(pipe_ends[1]);
    if (child < 0) {
        ::close(pipe_ends[0]);
        run.error = "fork failed";
        return run;
    }
    char buffer[256];
    for (ssize_t n; (n = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;) {
        run.error.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipe_ends[0]);
    int status = 0;
    if (::waitpid(child, &status, 0) == child && WIFEXITED(status)) {
        run.exit_code = WEXITSTATUS(status);
    }
    return run;
}

}  // namespace vexa::test

// Shows the launcher window with a fixed status, so the e2e tests can look at the
// error view and the progress bar without a worker.
// Usage: window_show <status text> <progress> [<error text>]
// Exit code 0 when the window has closed, 1 on a UI error (printed to stderr).

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/status.h"
#include "ui/window.h"

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: window_show <status text> <progress> [<error text>]\n");
        return 2;
    }
    auto status = vexa::base::make_status();
    status->set_status(argv[1]);
    status->set_progress(std::strtof(argv[2], nullptr));
    if (argc == 4) {
        status->set_error(argv[3]);
    }
    if (const auto outcome = vexa::ui::run_launcher_window(status); !outcome) {
        std::fprintf(stderr, "%s\n", outcome.error().c_str());
        return 1;
    }
    return 0;
}

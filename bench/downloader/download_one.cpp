// One download_file call, for the whole-process comparison in compare.py:
//   download_one <url> <destination> <expected sha256>
// Exit code 0 on success; the error text on standard error otherwise.

#include <cstdio>
#include <fstream>
#include <string>

#include "downloader/download.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: download_one <url> <destination> <sha256>\n");
        return 2;
    }
    auto client = vexa::downloader::make_http_client();
    if (!client) {
        std::fprintf(stderr, "%s\n", client.error().c_str());
        return 1;
    }
    const auto result = vexa::downloader::download_file(**client, argv[1], argv[2], argv[3], {});
    if (!result) {
        std::fprintf(stderr, "%s\n", result.error().c_str());
        return 1;
    }
    // The peak resident set of this program's own image (VmHWM); getrusage would also
    // count the memory of the process that started it, as it was before exec.
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) {
            std::printf("%s\n", line.c_str());
        }
    }
    return 0;
}

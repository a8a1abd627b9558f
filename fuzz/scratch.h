#pragma once

// A scratch folder for the fuzz targets that need files: made once per process below the
// temporary folder (TMPDIR), removed at the process's normal end.

#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

namespace vexa::fuzz {

namespace fs = std::filesystem;

inline const fs::path& scratch_dir() {
    // Never destroyed, so that the exit handler can still read it.
    static const fs::path* const path = [] {
        auto* dir = new fs::path(fs::temp_directory_path() /
                                 ("vexa-fuzz-" + std::to_string(std::random_device()())));
        fs::create_directories(*dir);
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(scratch_dir(), ec);
        });
        return dir;
    }();
    return *path;
}

inline void write_bytes(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::abort();
    }
}

// Caps every file the process writes (an archive of a few KiB can expand to far more):
// a write beyond the cap fails with EFBIG instead of filling the disk.
inline void limit_file_size(rlim_t bytes) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{bytes, bytes};
    setrlimit(RLIMIT_FSIZE, &limit);
}

}  // namespace vexa::fuzz

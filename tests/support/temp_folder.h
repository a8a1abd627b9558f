#pragma once

// Small file helpers for tests: a fresh folder under the system's temporary folder,
// removed again at the end, and reading and writing a whole file.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

namespace vexa::test {

// The whole file as bytes; empty when it cannot be read.
inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes the bytes as the whole file, creating its missing parent folders.
inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
    if (path.has_parent_path()) {
        std::filesystem::create_directories(path.parent_path());
    }
    std::ofstream(path, std::ios::binary) << bytes;
}

class TempFolder {
  public:
    explicit TempFolder(const std::filesystem::path& name_suffix = {}) {
        std::random_device random;
        std::filesystem::path name = "vexa-test-" + std::to_string(random());
        name += name_suffix;
        path_ = std::filesystem::temp_directory_path() / name;
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() {
        // A probe that has just written its record may still hold its program file open
        // for a moment on Windows: retry briefly.
        for (int i = 0; i < 50; ++i) {
            std::error_code ec;
            std::filesystem::remove_all(path_, ec);
            if (!ec) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

}  // namespace vexa::test

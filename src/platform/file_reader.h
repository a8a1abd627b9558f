#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace vexa::platform {

// A file opened for reading with random access through the operating system's own
// handle (a file descriptor on POSIX, a HANDLE on Windows), so that every failure
// carries the system's error text. Errors: "<system message> (os error <code>)".
class FileReader {
  public:
    static std::expected<FileReader, std::string> open(const std::filesystem::path& path);

    FileReader(FileReader&& other) noexcept;
    FileReader& operator=(FileReader&& other) noexcept;
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;
    ~FileReader();

    // Reads up to buffer.size() bytes at the current position; 0 at the end of the file.
    // Interrupted calls are repeated.
    std::expected<std::size_t, std::string> read(std::span<std::uint8_t> buffer);

    // Reads exactly buffer.size() bytes at offset; a file that ends earlier is an error
    // (the system's "end of file" text). The position afterwards is offset + size.
    std::expected<void, std::string> read_exact_at(std::uint64_t offset,
                                                   std::span<std::uint8_t> buffer);

    enum class Origin { Start, Current, End };
    // Moves the position and returns the new offset from the start of the file.
    std::expected<std::uint64_t, std::string> seek(std::int64_t offset, Origin origin);

    std::expected<std::uint64_t, std::string> size();

  private:
    explicit FileReader(std::intptr_t handle) : handle_(handle) {}
    void close() noexcept;
    // The system's "end of file" error text (ENODATA on POSIX, ERROR_HANDLE_EOF on Windows).
    static std::string end_of_file_text();

    static constexpr std::intptr_t CLOSED = -1;
    std::intptr_t handle_ = CLOSED;
};

// The whole file's bytes, read from the start to the end through FileReader. Errors are
// FileReader's: "<system message> (os error <code>)".
std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace vexa::platform

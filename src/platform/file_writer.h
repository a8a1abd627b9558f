#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace vexa::platform {

// A file opened for writing through the operating system's own handle (a file
// descriptor on POSIX, a HANDLE on Windows), so that every failure carries the
// system's error text. Errors: "<system message> (os error <code>)".
class FileWriter {
  public:
    // Creates the file, or truncates an existing one to zero length at once.
    static std::expected<FileWriter, std::string> create(const std::filesystem::path& path);

    FileWriter(FileWriter&& other) noexcept;
    FileWriter& operator=(FileWriter&& other) noexcept;
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;
    ~FileWriter();  // closes the file if close() was not called; errors are lost

    // Writes all bytes (short writes and interrupted calls are continued). Nothing is
    // buffered here: once it returns, the bytes belong to the operating system.
    std::expected<void, std::string> write(std::span<const std::uint8_t> bytes);

    // Forces the bytes written so far to the storage device (fsync / FlushFileBuffers).
    std::expected<void, std::string> sync();

    // Releases the handle. The data is not forced to the storage device; the operating
    // system writes it back on its own schedule.
    std::expected<void, std::string> close();

  private:
    explicit FileWriter(std::intptr_t handle) : handle_(handle) {}

    static constexpr std::intptr_t CLOSED = -1;
    std::intptr_t handle_ = CLOSED;
};

}  // namespace vexa::platform

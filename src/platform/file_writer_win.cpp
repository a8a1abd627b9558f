/*
 * Windows side of FileWriter: the handle field carries a HANDLE, created through the "\\?\" long
 * form of the path, written in pieces, flushed with FlushFileBuffers.
 */
#include <windows.h>

#include <algorithm>

#include "platform/file_writer.h"
#include "platform/long_path_win.h"
#include "platform/os_error.h"

namespace vexa::platform {
namespace {

HANDLE native(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

}  // namespace

std::expected<FileWriter, std::string> FileWriter::create(const std::filesystem::path& path) {
    // CREATE_ALWAYS truncates an existing file; FILE_SHARE_READ lets other processes read it while
    // it stays open.
    const HANDLE handle = CreateFileW(long_path(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                      nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return std::unexpected(last_os_error());
    }
    return FileWriter(reinterpret_cast<std::intptr_t>(handle));
}

std::expected<void, std::string> FileWriter::write(std::span<const std::uint8_t> bytes) {
    if (handle_ == CLOSED) {
        return std::unexpected(os_error_text(ERROR_INVALID_HANDLE));
    }
    while (!bytes.empty()) {
        // WriteFile takes a DWORD count, so each call gets at most 1 GiB; 3 GiB goes in three
        // calls.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1U << 30));
        DWORD written = 0;
        if (!WriteFile(native(handle_), bytes.data(), chunk, &written, nullptr)) {
            return std::unexpected(last_os_error());
        }
        // written may be less than chunk; the loop sends the remainder.
        bytes = bytes.subspan(written);
    }
    return {};
}

std::expected<void, std::string> FileWriter::sync() {
    if (handle_ == CLOSED) {
        return std::unexpected(os_error_text(ERROR_INVALID_HANDLE));
    }
    if (!FlushFileBuffers(native(handle_))) {
        return std::unexpected(last_os_error());
    }
    return {};
}

std::expected<void, std::string> FileWriter::close() {
    if (handle_ == CLOSED) {
        return {};
    }
    const HANDLE handle = native(handle_);
    // Cleared before CloseHandle, so a failed close is not repeated by the destructor.
    handle_ = CLOSED;
    if (!CloseHandle(handle)) {
        return std::unexpected(last_os_error());
    }
    return {};
}

}  // namespace vexa::platform

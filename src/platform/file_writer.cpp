/*
 * A move passes the handle to one owner and leaves the source CLOSED.
 */
#include "platform/file_writer.h"

namespace vexa::platform {

FileWriter::FileWriter(FileWriter&& other) noexcept : handle_(other.handle_) {
    other.handle_ = CLOSED;
}

FileWriter& FileWriter::operator=(FileWriter&& other) noexcept {
    if (this != &other) {
        (void)close();
        handle_ = other.handle_;
        other.handle_ = CLOSED;
    }
    return *this;
}

FileWriter::~FileWriter() {
    (void)close();
}

}  // namespace vexa::platform

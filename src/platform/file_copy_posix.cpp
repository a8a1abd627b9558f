#include "platform/file_copy.h"

#include "platform/os_error.h"

namespace vexa::platform {

std::expected<void, std::string> copy_file_replacing(const std::filesystem::path& source,
                                                     const std::filesystem::path& target) {
    std::error_code ec;
    std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing,
                               ec);
    if (ec) {
        return std::unexpected(error_code_text(ec));
    }
    return {};
}

}  // namespace vexa::platform

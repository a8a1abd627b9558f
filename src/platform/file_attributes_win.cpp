#include "platform/file_attributes.h"

namespace vexa::platform {

std::uint32_t file_creation_mask() {
    return 0;
}

std::expected<void, std::string> apply_unix_permissions(const std::filesystem::path&, std::uint32_t,
                                                        std::uint32_t) {
    return {};
}

}  // namespace vexa::platform

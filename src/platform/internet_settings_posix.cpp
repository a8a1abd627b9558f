/*
 * No per-user proxy store here, so nothing is ever returned.
 */
#include "platform/internet_settings.h"

namespace vexa::platform {

std::optional<InternetSettings> read_internet_settings() {
    return std::nullopt;
}

}  // namespace vexa::platform

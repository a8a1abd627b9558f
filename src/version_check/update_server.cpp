/*
 * Builds full download URLs from manifest entries, keeping absolute ones and joining relative ones
 * to the base URL.
 */
#include "version_check/update_server.h"

#include <fmt/format.h>

namespace vexa::version_check {

std::string resolve_url(std::string_view url, std::string_view base_url) {
    if (url.starts_with("http")) {
        return std::string(url);
    }
    return fmt::format("{}/{}", base_url, url);
}

}  // namespace vexa::version_check

#include <string_view>

#include "installer/shell_link.h"
#include "platform/text.h"

namespace vexa::installer {

// A Windows path is already in the form a link holds; only the "\\?\" prefix of a
// resolved final path is dropped.
std::expected<std::string, std::string> shell_link_path_text(const std::filesystem::path& path) {
    std::string text = platform::path_text(std::filesystem::path(path).make_preferred());
    constexpr std::string_view LONG_PREFIX = R"(\\?\)";
    if (text.starts_with(LONG_PREFIX) && text.size() > LONG_PREFIX.size() + 1 &&
        text[LONG_PREFIX.size() + 1] == ':') {
        text.erase(0, LONG_PREFIX.size());
    }
    return text;
}

}  // namespace vexa::installer

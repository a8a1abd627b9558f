#include "installer/shell_link.h"
#include "platform/text.h"

namespace vexa::installer {

// The POSIX stand-in writes links as Wine would read them: "/" is drive Z:.
std::expected<std::string, std::string> shell_link_path_text(const std::filesystem::path& path) {
    return wine_drive_path(platform::path_text(path.lexically_normal()));
}

}  // namespace vexa::installer

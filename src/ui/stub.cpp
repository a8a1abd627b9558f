// Placeholder until the window lands.
#include "ui/image.h"
#include "ui/window.h"

namespace vexa::ui {
std::span<const std::uint8_t> embedded_logo_png() { return {}; }
// Every call fails with "not implemented", whatever bytes it is given.
std::expected<RgbaImage, std::string> decode_png(std::span<const std::uint8_t>) {
    return std::unexpected("not implemented");
}
// Returns success at once without opening anything.
std::expected<void, std::string> run_window(main::StatusHandle, RgbaImage) { return {}; }
}  // namespace vexa::ui

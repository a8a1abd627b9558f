#pragma once

struct GLFWwindow;

namespace vexa::platform {

// Leaves only the close button in a window's title bar: minimize and maximize are
// removed (and with them the window system's own resize and minimize commands). Call
// it before the window is shown; on X11 the window manager reads it when mapping.
void keep_only_close_button(GLFWwindow* window);

}  // namespace vexa::platform

// Windows: the window style bits of the title-bar buttons.

#include "platform/window_frame.h"

#define GLFW_EXPOSE_NATIVE_WIN32
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>

namespace vexa::platform {

void keep_only_close_button(GLFWwindow* window) {
    HWND handle = glfwGetWin32Window(window);
    if (handle == nullptr) {
        return;
    }
    const LONG_PTR style = GetWindowLongPtrW(handle, GWL_STYLE);
    SetWindowLongPtrW(handle, GWL_STYLE,
                      style & ~static_cast<LONG_PTR>(WS_MINIMIZEBOX | WS_MAXIMIZEBOX));
    // The frame is cached: make the system redraw it with the new style.
    SetWindowPos(handle, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

}  // namespace vexa::platform

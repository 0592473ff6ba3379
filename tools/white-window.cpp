// The least a GLFW + GLAD program can do: the window Tessella asks for,
// cleared to white, until it is asked to close. launch-time compares with it.
#include "bridge/gles3-export.h"
#include "bridge/glfw-export.h"
#include "floor-window.h"

int main()
{
    GLFWwindow* window = openFloorWindow(1000, 900, "white window");
    if (window == nullptr) {
        return 1;
    }
    while (bridge::windowShouldClose(window) == 0) {
        bridge::clearColor(1.0f, 1.0f, 1.0f, 1.0f);
        bridge::clear();
        bridge::swapBuffers(window);
        bridge::waitEvents();
    }
    bridge::terminate();
    return 0;
}

// The least a GLFW + GLAD program can do: the window Tessella asks for,
// cleared to white, until it is asked to close. launch-time compares with it.
#include "bridge/gles3-export.h"
#include "bridge/glfw-export.h"

int main()
{
    if (bridge::init() == 0) {
        return 1;
    }
    bridge::windowHint(bridge::CONTEXT_VERSION_MAJOR, 3);
    bridge::windowHint(bridge::DEPRECATED, bridge::GLFW_FFI_FALSE);
    bridge::windowHint(bridge::SAMPLES, 4);
    GLFWwindow* window = bridge::createWindow(1000, 900, "white window");
    if (window == nullptr) {
        bridge::terminate();
        return 1;
    }
    bridge::makeContextCurrent(window);
    bridge::loadGlad();
    while (bridge::windowShouldClose(window) == 0) {
        bridge::clearColor(1.0f, 1.0f, 1.0f, 1.0f);
        bridge::clear();
        bridge::swapBuffers(window);
        bridge::waitEvents();
    }
    bridge::terminate();
    return 0;
}

#include "gl-test-window.h"

#include <cstdlib>

#include "bridge/gles3-export.h"
#include "bridge/glfw-export.h"
#include "tessella-window.h"

GLFWwindow* openGlTestWindow(const char* title)
{
    setenv("DISPLAY", e2e::sharedDisplay().name().c_str(), 1);
    setenv("LP_NUM_THREADS", "1", 1);
    if (bridge::init() == 0) {
        return nullptr;
    }
    bridge::windowHint(bridge::CONTEXT_VERSION_MAJOR, 3);
    bridge::windowHint(bridge::DEPRECATED, bridge::GLFW_FFI_FALSE);
    bridge::windowHint(bridge::SAMPLES, 4);
    GLFWwindow* window = bridge::createWindow(200, 100, title);
    if (window == nullptr) {
        return nullptr;
    }
    bridge::makeContextCurrent(window);
    return bridge::loadGlad() != 0 ? window : nullptr;
}

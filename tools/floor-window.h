#pragma once

#include "bridge/gles3-export.h"
#include "bridge/glfw-export.h"

// The window Tessella asks for (the same hints, 1000 x 900), made current
// with GL loaded, for the programs that set the floors Tessella is measured
// against; nullptr, with GLFW ended, if any step fails.
inline GLFWwindow* openFloorWindow(int width, int height, const char* title)
{
    if (bridge::init() == 0) {
        return nullptr;
    }
    bridge::windowHint(bridge::CONTEXT_VERSION_MAJOR, 3);
    bridge::windowHint(bridge::DEPRECATED, bridge::GLFW_FFI_FALSE);
    bridge::windowHint(bridge::SAMPLES, 4);
    GLFWwindow* window = bridge::createWindow(width, height, title);
    if (window == nullptr) {
        bridge::terminate();
        return nullptr;
    }
    bridge::makeContextCurrent(window);
    if (bridge::loadGlad() == 0) {
        bridge::terminate();
        return nullptr;
    }
    return window;
}

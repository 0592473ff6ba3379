/*
 * Passes GLFW's window events on to the program's own on... handlers, dropping the window pointer
 * and converting arguments where needed. Each set... function installs the matching callback on a
 * window and returns the one it replaced, null if there was none. After that the handlers run
 * inside the GLFW calls that process events, so they hold up that call until they return.
 */
#include "bridge/glfw-input.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

namespace bridge {

const std::int32_t KEY_DOWN = GLFW_KEY_DOWN;
const std::int32_t KEY_RIGHT = GLFW_KEY_RIGHT;
const std::int32_t KEY_LEFT = GLFW_KEY_LEFT;
const std::int32_t KEY_UP = GLFW_KEY_UP;
const std::int32_t KEY_SPACE = GLFW_KEY_SPACE;
const std::int32_t KEY_ENTER = GLFW_KEY_ENTER;
const std::int32_t KEY_L = GLFW_KEY_L;
const std::int32_t KEY_I = GLFW_KEY_I;
const std::int32_t KEY_E = GLFW_KEY_E;
const std::int32_t KEY_S = GLFW_KEY_S;
const std::int32_t KEY_Z = GLFW_KEY_Z;
const std::int32_t KEY_Y = GLFW_KEY_Y;
const std::int32_t KEY_G = GLFW_KEY_G;
const std::int32_t PRESS = GLFW_PRESS;
const std::int32_t LEFT_MOUSE_BUTTON = GLFW_MOUSE_BUTTON_LEFT;
const std::int32_t RELEASE = GLFW_RELEASE;
const std::int32_t REPEAT = GLFW_REPEAT;

// GLFW gives doubles, in screen coordinates from the content area's top left corner with y growing
// downwards; they are narrowed to float here.
void mouseMoveCallback(GLFWwindow*, double x, double y) { onMouseMove(static_cast<float>(x), static_cast<float>(y)); }

// The modifier keys held during a click are dropped; only keyCallback passes them on.
void mouseClickCallback(GLFWwindow*, int button, int action, int) { onMouseClick(button, action); }

// This size is in pixels, while windowSizeCallback's is in screen coordinates; the two can differ
// on a scaled display.
void framebufferSizeCallback(GLFWwindow*, int width, int height) { onFramebufferSize(width, height); }

void keyCallback(GLFWwindow*, int key, int scancode, int action, int mods) { onKey(key, scancode, action, mods); }

void windowRefreshCallback(GLFWwindow*) { onWindowRefresh(); }

void windowSizeCallback(GLFWwindow*, int width, int height) { onWindowSize(width, height); }

MouseMoveFunction setMouseMoveCallback(GLFWwindow* window)
{
    return glfwSetCursorPosCallback(window, mouseMoveCallback);
}

MouseClickFunction setMouseClickCallback(GLFWwindow* window)
{
    return glfwSetMouseButtonCallback(window, mouseClickCallback);
}

FramebufferSizeFunction setFramebufferSizeCallback(GLFWwindow* window)
{
    return glfwSetFramebufferSizeCallback(window, framebufferSizeCallback);
}

KeyFunction setKeyCallback(GLFWwindow* window) { return glfwSetKeyCallback(window, keyCallback); }

WindowRefreshFunction setWindowRefreshCallback(GLFWwindow* window)
{
    return glfwSetWindowRefreshCallback(window, windowRefreshCallback);
}

WindowSizeFunction setWindowSizeCallback(GLFWwindow* window)
{
    return glfwSetWindowSizeCallback(window, windowSizeCallback);
}

} // namespace bridge

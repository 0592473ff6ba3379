#pragma once

#include <cstdint>

struct GLFWwindow;

// The six window callbacks. Each bridge callback drops the window, narrows
// its arguments and calls the application's entry point of the same kind.
namespace bridge {

extern const std::int32_t KEY_DOWN;
extern const std::int32_t KEY_RIGHT;
extern const std::int32_t KEY_LEFT;
extern const std::int32_t KEY_UP;
extern const std::int32_t KEY_SPACE;
extern const std::int32_t KEY_ENTER;
extern const std::int32_t KEY_L;
extern const std::int32_t KEY_I;
extern const std::int32_t KEY_E;
extern const std::int32_t KEY_S;
extern const std::int32_t KEY_Z;
extern const std::int32_t KEY_Y;
extern const std::int32_t KEY_G;
extern const std::int32_t PRESS;
extern const std::int32_t LEFT_MOUSE_BUTTON;
extern const std::int32_t RELEASE;
extern const std::int32_t REPEAT;

// GLFW's own callback signatures, spelled out so this header needs no GLFW.
using MouseMoveFunction = void (*)(GLFWwindow*, double, double);
using MouseClickFunction = void (*)(GLFWwindow*, int, int, int);
using FramebufferSizeFunction = void (*)(GLFWwindow*, int, int);
using KeyFunction = void (*)(GLFWwindow*, int, int, int, int);
using WindowRefreshFunction = void (*)(GLFWwindow*);
using WindowSizeFunction = void (*)(GLFWwindow*, int, int);

void mouseMoveCallback(GLFWwindow* window, double x, double y);
void mouseClickCallback(GLFWwindow* window, int button, int action, int mods);
void framebufferSizeCallback(GLFWwindow* window, int width, int height);
void keyCallback(GLFWwindow* window, int key, int scancode, int action, int mods);
// The window's contents were lost (an expose) and must be drawn again.
void windowRefreshCallback(GLFWwindow* window);
// The window's size in window coordinates, which the cursor position is
// given in; on a scaled output the framebuffer is larger.
void windowSizeCallback(GLFWwindow* window, int width, int height);

// Each installs the matching callback above and returns the one it replaced.
MouseMoveFunction setMouseMoveCallback(GLFWwindow* window);
MouseClickFunction setMouseClickCallback(GLFWwindow* window);
FramebufferSizeFunction setFramebufferSizeCallback(GLFWwindow* window);
KeyFunction setKeyCallback(GLFWwindow* window);
WindowRefreshFunction setWindowRefreshCallback(GLFWwindow* window);
WindowSizeFunction setWindowSizeCallback(GLFWwindow* window);

} // namespace bridge

// Entry points the application provides.
void onMouseMove(float x, float y);
void onMouseClick(int button, int action);
void onFramebufferSize(int width, int height);
void onKey(int key, int scancode, int action, int mods);
void onWindowRefresh();
void onWindowSize(int width, int height);

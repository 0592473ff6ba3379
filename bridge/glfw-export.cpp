/*
 * Passes window, context and event calls on to GLFW, so that callers need neither its header nor
 * Xlib's. The one piece of state is the display-lost callback, which Xlib's I/O error handler
 * calls.
 */
#include "bridge/glfw-export.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <X11/Xlib.h>

namespace bridge {

const std::int32_t SAMPLES = GLFW_SAMPLES;
const std::int32_t DEPRECATED = GLFW_DECORATED;
const std::int32_t CONTEXT_VERSION_MAJOR = GLFW_CONTEXT_VERSION_MAJOR;
const std::int32_t GLFW_FFI_FALSE = GLFW_FALSE;

// A GLFW header with other values for these stops the build.
static_assert(GLFW_SAMPLES == 0x2100D && GLFW_DECORATED == 0x20005 && GLFW_CONTEXT_VERSION_MAJOR == 0x22002);

int init() { return glfwInit(); }

void windowHint(int hint, int value) { glfwWindowHint(hint, value); }

GLFWwindow* createWindow(int width, int height, const char* title)
{
    return glfwCreateWindow(width, height, title, nullptr, nullptr);
}

void terminate() { glfwTerminate(); }

void makeContextCurrent(GLFWwindow* window) { glfwMakeContextCurrent(window); }

int windowShouldClose(GLFWwindow* window) { return glfwWindowShouldClose(window); }

void pollEvents() { glfwPollEvents(); }

void waitEvents() { glfwWaitEvents(); }

void waitEventsFor(double seconds) { glfwWaitEventsTimeout(seconds); }

void postEmptyEvent() { glfwPostEmptyEvent(); }

void swapBuffers(GLFWwindow* window) { glfwSwapBuffers(window); }

namespace {

void (*displayLost)() = nullptr;

int onConnectionBroken(Display*)
{
    if (displayLost != nullptr) {
        displayLost();
    }
    return 0;
}

} // namespace

void setDisplayLostCallback(void (*onLost)())
{
    // Stored before the handler is installed, so the handler finds it from the start.
    displayLost = onLost;
    XSetIOErrorHandler(onConnectionBroken);
}

const char* lastErrorDescription()
{
    const char* description = nullptr;
    // glfwGetError also clears the error, so a second call gives nullptr until another occurs.
    glfwGetError(&description);
    return description;
}

} // namespace bridge

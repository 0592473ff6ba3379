#include "bridge/glfw-export.h"

#include "bridge/gles3-export.h"
#include "bridge/x-error-rule.h"

#include <atomic>
#include <cstdio>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
// For XESetWireToEvent; it defines min and max as macros, so it comes last.
#include <X11/Xlibint.h>
#undef min
#undef max

#include <dlfcn.h>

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

namespace {

Display* watchedDisplay = nullptr;
Window watchedWindow = 0;
OwnResources own;
std::atomic<bool> windowDestroyed{false};
std::atomic<bool> errorRecorded{false};
char errorText[256] = {};
Bool (*convertDestroyNotify)(Display*, XEvent*, xEvent*) = nullptr;
Bool (*convertClientMessage)(Display*, XEvent*, xEvent*) = nullptr;
Bool (*convertConfigureNotify)(Display*, XEvent*, xEvent*) = nullptr;
Atom dragEnter = None;
// The window's size as the server last reported it; only the hooks below,
// which Xlib runs one at a time, touch it after watchWindow.
int serverWidth = 0;
int serverHeight = 0;
// The height the window has for a moment while its buffers are made again;
// 0 when that is not under way.
int nudgedHeight = 0;

// The three run wherever Xlib reads the event off the connection, inside
// whichever call that is, before GLFW sees the event.
Bool onDestroyNotify(Display* display, XEvent* event, xEvent* wire)
{
    const Bool converted = convertDestroyNotify(display, event, wire);
    if (converted && !event->xdestroywindow.send_event && event->xdestroywindow.window == watchedWindow) {
        windowDestroyed.store(true);
    }
    return converted;
}

// GLFW reads a drag source's list of types as atoms whatever the list's
// format, past the end of a list of bytes. The program takes no drops, so
// the three types the message itself holds do, and the list is never read.
Bool onClientMessage(Display* display, XEvent* event, xEvent* wire)
{
    const Bool converted = convertClientMessage(display, event, wire);
    if (converted && event->xclient.message_type == dragEnter) {
        event->xclient.data.l[1] &= ~1L;
    }
    return converted;
}

// Any client can send the window a configure event of any size, and GLFW
// would lay the canvas out for it. One the server did not make keeps its
// position but gets the size the server last gave, so that sizes still
// reach the program in the order the window took them.
Bool onConfigureNotify(Display* display, XEvent* event, xEvent* wire)
{
    const Bool converted = convertConfigureNotify(display, event, wire);
    if (converted && event->xconfigure.window == watchedWindow) {
        if (event->xconfigure.send_event) {
            event->xconfigure.width = serverWidth;
            event->xconfigure.height = serverHeight;
        } else if (nudgedHeight != 0 && event->xconfigure.width == serverWidth &&
                   event->xconfigure.height == nudgedHeight) {
            event->xconfigure.height = serverHeight;
        } else {
            serverWidth = event->xconfigure.width;
            serverHeight = event->xconfigure.height;
        }
    }
    return converted;
}

// The program never owns a selection, so every request for one is another
// client's forgery; GLFW would answer one for text by reading a clipboard
// string it never had, and crash. Dropped unread.
Bool onSelectionRequest(Display*, XEvent*, xEvent*) { return False; }

// Requests on a destroyed window fail as a matter of course, and so do the
// answers to another client about a window of its own that has gone (a
// drag's source closed mid-drag, or forged): those are ignored. Only the
// first other failure is kept. Makes no request.
int recordError(Display* display, XErrorEvent* error)
{
    const FailedRequest failed{error->error_code, error->request_code, error->resourceid};
    if (windowDestroyed.load() || errorRecorded.load() || aboutAnotherClientsResource(failed, own)) {
        return 0;
    }
    char name[160] = {};
    XGetErrorText(display, error->error_code, name, sizeof name);
    std::snprintf(errorText, sizeof errorText, "an X request failed: %s (request %d.%d)", name, error->request_code,
                  error->minor_code);
    errorRecorded.store(true);
    return 0;
}

} // namespace

void watchWindow(GLFWwindow* window)
{
    // GLFW's native access, looked up rather than linked: GLFW's Wayland
    // build, which may stand in for the X11 one, has none of it (and its
    // header wants the headers of every X extension GLFW uses).
    using DisplayOf = Display* (*)();
    using WindowOf = Window (*)(GLFWwindow*);
    const auto displayOf = reinterpret_cast<DisplayOf>(dlsym(RTLD_DEFAULT, "glfwGetX11Display"));
    const auto windowOf = reinterpret_cast<WindowOf>(dlsym(RTLD_DEFAULT, "glfwGetX11Window"));
    Display* display = displayOf != nullptr ? displayOf() : nullptr;
    if (display == nullptr || windowOf == nullptr) {
        return;
    }
    watchedDisplay = display;
    watchedWindow = windowOf(window);
    own = OwnResources{watchedWindow, display->resource_base, display->resource_mask};
    XSetErrorHandler(recordError);
    dragEnter = XInternAtom(display, "XdndEnter", False);
    convertDestroyNotify = XESetWireToEvent(display, DestroyNotify, onDestroyNotify);
    convertClientMessage = XESetWireToEvent(display, ClientMessage, onClientMessage);
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, watchedWindow, &attributes) != 0) {
        serverWidth = attributes.width;
        serverHeight = attributes.height;
    }
    convertConfigureNotify = XESetWireToEvent(display, ConfigureNotify, onConfigureNotify);
    XESetWireToEvent(display, SelectionRequest, onSelectionRequest);
}

bool remakeWindowBuffers(GLFWwindow* window)
{
    if (watchedDisplay == nullptr || windowDestroyed.load()) {
        return false;
    }
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(watchedDisplay, watchedWindow, &attributes) == 0) {
        return false;
    }
    const int width = attributes.width;
    const int height = attributes.height;
    // The driver reads the window's size when drawn on after a swap (a
    // clear alone is not always enough: the check's points are drawing): a
    // frame at the nudged size, swapped, and one at the window's own.
    const auto frameAt = [&](int frameHeight) {
        glfwSwapBuffers(window);
        bindFramebuffer(0);
        viewport(width, frameHeight);
        clearColor(1.0f, 1.0f, 1.0f, 1.0f);
        clear();
        static_cast<void>(windowBufferIs(width, frameHeight));
    };
    nudgedHeight = height > 1 ? height - 1 : height + 1;
    XResizeWindow(watchedDisplay, watchedWindow, static_cast<unsigned>(width), static_cast<unsigned>(nudgedHeight));
    // Each sync reads the configure event its resize made, through the hook.
    XSync(watchedDisplay, False);
    frameAt(nudgedHeight);
    glfwSwapBuffers(window);
    XResizeWindow(watchedDisplay, watchedWindow, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XSync(watchedDisplay, False);
    nudgedHeight = 0;
    frameAt(height);
    return true;
}

const char* windowSystemError() { return errorRecorded.load() ? errorText : nullptr; }

void terminate()
{
    // GLFW releases a handler it set for a call of its own by putting back
    // Xlib's default in older 3.3 releases; the way out needs this one.
    if (watchedWindow != 0) {
        XSetErrorHandler(recordError);
    }
    glfwTerminate();
}

void makeContextCurrent(GLFWwindow* window) { glfwMakeContextCurrent(window); }

int windowShouldClose(GLFWwindow* window)
{
    return glfwWindowShouldClose(window) != 0 || windowDestroyed.load() || errorRecorded.load() ? 1 : 0;
}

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

#include "bridge/glfw-export.h"

#include <atomic>
#include <cstddef>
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

static_assert(GLFW_SAMPLES == 0x2100D && GLFW_DECORATED == 0x20005 && GLFW_CONTEXT_VERSION_MAJOR == 0x22002);

int init() { return glfwInit(); }

void windowHint(int hint, int value) { glfwWindowHint(hint, value); }

GLFWwindow* createWindow(int width, int height, const char* title)
{
    return glfwCreateWindow(width, height, title, nullptr, nullptr);
}

namespace {

Window watchedWindow = 0;
// This connection's share of resource ids: every window, pixmap, context
// and the like the program (GLFW and the GL driver included) ever made.
XID ownIdBase = 0;
XID ownIdMask = 0;
std::atomic<bool> windowDestroyed{false};
std::atomic<bool> errorRecorded{false};
char errorText[256] = {};
Bool (*convertDestroyNotify)(Display*, XEvent*, xEvent*) = nullptr;
Bool (*convertClientMessage)(Display*, XEvent*, xEvent*) = nullptr;
Bool (*convertSelectionRequest)(Display*, XEvent*, xEvent*) = nullptr;

// Windows that events sent by other clients named (a drag's source, a
// selection's requestor): GLFW answers them, and such a window may be gone,
// or may be any id at all, the program's own share included. The newest few.
constexpr std::size_t NAMED_KEPT = 32;
std::atomic<XID> namedByOthers[NAMED_KEPT] = {};
std::atomic<std::size_t> namedCount{0};

void rememberNamed(XID id) { namedByOthers[namedCount.fetch_add(1) % NAMED_KEPT].store(id); }

bool namedByAnotherClient(XID id)
{
    for (const std::atomic<XID>& named : namedByOthers) {
        if (named.load() == id) {
            return true;
        }
    }
    return false;
}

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

// Every client message is another client's; drag-and-drop's name their
// source window first.
Bool onClientMessage(Display* display, XEvent* event, xEvent* wire)
{
    const Bool converted = convertClientMessage(display, event, wire);
    if (converted && event->xclient.format == 32) {
        rememberNamed(static_cast<XID>(event->xclient.data.l[0]));
    }
    return converted;
}

Bool onSelectionRequest(Display* display, XEvent* event, xEvent* wire)
{
    const Bool converted = convertSelectionRequest(display, event, wire);
    if (converted) {
        rememberNamed(event->xselectionrequest.requestor);
    }
    return converted;
}

// Whether the failed request was about a resource that is not the
// program's own: one outside its share of ids (another client's window),
// or one another client named, which need be no window of the program's,
// though in its share. The program's own window stays its own whoever names
// it.
bool aboutAnotherClientsResource(const XErrorEvent& error)
{
    switch (error.error_code) {
    case BadWindow:
    case BadPixmap:
    case BadCursor:
    case BadFont:
    case BadDrawable:
    case BadColor:
    case BadGC:
        break;
    default:
        return false;
    }
    const XID id = error.resourceid;
    if (id == watchedWindow) {
        return false;
    }
    return (id & ~ownIdMask) != ownIdBase || namedByAnotherClient(id);
}

// Requests on a destroyed window fail as a matter of course, and so do the
// answers to another client about a window of its own that has gone (a
// drag's source closed mid-drag, or forged): those are ignored. Only the
// first other failure is kept. Makes no request.
int recordError(Display* display, XErrorEvent* error)
{
    if (windowDestroyed.load() || errorRecorded.load() || aboutAnotherClientsResource(*error)) {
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
    watchedWindow = windowOf(window);
    ownIdBase = display->resource_base;
    ownIdMask = display->resource_mask;
    XSetErrorHandler(recordError);
    convertDestroyNotify = XESetWireToEvent(display, DestroyNotify, onDestroyNotify);
    convertClientMessage = XESetWireToEvent(display, ClientMessage, onClientMessage);
    convertSelectionRequest = XESetWireToEvent(display, SelectionRequest, onSelectionRequest);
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
    displayLost = onLost;
    XSetIOErrorHandler(onConnectionBroken);
}

const char* lastErrorDescription()
{
    const char* description = nullptr;
    glfwGetError(&description);
    return description;
}

} // namespace bridge

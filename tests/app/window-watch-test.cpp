// The bridge's watch of the window: a failed X request and a window
// destroyed by another client become a close request instead of ending the
// process. The watch lasts for the process, so each case runs in one of its
// own (forked) and reports what went wrong, if anything, on stderr.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bridge/glfw-export.h"
#include "tessella-window.h"

// GLFW's native access, to make a request of GLFW's own connection fail.
extern "C" Display* glfwGetX11Display(void);
extern "C" Window glfwGetX11Window(GLFWwindow* window);

namespace {

using namespace std::chrono_literals;

GLFWwindow* watchedWindow()
{
    if (bridge::init() == 0) {
        return nullptr;
    }
    GLFWwindow* window = bridge::createWindow(300, 200, "watched window");
    if (window != nullptr) {
        bridge::watchWindow(window);
        bridge::makeContextCurrent(window);
        bridge::pollEvents();
    }
    return window;
}

bool closesWithin(GLFWwindow* window, std::chrono::milliseconds wait)
{
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (bridge::windowShouldClose(window) == 0 && std::chrono::steady_clock::now() < deadline) {
        bridge::waitEventsFor(0.05);
    }
    return bridge::windowShouldClose(window) != 0;
}

[[noreturn]] void endWith(const std::string& fault)
{
    std::fputs(fault.c_str(), stderr);
    std::_Exit(fault.empty() ? 0 : 1);
}

void failedRequest()
{
    GLFWwindow* window = watchedWindow();
    if (window == nullptr) {
        endWith("no window\n");
    }
    if (bridge::windowShouldClose(window) != 0 || bridge::windowSystemError() != nullptr) {
        endWith("a fresh window asks to close\n");
    }
    Display* display = glfwGetX11Display();
    // Requests about other clients' resources may fail as a matter of course
    // (a drag's source window gone): no fault of the program's.
    XFreePixmap(display, 1);
    XSync(display, False);
    if (bridge::windowShouldClose(window) != 0 || bridge::windowSystemError() != nullptr) {
        endWith(std::string("a failure about another client's pixmap taken for a fault: ") +
                (bridge::windowSystemError() != nullptr ? bridge::windowSystemError() : "none") + "\n");
    }
    // A pixmap of the program's own share of ids that does not exist.
    XFreePixmap(display, XAllocID(display));
    XSync(display, False);
    const char* error = bridge::windowSystemError();
    if (error == nullptr || std::string(error).find("BadPixmap") == std::string::npos) {
        endWith(std::string("the failure recorded: ") + (error != nullptr ? error : "none") + "\n");
    }
    if (bridge::windowShouldClose(window) == 0) {
        endWith("a failed request does not ask to close\n");
    }
    bridge::terminate();
    endWith("");
}

void destroyedWindow()
{
    GLFWwindow* window = watchedWindow();
    if (window == nullptr) {
        endWith("no window\n");
    }
    Display* other = XOpenDisplay(nullptr);
    if (other == nullptr) {
        endWith("no second connection\n");
    }
    XDestroyWindow(other, glfwGetX11Window(window));
    XSync(other, False);
    XCloseDisplay(other);
    if (!closesWithin(window, 5s)) {
        endWith("the destroyed window never asks to close\n");
    }
    // Every request on it fails from now on, the way out's included.
    bridge::swapBuffers(window);
    bridge::pollEvents();
    bridge::terminate();
    if (const char* error = bridge::windowSystemError()) {
        endWith(std::string("a failure after the destroy taken for a fault: ") + error + "\n");
    }
    endWith("");
}

// The display is started here, before the case's process is forked, so
// that it outlives the case.
void useSharedDisplay()
{
    setenv("DISPLAY", e2e::sharedDisplay().name().c_str(), 1);
    setenv("LP_NUM_THREADS", "1", 1);
}

TEST(WindowWatchDeathTest, AFailedRequestIsRecordedAndAsksToCloseInsteadOfEndingTheProcess)
{
    useSharedDisplay();
    EXPECT_EXIT(failedRequest(), testing::ExitedWithCode(0), "");
}

TEST(WindowWatchDeathTest, AWindowDestroyedByAnotherClientAsksToCloseAndTheWayOutLivesThrough)
{
    useSharedDisplay();
    EXPECT_EXIT(destroyedWindow(), testing::ExitedWithCode(0), "");
}

} // namespace

#pragma once

#include <cstdint>

struct GLFWwindow;

// Window and context: each function forwards to one GLFW call, but for the
// display-lost hook and the window's watch, which also hook Xlib, and what
// that watch adds to windowShouldClose and terminate.
namespace bridge {

extern const std::int32_t SAMPLES;
extern const std::int32_t DEPRECATED; // GLFW's decorated-window hint
extern const std::int32_t CONTEXT_VERSION_MAJOR;
extern const std::int32_t GLFW_FFI_FALSE;

int init();
void windowHint(int hint, int value);
GLFWwindow* createWindow(int width, int height, const char* title);
void terminate();
void makeContextCurrent(GLFWwindow* window);
// Whether the window was asked to close, or, once watched, was destroyed
// by another client or saw an X request fail.
int windowShouldClose(GLFWwindow* window);
void pollEvents();
// Sleeps until at least one event has arrived, then handles what is waiting.
void waitEvents();
// The same, but for at most seconds.
void waitEventsFor(double seconds);
// Makes a waitEvents on the main thread return; callable from any thread.
void postEmptyEvent();
void swapBuffers(GLFWwindow* window);

// Has onLost called, in place of the process ending there, when the
// connection to the display breaks (the server gone, the client killed).
// It runs inside the call that found the break, on that call's thread; no
// GLFW or GL call may follow on any thread. onLost should end the process
// itself: if it returns, the process ends at once with status 1.
void setDisplayLostCallback(void (*onLost)());

// From here on, a window destroyed by another client (xdotool windowclose)
// counts as asked to close, and a failed X request is recorded instead of
// ending the process there (Xlib's default), so the work asked for can
// still be finished: after the window is destroyed, every request on it
// fails, the way out's included. Main thread, once the window exists.
void watchWindow(GLFWwindow* window);

// The first X request that failed while the watched window existed, in
// words, or nullptr. A request about a resource that is not the program's
// own (aboutAnotherClientsResource: an answer to another client's drag, a
// resource outside its share of ids) is no failure of the program's and is
// not recorded. Another client's selection requests are dropped unanswered,
// and a drag's list of types is never fetched (the message's three serve).
const char* windowSystemError();

// Has the GL driver make the watched window's buffers again, at the size
// the window has: a software driver that could not make them at a new size
// keeps drawing at the old one and tries again only once it sees the size
// change, which it reads at a swap. So the window is made a pixel lower, a
// frame swapped at that size, the window given its size back and a frame
// swapped again, which leaves the back buffer white; the program sees no
// size change, only the window's contents lost. False, doing nothing, without a watched X window. Main
// thread, the window's context current.
bool remakeWindowBuffers(GLFWwindow* window);

// The description of the last GLFW error on this thread, or nullptr.
const char* lastErrorDescription();

} // namespace bridge

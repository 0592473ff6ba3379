#pragma once

#include <array>
#include <functional>
#include <type_traits>
#include <variant>

#include "app/input-translation.h"
#include "app/queue.h"

// The bridge's five entry points hand their arguments to the handler in a
// fixed slot: 0 cursor position, 1 mouse button, 2 framebuffer size, 3 key,
// 4 window size. An event's slot is the index of its alternative in
// WindowEvent, so the slot and the kind of event cannot disagree.
enum HandlerIndex {
    MOUSE_MOVE_HANDLER = 0,
    MOUSE_CLICK_HANDLER = 1,
    FRAMEBUFFER_SIZE_HANDLER = 2,
    KEY_HANDLER = 3,
    WINDOW_SIZE_HANDLER = 4
};

template <HandlerIndex index>
using EventOfSlot = std::variant_alternative_t<index, WindowEvent>;
static_assert(std::variant_size_v<WindowEvent> == 5);
static_assert(std::is_same_v<EventOfSlot<MOUSE_MOVE_HANDLER>, CursorPosition>);
static_assert(std::is_same_v<EventOfSlot<MOUSE_CLICK_HANDLER>, MouseButton>);
static_assert(std::is_same_v<EventOfSlot<FRAMEBUFFER_SIZE_HANDLER>, FramebufferSize>);
static_assert(std::is_same_v<EventOfSlot<KEY_HANDLER>, KeyEvent>);
static_assert(std::is_same_v<EventOfSlot<WINDOW_SIZE_HANDLER>, WindowSize>);

using InputHandler = std::function<void(const WindowEvent&)>;
using InputHandlers = std::array<InputHandler, 5>;

// The part of the window's framebuffer that is drawn and laid out: the
// framebuffer's size within the largest viewport the driver takes (a limit
// of 0 or less takes any size), along the framebuffer's top edge, where the
// editor's window coordinates start; bottom is its lower edge in GL's
// coordinates.
struct DrawnArea {
    int width = 0;
    int height = 0;
    int bottom = 0;
    bool clamped = false; // smaller than the framebuffer
    bool operator==(const DrawnArea&) const = default;
};
DrawnArea drawnAreaOf(int framebufferWidth, int framebufferHeight, int maxWidth, int maxHeight);

inline double pixelsOf(const DrawnArea& area) { return static_cast<double>(area.width) * area.height; }

inline bool sameSize(const DrawnArea& a, const DrawnArea& b) { return a.width == b.width && a.height == b.height; }

// The area the last framebuffer-size event gave, or the one set at startup
// before any came. Main thread only.
DrawnArea currentDrawnArea();
void setDrawnArea(DrawnArea area);

// Sets the window and framebuffer sizes the cursor handler turns positions
// into framebuffer pixels by, at startup; the size events keep them after.
// Main thread only.
void setWindowScale(WindowScale scale);

// How many events have reached a handler so far, and how many of them were
// presses of a key or a mouse button (a key's repeats included) and
// releases of one. Main thread only.
struct Dispatched {
    unsigned events = 0;
    unsigned presses = 0;
    unsigned releases = 0;
    bool operator==(const Dispatched&) const = default;
};
Dispatched dispatchedEvents();

// The handlers that put the translated messages on the input queue; the
// framebuffer-size one first points the viewport at the area drawn of the
// new framebuffer and tells the editor that area's size. The cursor one
// hands positions on in framebuffer pixels; the window-size one only keeps
// the size for it. Needs a current context, for the driver's largest
// viewport.
InputHandlers makeInputHandlers(Queue<EditorMessage>& inputQueue);

void installHandler(HandlerIndex index, InputHandler handler);

// Calls the handler in the event's slot; an empty slot ignores the event.
// One that runs out of memory is dropped with one line, but for a size,
// which is owed until the next size goes through.
void dispatchEvent(const WindowEvent& event);

// Hands the size owed, if any, to its handler again; it stays owed if it
// still finds no memory, this time without a line; whether it is still
// owed. Main thread only.
bool sendOwedSize();

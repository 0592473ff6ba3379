#pragma once

#include <array>
#include <functional>

#include "app/input-translation.h"
#include "app/queue.h"

// The bridge's four entry points hand their arguments to the handler in a
// fixed slot: 0 cursor position, 1 mouse button, 2 framebuffer size, 3 key.
enum HandlerIndex { MOUSE_MOVE_HANDLER = 0, MOUSE_CLICK_HANDLER = 1, FRAMEBUFFER_SIZE_HANDLER = 2, KEY_HANDLER = 3 };

using InputHandler = std::function<void(const WindowEvent&)>;
using InputHandlers = std::array<InputHandler, 4>;

// The handlers that put the translated messages on the input queue; the
// framebuffer-size one first points the viewport at the new framebuffer.
InputHandlers makeInputHandlers(Queue<EditorMessage>& inputQueue);

void installHandler(HandlerIndex index, InputHandler handler);

// Calls the handler in the slot; an empty slot ignores the event.
void dispatchEvent(HandlerIndex index, const WindowEvent& event);

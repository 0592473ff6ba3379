#include "app/input-dispatch.h"

#include "bridge/gles3-export.h"
#include "bridge/glfw-input.h"

namespace {

// Only touched on the main thread: filled at startup, read inside pollEvents.
InputHandlers handlerTable;

} // namespace

InputHandlers makeInputHandlers(Queue<EditorMessage>& inputQueue)
{
    auto send = [&inputQueue](const WindowEvent& event) {
        if (auto message = translateEvent(event)) {
            inputQueue.put(std::move(*message));
        }
    };
    InputHandlers handlers;
    handlers[MOUSE_MOVE_HANDLER] = send;
    handlers[MOUSE_CLICK_HANDLER] = send;
    handlers[FRAMEBUFFER_SIZE_HANDLER] = [send](const WindowEvent& event) {
        const auto& size = std::get<FramebufferSize>(event);
        bridge::viewport(size.width, size.height);
        send(event);
    };
    handlers[KEY_HANDLER] = send;
    return handlers;
}

void installHandler(HandlerIndex index, InputHandler handler) { handlerTable[index] = std::move(handler); }

void dispatchEvent(const WindowEvent& event)
{
    if (const InputHandler& handler = handlerTable[event.index()]) {
        handler(event);
    }
}

void onMouseMove(float x, float y) { dispatchEvent(CursorPosition{x, y}); }

void onMouseClick(int button, int action) { dispatchEvent(MouseButton{button, action}); }

void onFramebufferSize(int width, int height) { dispatchEvent(FramebufferSize{width, height}); }

void onKey(int key, int scancode, int action, int mods) { dispatchEvent(KeyEvent{key, scancode, action, mods}); }

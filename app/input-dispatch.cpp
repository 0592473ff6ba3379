#include "app/input-dispatch.h"

#include <algorithm>
#include <new>
#include <optional>

#include "app/memory-reserve.h"
#include "bridge/gles3-export.h"
#include "bridge/glfw-input.h"

namespace {

// Only touched on the main thread: filled at startup, read inside pollEvents.
InputHandlers handlerTable;
DrawnArea drawnArea;
WindowScale windowScale;
Dispatched dispatched;
// A size whose handling found no memory: until it goes through, the
// editor and the render loop keep the size before it, and the window
// another one.
std::optional<FramebufferSize> owedSize;

// An exception must not unwind through GLFW's C frames: an event that finds
// no memory is dropped, and the program goes on.
bool handleCaught(const InputHandler& handler, const WindowEvent& event, bool tellFailure = true)
{
    try {
        handler(event);
        return true;
    } catch (const std::bad_alloc& failure) {
        if (tellFailure) {
            sayOutOfMemory(failure.what());
        }
        return false;
    }
}

} // namespace

// The height cut off is taken from the lower edge: a 3000 x 5000 framebuffer with limits of 4096
// gives 3000 x 4096, bottom 904, clamped. Negative sizes become 0.
DrawnArea drawnAreaOf(int framebufferWidth, int framebufferHeight, int maxWidth, int maxHeight)
{
    DrawnArea area;
    area.width = std::max(0, maxWidth > 0 ? std::min(framebufferWidth, maxWidth) : framebufferWidth);
    area.height = std::max(0, maxHeight > 0 ? std::min(framebufferHeight, maxHeight) : framebufferHeight);
    area.bottom = std::max(0, framebufferHeight - area.height);
    area.clamped = area.width < framebufferWidth || area.height < framebufferHeight;
    return area;
}

DrawnArea currentDrawnArea() { return drawnArea; }

void setDrawnArea(DrawnArea area) { drawnArea = area; }

void setWindowScale(WindowScale scale) { windowScale = scale; }

Dispatched dispatchedEvents() { return dispatched; }

InputHandlers makeInputHandlers(Queue<EditorMessage>& inputQueue)
{
    // The driver clamps a larger viewport; laying out for more than is drawn
    // would put picking off the picture.
    int maxWidth = 0;
    int maxHeight = 0;
    bridge::maxViewportSize(maxWidth, maxHeight);
    auto send = [&inputQueue](const WindowEvent& event) {
        if (auto message = translateEvent(event)) {
            inputQueue.put(std::move(*message));
        }
    };
    InputHandlers handlers;
    handlers[MOUSE_MOVE_HANDLER] = [send](const WindowEvent& event) {
        send(inFramebufferPixels(std::get<CursorPosition>(event), windowScale));
    };
    handlers[MOUSE_CLICK_HANDLER] = send;
    handlers[FRAMEBUFFER_SIZE_HANDLER] = [send, maxWidth, maxHeight](const WindowEvent& event) {
        const auto& size = std::get<FramebufferSize>(event);
        const DrawnArea area = drawnAreaOf(size.width, size.height, maxWidth, maxHeight);
        // Sent first: a size the editor never hears of is not drawn either.
        send(FramebufferSize{area.width, area.height});
        // The whole framebuffer, not the area drawn: the cursor covers all of it.
        windowScale.framebufferWidth = size.width;
        windowScale.framebufferHeight = size.height;
        bridge::viewportFrom(area.bottom, area.width, area.height);
        drawnArea = area;
    };
    handlers[KEY_HANDLER] = send;
    handlers[WINDOW_SIZE_HANDLER] = [](const WindowEvent& event) {
        const auto& size = std::get<WindowSize>(event);
        windowScale.windowWidth = size.width;
        windowScale.windowHeight = size.height;
    };
    return handlers;
}

void installHandler(HandlerIndex index, InputHandler handler) { handlerTable[index] = std::move(handler); }

void dispatchEvent(const WindowEvent& event)
{
    if (const InputHandler& handler = handlerTable[event.index()]) {
        ++dispatched.events;
        const auto* key = std::get_if<KeyEvent>(&event);
        const auto* button = std::get_if<MouseButton>(&event);
        if (key != nullptr || button != nullptr) {
            const int action = key != nullptr ? key->action : button->action;
            if (action == bridge::RELEASE) {
                ++dispatched.releases;
            } else {
                ++dispatched.presses;
            }
        }
        const bool handled = handleCaught(handler, event);
        if (const auto* size = std::get_if<FramebufferSize>(&event)) {
            owedSize = handled ? std::nullopt : std::optional{*size};
        }
    }
}

bool sendOwedSize()
{
    const InputHandler& handler = handlerTable[FRAMEBUFFER_SIZE_HANDLER];
    if (owedSize && handler && handleCaught(handler, *owedSize, false)) {
        owedSize.reset();
    }
    return owedSize.has_value();
}

void onMouseMove(float x, float y) { dispatchEvent(CursorPosition{x, y}); }

void onMouseClick(int button, int action) { dispatchEvent(MouseButton{button, action}); }

void onFramebufferSize(int width, int height) { dispatchEvent(FramebufferSize{width, height}); }

void onKey(int key, int scancode, int action, int mods) { dispatchEvent(KeyEvent{key, scancode, action, mods}); }

void onWindowSize(int width, int height) { dispatchEvent(WindowSize{width, height}); }

#include "app/render-loop.h"

#include <algorithm>
#include <utility>

#include "app/input-dispatch.h"
#include "app/render-ops.h"
#include "bridge/glfw-export.h"
#include "bridge/glfw-input.h"
#include "common/overloaded.h"

namespace {

// Set inside waitEvents or pollEvents, on the main thread, when the window
// system has dropped what the window showed; read into the next WindowRead.
bool contentsLost = false;

void readEvents(const EventRead& read)
{
    std::visit(Overloaded{
                   [](const PollEvents&) { bridge::pollEvents(); },
                   [](const WaitUntil& wait) {
                       const auto left = std::max(SceneClock::duration::zero(), wait.until - SceneClock::now());
                       bridge::waitEventsFor(std::chrono::duration<double>(left).count());
                   },
                   [](const WaitForEvents&) { bridge::waitEvents(); },
               },
               read);
}

} // namespace

void onWindowRefresh() { contentsLost = true; }

void runRenderLoop(GLFWwindow* window, const RenderLayers& layers, Queue<DrawCommand>& drawQueue, int initialGridFloats,
                   LoopWake& wake, bool plainOnly)
{
    bridge::setWindowRefreshCallback(window);
    wake.startWakeUps();
    RenderModel model = makeRenderModel(initialGridFloats, currentDrawnArea(), plainOnly);
    model.dispatched = dispatchedEvents();
    RenderGl gl = makeRenderGl(
        layers, [window] { bridge::swapBuffers(window); }, [window] { return bridge::remakeWindowBuffers(window); });
    // Each pass reads what the window system's events left, applies a
    // command if one is queued (a burst is applied whole before the next
    // frame, so intermediate layer contents are never shown), else does the
    // pass's work, then reads events as the model says.
    while (bridge::windowShouldClose(window) == 0 && !wake.stopRequested()) {
        const bool sizeOwed = sendOwedSize();
        takeEvent(
            model, gl,
            WindowRead{currentDrawnArea(), dispatchedEvents(), std::exchange(contentsLost, false), SceneClock::now()});
        if (auto command = drawQueue.tryTake()) {
            takeEvent(model, gl, CommandTaken{std::move(*command), SceneClock::now()});
            continue;
        }
        takeEvent(model, gl, PassIdle{SceneClock::now()});
        // A put that lands after the tryTake above posts an empty event, so
        // a wait returns and the next pass takes it.
        readEvents(eventRead(model, SceneClock::now(), sizeOwed));
    }
    if (wake.stopRequested()) {
        // Input that reached the window before the stop still reaches the
        // editor, as it would before a close request.
        bridge::pollEvents();
    }
    wake.endWakeUps();
    bridge::terminate();
}

#include "app/render-loop.h"

#include <algorithm>
#include <utility>

#include "app/input-dispatch.h"
#include "app/render-loop-step.h"
#include "app/scene.h"
#include "bridge/glfw-export.h"
#include "bridge/glfw-input.h"
#include "common/overloaded.h"

namespace {

// How long a frame put off for want of memory waits before its next try,
// unless input comes first.
constexpr std::chrono::milliseconds FRAME_RETRY{100};
// As often as the editor tries again a size it had no memory for.
constexpr std::chrono::milliseconds SIZE_RESEND{10};

// Set inside waitEvents or pollEvents, on the main thread, when the window
// system has dropped what the window showed.
bool contentsLost = false;

void carryOut(Scene& scene, const std::vector<LoopOp>& ops)
{
    for (const LoopOp& op : ops) {
        std::visit(Overloaded{
                       [&](const WantFrame&) { sceneContentsLost(scene); },
                       [&](const ReuseBatches&) { reuseEveryBatch(); },
                       [&](const InputCame& came) { sceneInputCame(scene, came.at); },
                   },
                   op);
    }
}

// Steps the loop's model and carries out what it asks.
void stepLoop(LoopModel& loop, Scene& scene, const LoopEvent& event)
{
    LoopStep next = step(std::move(loop), event);
    loop = std::move(next.model);
    carryOut(scene, next.ops);
}

} // namespace

void onWindowRefresh() { contentsLost = true; }

void runRenderLoop(GLFWwindow* window, const RenderLayers& layers, Queue<DrawCommand>& drawQueue, int initialGridFloats,
                   LoopWake& wake, bool plainOnly)
{
    bridge::setWindowRefreshCallback(window);
    wake.startWakeUps();
    const DrawnArea initial = currentDrawnArea();
    Scene scene = makeScene(layers, initialGridFloats, initial.width, initial.height, plainOnly);
    LoopModel loop{initial, NothingOwed{}, std::nullopt};
    while (bridge::windowShouldClose(window) == 0 && !wake.stopRequested()) {
        const bool sizeOwed = sendOwedSize();
        const DrawnArea area = currentDrawnArea();
        auto now = SceneClock::now();
        fitScene(scene, area, now);
        stepLoop(loop, scene, SizeRead{area});
        // A burst of commands is applied whole before the next frame, so
        // intermediate layer contents are never shown.
        if (auto command = drawQueue.tryTake()) {
            applyCommand(scene, *command, now);
            stepLoop(loop, scene, CommandTaken{});
            continue;
        }
        // Input handled in any wait below counts as input that came.
        const Dispatched dispatched = dispatchedEvents();
        const LoopWork work = nextWork(loop, frameDue(scene, now, answerAwaited(loop, now)), sliceLeft(scene), now);
        std::visit(Overloaded{
                       [&](const DrawFrame&) {
                           if (!drawSceneFrame(scene, now)) {
                               // Memory is short: the window keeps what it
                               // shows, input is still read, and the frame
                               // is tried again once memory may be back.
                               bridge::waitEventsFor(std::chrono::duration<double>(FRAME_RETRY).count());
                               return;
                           }
                           bridge::swapBuffers(window);
                           sceneFrameShown(scene, SceneClock::now());
                           warmUpCopies(scene);
                           stepLoop(loop, scene, FrameShown{});
                       },
                       [&](const WaitForAnswer& wait) {
                           // Waited for, not polled, so the editor has the
                           // processor; the answer's put posts an empty event,
                           // which ends the wait, also if it came before it.
                           bridge::waitEventsFor(std::chrono::duration<double>(wait.left).count());
                       },
                       [&](const DrawSlice&) {
                           drawNextSlice(scene);
                           stepLoop(loop, scene, SliceDrawn{});
                       },
                       [](const NoWork&) {},
                   },
                   work);
        // A put that lands after the tryTake above posts an empty event, so
        // the wait returns and the next pass takes it.
        switch (eventRead(sliceLeft(scene), frameDue(scene, SceneClock::now()), sizeOwed)) {
        case EventRead::Poll:
            bridge::pollEvents();
            break;
        case EventRead::WaitToResend:
            bridge::waitEventsFor(std::chrono::duration<double>(SIZE_RESEND).count());
            break;
        case EventRead::Wait:
            bridge::waitEvents();
            break;
        }
        stepLoop(loop, scene, InputRead{dispatched, dispatchedEvents(), sliceLeft(scene), SceneClock::now()});
        if (contentsLost) {
            contentsLost = false;
            sceneContentsLost(scene);
        }
    }
    if (wake.stopRequested()) {
        // Input that reached the window before the stop still reaches the
        // editor, as it would before a close request.
        bridge::pollEvents();
    }
    wake.endWakeUps();
    bridge::terminate();
}

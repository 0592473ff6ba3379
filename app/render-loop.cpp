#include "app/render-loop.h"

#include "app/input-dispatch.h"
#include "app/scene.h"
#include "bridge/glfw-export.h"
#include "bridge/glfw-input.h"

namespace {

// Set inside waitEvents or pollEvents, on the main thread, when the window
// system has dropped what the window showed.
bool contentsLost = false;

// Input read between slices gets this long for the editor's answer before
// the next slice, so that its result shows first. A completed triangle of a
// large drawing takes the editor a few milliseconds.
constexpr std::chrono::milliseconds ANSWER_WAIT{5};

} // namespace

void onWindowRefresh() { contentsLost = true; }

void runRenderLoop(GLFWwindow* window, const RenderLayers& layers, Queue<DrawCommand>& drawQueue, int initialGridFloats,
                   LoopWake& wake, bool plainOnly)
{
    bridge::setWindowRefreshCallback(window);
    wake.startWakeUps();
    const DrawnArea initial = currentDrawnArea();
    Scene scene = makeScene(layers, initialGridFloats, initial.width, initial.height, plainOnly);
    bool awaitingAnswer = false;
    SceneClock::time_point answerBy{};
    while (bridge::windowShouldClose(window) == 0 && !wake.stopRequested()) {
        const DrawnArea area = currentDrawnArea();
        auto now = SceneClock::now();
        fitScene(scene, area.width, area.height, area.bottom, area.clamped, now);
        // A burst of commands is applied whole before the next frame, so
        // intermediate layer contents are never shown.
        if (auto command = drawQueue.tryTake()) {
            applyCommand(scene, *command, now);
            awaitingAnswer = false;
            continue;
        }
        // Input handled in any wait below counts as input that came.
        const unsigned dispatched = dispatchedEvents();
        if (frameDue(scene, now)) {
            drawSceneFrame(scene, now);
            bridge::swapBuffers(window);
            sceneFrameShown(scene, SceneClock::now());
            warmUpCopies(scene);
        } else if (awaitingAnswer && now < answerBy) {
            // Waited for, not polled, so the editor has the processor; the
            // answer's put posts an empty event, which ends the wait, also
            // if it came before it.
            bridge::waitEventsFor(std::chrono::duration<double>(answerBy - now).count());
        } else if (sliceLeft(scene)) {
            awaitingAnswer = false;
            drawNextSlice(scene);
        }
        // A put that lands after the tryTake above posts an empty event, so
        // the wait returns and the next pass takes it.
        if (sliceLeft(scene) || frameDue(scene, SceneClock::now())) {
            bridge::pollEvents();
        } else {
            bridge::waitEvents();
        }
        if (dispatchedEvents() != dispatched) {
            sceneInputCame(scene, SceneClock::now());
        }
        if (dispatchedEvents() != dispatched && sliceLeft(scene) && !awaitingAnswer) {
            awaitingAnswer = true;
            answerBy = SceneClock::now() + ANSWER_WAIT;
        }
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

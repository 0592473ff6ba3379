#include "app/render-loop.h"

#include <algorithm>
#include <utility>

#include "app/input-dispatch.h"
#include "app/scene.h"
#include "bridge/glfw-export.h"
#include "bridge/glfw-input.h"

namespace {

// Set inside waitEvents or pollEvents, on the main thread, when the window
// system has dropped what the window showed.
bool contentsLost = false;

// Input read between slices gets this long for the editor's answer before
// the next slice, so that its result shows first. A press mostly has one,
// and a triangle it completes in a large drawing takes the editor a few
// milliseconds on a busy machine; other input (a pointer move within a
// cell, a release) mostly has none, and each such wait holds the redraw up.
constexpr std::chrono::milliseconds PRESS_ANSWER_WAIT{20};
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
    // The window system's buffers of a size the window has left are let go
    // only at the second frame after the change, which is then owed; the
    // renderer's batches may still keep them, and pictures of a large size,
    // until each is reused after that frame.
    std::pair<int, int> size{initial.width, initial.height};
    bool secondFrameOwed = false;
    bool batchesToReuse = false;
    bool awaitingAnswer = false;
    SceneClock::time_point answerBy{};
    while (bridge::windowShouldClose(window) == 0 && !wake.stopRequested()) {
        sendOwedSize();
        const DrawnArea area = currentDrawnArea();
        auto now = SceneClock::now();
        fitScene(scene, area.width, area.height, area.bottom, area.clamped, now);
        if (size != std::pair{area.width, area.height}) {
            batchesToReuse = batchesToReuse || static_cast<double>(size.first) * size.second >= LARGE_PICTURE_PIXELS;
            size = {area.width, area.height};
            secondFrameOwed = true;
        }
        // A burst of commands is applied whole before the next frame, so
        // intermediate layer contents are never shown.
        if (auto command = drawQueue.tryTake()) {
            applyCommand(scene, *command, now);
            awaitingAnswer = false;
            continue;
        }
        // Input handled in any wait below counts as input that came.
        const Dispatched dispatched = dispatchedEvents();
        const bool answerAwaited = awaitingAnswer && now < answerBy;
        if (frameDue(scene, now, answerAwaited)) {
            drawSceneFrame(scene, now);
            bridge::swapBuffers(window);
            sceneFrameShown(scene, SceneClock::now());
            warmUpCopies(scene);
            if (secondFrameOwed) {
                secondFrameOwed = false;
                sceneContentsLost(scene);
            } else if (batchesToReuse) {
                // The window's back buffer, cleared, is drawn whole before
                // the next swap.
                batchesToReuse = false;
                reuseEveryBatch();
            }
        } else if (answerAwaited) {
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
        const Dispatched since = dispatchedEvents();
        // A release shows nothing new, so slices need not shorten for it.
        if (since.events - since.releases != dispatched.events - dispatched.releases) {
            sceneInputCame(scene, SceneClock::now());
        }
        // A press lengthens a shorter wait under way; other input never
        // lengthens one, so that a stream of pointer moves cannot stop a redraw.
        const bool pressed = since.presses != dispatched.presses;
        if (since != dispatched && sliceLeft(scene) && (!awaitingAnswer || pressed)) {
            const auto by = SceneClock::now() + (pressed ? PRESS_ANSWER_WAIT : ANSWER_WAIT);
            answerBy = awaitingAnswer ? std::max(answerBy, by) : by;
            awaitingAnswer = true;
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

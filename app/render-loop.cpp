#include "app/render-loop.h"

#include <cstdlib>

#include "app/layer-cache.h"
#include "bridge/glfw-export.h"
#include "bridge/glfw-input.h"

namespace {

// Set inside waitEvents or pollEvents, on the main thread, when the window
// system has dropped what the window showed.
bool contentsLost = false;

struct FrameState {
    bool onScreen = false; // the last frame shows every applied command
};

// Whether the next pass has something to do before any event or command
// arrives (a frame, or the next slice of the cache); if not, the loop sleeps
// instead of polling.
bool workLeft(const FrameState& frame, const Scene& scene) { return !frame.onScreen || sceneUnfinished(scene); }

} // namespace

void onWindowRefresh() { contentsLost = true; }

void runRenderLoop(GLFWwindow* window, const RenderLayers& layers, Queue<DrawCommand>& drawQueue, int initialGridFloats,
                   LoopWake& wake)
{
    bridge::setWindowRefreshCallback(window);
    wake.startWakeUps();
    // TESSELLA_DRAW_UNCACHED set: every frame draws every layer, as the tests
    // that compare cached frames with plain ones need.
    Scene scene = makeScene(layers, initialGridFloats, std::getenv("TESSELLA_DRAW_UNCACHED") == nullptr);
    FrameState frame;
    while (bridge::windowShouldClose(window) == 0 && !wake.stopRequested()) {
        // A burst of commands is applied whole before the next frame, so
        // intermediate layer contents are never shown.
        if (auto command = drawQueue.tryTake()) {
            applyCommand(scene, *command);
            frame.onScreen = false;
            continue;
        }
        if (workLeft(frame, scene)) {
            drawScene(scene);
            bridge::swapBuffers(window);
            frame.onScreen = true;
        }
        // A put that lands after the tryTake above posts an empty event, so
        // the wait returns and the next pass takes it.
        if (workLeft(frame, scene)) {
            bridge::pollEvents();
        } else {
            bridge::waitEvents();
        }
        if (contentsLost) {
            contentsLost = false;
            frame.onScreen = false;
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

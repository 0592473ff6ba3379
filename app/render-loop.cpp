#include "app/render-loop.h"

#include <cstdlib>

#include "app/layer-cache.h"
#include "bridge/glfw-export.h"

void runRenderLoop(GLFWwindow* window, const RenderLayers& layers, Queue<DrawCommand>& drawQueue,
                   int initialGridFloats)
{
    // TESSELLA_DRAW_UNCACHED set: every frame draws every layer, as the tests
    // that compare cached frames with plain ones need.
    Scene scene = makeScene(layers, initialGridFloats, std::getenv("TESSELLA_DRAW_UNCACHED") == nullptr);
    while (bridge::windowShouldClose(window) == 0) {
        // A burst of commands is applied whole before the next frame, so
        // intermediate layer contents are never shown.
        if (auto command = drawQueue.tryTake()) {
            applyCommand(scene, *command);
            continue;
        }
        drawScene(scene);
        bridge::swapBuffers(window);
        bridge::pollEvents();
    }
    bridge::terminate();
}

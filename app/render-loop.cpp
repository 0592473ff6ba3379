#include "app/render-loop.h"

#include "bridge/glfw-export.h"

void runRenderLoop(GLFWwindow* window, const RenderLayers& layers, Queue<DrawCommand>& drawQueue,
                   int initialGridFloats)
{
    LayerCounts counts{initialGridFloats / PLAIN_VERTEX_FLOATS, 0, 0};
    while (bridge::windowShouldClose(window) == 0) {
        // A burst of commands is applied whole before the next frame, so
        // intermediate layer contents are never shown.
        if (auto command = drawQueue.tryTake()) {
            applyDrawCommand(layers, counts, *command);
            continue;
        }
        drawFrame(layers, counts);
        bridge::swapBuffers(window);
        bridge::pollEvents();
    }
    bridge::terminate();
}

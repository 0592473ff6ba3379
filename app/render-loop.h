#pragma once

#include "app/draw-command.h"
#include "app/queue.h"
#include "app/render-layers.h"

struct GLFWwindow;

// Runs on the main thread until the window is asked to close: applies every
// waiting command, then draws a frame and polls events. Calls terminate()
// before it returns; commands still queued then are dropped.
void runRenderLoop(GLFWwindow* window, const RenderLayers& layers, Queue<DrawCommand>& drawQueue,
                   int initialGridFloats);

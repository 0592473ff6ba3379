#pragma once

#include "app/draw-command.h"
#include "app/loop-wake.h"
#include "app/queue.h"
#include "app/render-layers.h"

struct GLFWwindow;

// Runs on the main thread until the window is asked to close or a stop is
// requested: applies every waiting command, draws a frame when something is
// to be shown, then sleeps until an event or a wake-up arrives; while a
// picture is being redrawn it draws slices instead, reading events between
// them. plainOnly draws every layer in every frame. Calls terminate() before
// it returns; commands still queued then are dropped.
void runRenderLoop(GLFWwindow* window, const RenderLayers& layers, Queue<DrawCommand>& drawQueue, int initialGridFloats,
                   LoopWake& wake, bool plainOnly);

#pragma once

#include <cstdint>
#include <vector>

#include "app/render-ops.h"

// The render model and its GL side as the render loop keeps them, stepped
// by the events the loop sends. Frames are not swapped: tests read them
// from the window's back buffer.
struct Scene {
    RenderModel model;
    RenderGl gl;
};

// A scene drawing width x height of the window; plainOnly draws every layer
// in every frame.
Scene makeScene(const RenderLayers& layers, int initialGridFloats, int width, int height, bool plainOnly);

// A command taken off the draw queue at now.
void applyCommand(Scene& scene, DrawCommand command, SceneClock::time_point now = SceneClock::now());

// The drawn area read as area at now, with no input since the last read.
void fitScene(Scene& scene, const DrawnArea& area, SceneClock::time_point now = SceneClock::now());

// The next slice of the redraw, once the passes before it have drawn the
// frames due, as the loop's passes do.
void drawNextSlice(Scene& scene);
void finishSlices(Scene& scene);

// A pass at now that draws the frame due then (a frame not due fails the
// test); false if the frame was left unfinished and put off.
bool drawDueFrame(Scene& scene, SceneClock::time_point now = SceneClock::now());

// The window's back buffer, width x height of it from the lower left
// corner, as RGBA bytes.
std::vector<std::uint8_t> windowPixels(int width, int height);

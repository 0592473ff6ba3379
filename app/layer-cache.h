#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "app/draw-command.h"
#include "app/render-layers.h"

// The grid and the triangle layer drawn into an offscreen framebuffer with
// the window's sample count, so that a frame is a copy of it with the markers
// on top. It is redrawn only when those layers or the viewport size change,
// a bounded slice of triangles per frame, so that events are read between
// slices however large the drawing is.
struct LayerCache {
    std::uint32_t framebuffer = 0;
    std::uint32_t renderbuffer = 0;
    int samples = 0;
    // The first frame is drawn without the cache: making its storage and
    // its first copy take several frames' time on a software renderer, so
    // they come right after the window shows something.
    bool firstFrameDrawn = false;
    bool sized = false; // storage made, usable or not, for width x height
    int width = 0;
    int height = 0;
    bool usable = false;    // complete at that size and copied into the window without an error
    bool gridDrawn = false; // cleared and the grid drawn since the last change
    int drawnTriangles = 0; // triangles of the layer drawn on it, from the first on
};

// A slice is measured in pixels a triangle covers, plus a fixed setup cost
// per triangle, since filling is what costs time; how many it holds is
// learnt from how long the last one took to draw.
inline constexpr double TRIANGLE_SETUP_PIXELS = 256.0;
inline constexpr double FIRST_SLICE_PIXELS = 1 << 20;
inline constexpr double MAX_SLICE_PIXELS = 1e12;
inline constexpr int MAX_SLICE_TRIANGLES = 1 << 16;
inline constexpr std::chrono::milliseconds SLICE_TIME{20};

// What the render loop keeps between frames.
struct Scene {
    RenderLayers layers;
    LayerCounts counts;
    std::optional<LayerCache> cache; // nothing: every frame draws every layer
    // The arrays the layers hold, to tell an extended or repeated array from
    // a new one; the grid is unknown until the first command replaces it.
    std::optional<VertexArray> grid;
    VertexArray triangles;
    double slicePixels = FIRST_SLICE_PIXELS;
};

// Whether next begins with every float of previous, bit for bit.
bool extendsArray(const VertexArray& previous, const VertexArray& next);

// The triangles from first on (before end) of a layer, as many as fit in
// pixels at a viewport of width x height, but at least one and at most
// MAX_SLICE_TRIANGLES; with what they cost. A triangle costs at most the
// whole viewport, also with coordinates that are not finite.
struct Slice {
    int triangles = 0;
    double pixels = 0.0;
    bool operator==(const Slice&) const = default;
};
Slice sliceFrom(const VertexArray& layer, int first, int end, double pixels, int width, int height);

// The pixels of the next slice after one that cost spent and took this long
// to draw: aimed at SLICE_TIME, changed at most twofold per slice, within
// TRIANGLE_SETUP_PIXELS and MAX_SLICE_PIXELS.
double nextSlicePixels(double last, double spent, std::chrono::nanoseconds took);

// The layers with the counts the render loop starts from; with cached set,
// also the cache's framebuffer (its storage comes with the first frame).
// Needs the context current with the window's framebuffer bound.
Scene makeScene(const RenderLayers& layers, int initialGridFloats, bool cached);

// Applies the command to the layers, keeps its arrays and marks what the
// cache has to redraw: nothing for markers or an array that repeats or
// extends the layer's last one (only the new triangles), all of it otherwise.
// The command is left with its arrays taken.
void applyCommand(Scene& scene, DrawCommand& command);

// One frame into the window's back buffer: the next slice onto the cache, the
// cache copied into the window and the markers over it. The first frame, and
// any without a usable cache at the viewport's size, draws every layer as
// drawFrame does.
void drawScene(Scene& scene);

// Whether the cache still has to be drawn on: frames must go on without
// waiting for events until it is complete.
bool sceneUnfinished(const Scene& scene);

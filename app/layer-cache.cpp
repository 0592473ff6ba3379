/*
 * Draws the scene either whole or from an offscreen copy of the grid and triangles that is filled
 * slice by slice. applyCommand passes new arrays to the layers, then compares them with those kept
 * in the Scene to decide whether the copy so far can stay. drawScene sizes the cache, adds at most
 * one slice, copies it to the window and puts the markers on top. gridDrawn and drawnTriangles
 * carry the progress from frame to frame, and sceneUnfinished reads them to tell whether more
 * frames are needed.
 */
#include "app/layer-cache.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "bridge/gles3-export.h"
#include "editor/overloaded.h"

bool extendsArray(const VertexArray& previous, const VertexArray& next)
{
    // Bits are compared, so 0.0 and -0.0 differ while a NaN matches its own copy. An empty
    // previous array begins any other and skips memcmp, as its data pointer may be null.
    return next.size() >= previous.size() &&
           (previous.empty() || std::memcmp(previous.data(), next.data(), previous.size() * sizeof(float)) == 0);
}

Slice sliceFrom(const VertexArray& layer, int first, int end, double pixels, int width, int height)
{
    const double viewport = static_cast<double>(width) * height;
    // Clip space is 2 by 2, so one unit of its area is a quarter of the viewport: 120000 pixels at
    // 800 x 600. There the triangle (-1,-1), (1,-1), (-1,1) has a cross product of 4 and an area
    // of 2, covers 240000 pixels and costs 240256, so four of them fit in FIRST_SLICE_PIXELS.
    const double pixelsPerClipArea = viewport / 4.0;
    Slice slice;
    for (int t = first; t < end && slice.triangles < MAX_SLICE_TRIANGLES; ++t) {
        const float* v = layer.data() + 6 * static_cast<std::size_t>(t);
        const double cross = (static_cast<double>(v[2]) - v[0]) * (static_cast<double>(v[5]) - v[1]) -
                             (static_cast<double>(v[4]) - v[0]) * (static_cast<double>(v[3]) - v[1]);
        const double area = std::abs(cross) / 2.0 * pixelsPerClipArea;
        // Clipping keeps what a triangle covers inside the viewport.
        const double cost = TRIANGLE_SETUP_PIXELS + (area < viewport ? area : viewport);
        // The first triangle is taken whatever it costs; otherwise one dearer than the budget
        // would stop progress for good.
        if (slice.triangles > 0 && slice.pixels + cost > pixels) {
            break;
        }
        ++slice.triangles;
        slice.pixels += cost;
    }
    return slice;
}

double nextSlicePixels(double last, double spent, std::chrono::nanoseconds took)
{
    const double target = static_cast<double>(std::chrono::nanoseconds(SLICE_TIME).count());
    const double nanoseconds = static_cast<double>(std::max<std::chrono::nanoseconds::rep>(took.count(), 1));
    // If last and spent are both 1000000, a slice of 40 ms gives 500000; one of 5 ms aims at
    // 4000000 but is held to 2000000.
    const double aimed = std::clamp(spent * target / nanoseconds, last / 2.0, last * 2.0);
    return std::clamp(aimed, TRIANGLE_SETUP_PIXELS, MAX_SLICE_PIXELS);
}

namespace {

void redrawAll(Scene& scene)
{
    if (scene.cache) {
        scene.cache->gridDrawn = false;
        scene.cache->drawnTriangles = 0;
    }
    scene.slicePixels = FIRST_SLICE_PIXELS;
}

void keepTriangles(Scene& scene, VertexArray&& triangles)
{
    if (!extendsArray(scene.triangles, triangles)) {
        redrawAll(scene);
    }
    scene.triangles = std::move(triangles);
}

void keepGrid(Scene& scene, VertexArray&& grid)
{
    // Equal length and an equal beginning mean the same grid. Even a grid that only grows needs a
    // full redraw, since triangles may already lie over the old one.
    if (!scene.grid || grid.size() != scene.grid->size() || !extendsArray(*scene.grid, grid)) {
        redrawAll(scene);
    }
    scene.grid = std::move(grid);
}

void drainErrors()
{
    // Bounded: a lost context may report an error on every call.
    for (int i = 0; i < 16 && bridge::getError() != bridge::NO_ERROR; ++i) {
    }
}

// New storage at the viewport's size; usable only if the framebuffer is
// complete with the window's sample count and a copy into the window works.
void resizeCache(LayerCache& cache, int width, int height)
{
    // Set before anything can fail, so that drawScene does not retry the same size every frame.
    cache.sized = true;
    cache.width = width;
    cache.height = height;
    cache.usable = false;
    if (width <= 0 || height <= 0) {
        return;
    }
    // Older errors are cleared first, so that the check below speaks for this storage and copy.
    drainErrors();
    bridge::bindRenderbuffer(cache.renderbuffer);
    bridge::renderbufferStorageMultisample(cache.samples, width, height);
    bridge::bindFramebuffer(cache.framebuffer);
    if (bridge::framebufferComplete() && bridge::renderbufferSamples() == cache.samples) {
        bridge::bindDrawFramebuffer(0);
        bridge::blitFramebuffer(width, height);
        cache.usable = bridge::getError() == bridge::NO_ERROR;
    }
    bridge::bindFramebuffer(0);
}

void drawSlice(Scene& scene, LayerCache& cache)
{
    if (!cache.gridDrawn) {
        bridge::clearColor(1.0f, 1.0f, 1.0f, 1.0f);
        bridge::clear();
        drawLayer(scene.layers.gridLayer, GRID_LAYER, 0, scene.counts.grid);
        cache.gridDrawn = true;
        cache.drawnTriangles = 0;
    }
    // The count is in vertices and the array in floats, six to a triangle; taking the smaller
    // keeps sliceFrom inside the array.
    const int total = std::min(scene.counts.triangles / 3, static_cast<int>(scene.triangles.size() / 6));
    if (cache.drawnTriangles >= total) {
        return;
    }
    const Slice slice =
        sliceFrom(scene.triangles, cache.drawnTriangles, total, scene.slicePixels, cache.width, cache.height);
    const auto start = std::chrono::steady_clock::now();
    drawLayer(scene.layers.triangleLayer, TRIANGLE_LAYER, 3 * cache.drawnTriangles, 3 * slice.triangles);
    // Drawing is asynchronous; only a finished slice tells what it cost.
    bridge::finish();
    scene.slicePixels = nextSlicePixels(scene.slicePixels, slice.pixels, std::chrono::steady_clock::now() - start);
    cache.drawnTriangles += slice.triangles;
}

} // namespace

Scene makeScene(const RenderLayers& layers, int initialGridFloats, bool cached)
{
    Scene scene;
    scene.layers = layers;
    scene.counts = LayerCounts{initialGridFloats / PLAIN_VERTEX_FLOATS, 0, 0};
    if (cached) {
        LayerCache cache;
        // Read before the new framebuffer is bound, while the window's is still the current one.
        cache.samples = bridge::framebufferSamples();
        cache.framebuffer = bridge::createFramebuffer();
        cache.renderbuffer = bridge::createRenderbuffer();
        // A renderbuffer name becomes an object when first bound, and only
        // an object can be attached.
        bridge::bindRenderbuffer(cache.renderbuffer);
        bridge::bindFramebuffer(cache.framebuffer);
        bridge::framebufferRenderbuffer(cache.renderbuffer);
        bridge::bindFramebuffer(0);
        scene.cache = cache;
    }
    return scene;
}

void applyCommand(Scene& scene, DrawCommand& command)
{
    // Has to come first, because the calls below move the arrays out of the command.
    applyDrawCommand(scene.layers, scene.counts, command);
    if (!scene.cache) {
        return;
    }
    std::visit(Overloaded{
                   [](ClearMarkers&) {},
                   [](ReplaceMarkers&) {},
                   [&](ReplaceGrid& c) { keepGrid(scene, std::move(c.grid)); },
                   [&](ReplaceTrianglesClearMarkers& c) { keepTriangles(scene, std::move(c.triangles)); },
                   [&](ReplaceTrianglesAndMarkers& c) { keepTriangles(scene, std::move(c.triangles)); },
                   [&](ReplaceAllLayers& c) {
                       keepTriangles(scene, std::move(c.triangles));
                       keepGrid(scene, std::move(c.grid));
                   },
               },
               command);
}

void drawScene(Scene& scene)
{
    if (!scene.cache) {
        drawFrame(scene.layers, scene.counts);
        return;
    }
    LayerCache& cache = *scene.cache;
    if (!cache.firstFrameDrawn) {
        cache.firstFrameDrawn = true;
        drawFrame(scene.layers, scene.counts);
        return;
    }
    int width = 0;
    int height = 0;
    bridge::viewportSize(width, height);
    if (!cache.sized || width != cache.width || height != cache.height) {
        resizeCache(cache, width, height);
        redrawAll(scene);
    }
    if (!cache.usable) {
        drawFrame(scene.layers, scene.counts);
        return;
    }
    bridge::bindFramebuffer(cache.framebuffer);
    drawSlice(scene, cache);
    // The window is cleared as well, for the part of it the viewport does
    // not cover while a resize is on its way.
    bridge::bindDrawFramebuffer(0);
    bridge::clearColor(1.0f, 1.0f, 1.0f, 1.0f);
    bridge::clear();
    bridge::blitFramebuffer(width, height);
    // Drawn after the copy, which would cover them; as they are never in the cache, changing them
    // leaves it valid.
    if (scene.counts.markers > 0) {
        drawLayer(scene.layers.markerLayer, MARKER_LAYER, 0, scene.counts.markers);
    }
}

bool sceneUnfinished(const Scene& scene)
{
    if (!scene.cache || !scene.cache->firstFrameDrawn) {
        return false;
    }
    const LayerCache& cache = *scene.cache;
    // The first frame bypassed the cache, so another has to follow to make its storage.
    if (!cache.sized) {
        return true;
    }
    return cache.usable && (!cache.gridDrawn || cache.drawnTriangles < scene.counts.triangles / 3);
}

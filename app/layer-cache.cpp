#include "app/layer-cache.h"

#include <algorithm>
#include <cstring>

#include "bridge/gles3-export.h"
#include "editor/overloaded.h"

bool extendsArray(const VertexArray& previous, const VertexArray& next)
{
    return next.size() >= previous.size() &&
           (previous.empty() || std::memcmp(previous.data(), next.data(), previous.size() * sizeof(float)) == 0);
}

int nextSliceTriangles(int last, std::chrono::nanoseconds passTime)
{
    const double target = static_cast<double>(std::chrono::nanoseconds(SLICE_TIME).count());
    const double took = static_cast<double>(std::max<std::chrono::nanoseconds::rep>(passTime.count(), 1));
    const double aimed = std::clamp(last * target / took, last / 2.0, last * 2.0);
    return static_cast<int>(std::clamp(aimed, double{MIN_SLICE_TRIANGLES}, double{MAX_SLICE_TRIANGLES}));
}

namespace {

void redrawAll(Scene& scene)
{
    if (scene.cache) {
        scene.cache->gridDrawn = false;
        scene.cache->drawnTriangles = 0;
    }
    scene.sliceTriangles = FIRST_SLICE_TRIANGLES;
    scene.sliceStarted.reset();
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
    cache.sized = true;
    cache.width = width;
    cache.height = height;
    cache.usable = false;
    if (width <= 0 || height <= 0) {
        return;
    }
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
    const int total = scene.counts.triangles / 3;
    if (cache.drawnTriangles >= total) {
        scene.sliceStarted.reset();
        return;
    }
    // The time from one slice to the next is what input waits for.
    const auto now = std::chrono::steady_clock::now();
    if (scene.sliceStarted) {
        scene.sliceTriangles = nextSliceTriangles(scene.sliceTriangles, now - *scene.sliceStarted);
    }
    scene.sliceStarted = now;
    const int slice = std::min(scene.sliceTriangles, total - cache.drawnTriangles);
    drawLayer(scene.layers.triangleLayer, TRIANGLE_LAYER, 3 * cache.drawnTriangles, 3 * slice);
    cache.drawnTriangles += slice;
}

} // namespace

Scene makeScene(const RenderLayers& layers, int initialGridFloats, bool cached)
{
    Scene scene;
    scene.layers = layers;
    scene.counts = LayerCounts{initialGridFloats / PLAIN_VERTEX_FLOATS, 0, 0};
    if (cached) {
        LayerCache cache;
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
    if (!cache.sized) {
        return true;
    }
    return cache.usable && (!cache.gridDrawn || cache.drawnTriangles < scene.counts.triangles / 3);
}

#include "app/scene.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

#include "bridge/gles3-export.h"
#include "editor/overloaded.h"

int triangleCount(const LayerCounts& counts) { return counts.triangles / 3; }

namespace {

double trianglePixels(const float* v, double viewport)
{
    const double pixelsPerClipArea = viewport / 4.0;
    const double cross = (static_cast<double>(v[2]) - v[0]) * (static_cast<double>(v[5]) - v[1]) -
                         (static_cast<double>(v[4]) - v[0]) * (static_cast<double>(v[3]) - v[1]);
    const double area = std::abs(cross) / 2.0 * pixelsPerClipArea;
    // Clipping keeps what a triangle covers inside the viewport.
    return TRIANGLE_SETUP_PIXELS + (area < viewport ? area : viewport);
}

// The whole triangles a layer holds.
int trianglesIn(const VertexArray& layer) { return static_cast<int>(layer.size() / TRIANGLE_FLOATS); }

const float* triangleAt(const VertexArray& layer, int t)
{
    return layer.data() + static_cast<std::size_t>(TRIANGLE_FLOATS) * static_cast<std::size_t>(t);
}

} // namespace

double coveredPixels(const VertexArray& layer, int first, int end, int width, int height)
{
    const double viewport = static_cast<double>(width) * height;
    end = std::min(end, trianglesIn(layer));
    double pixels = 0.0;
    for (int t = first; t < end; ++t) {
        pixels += trianglePixels(triangleAt(layer, t), viewport);
    }
    return pixels;
}

namespace {

// A triangle's box and the pixels it covers, as coveredPixels counts them
// without its setup.
struct Extent {
    PixelBox box;
    double area = 0.0;
};

Extent extentOf(const VertexArray& layer, int t, int width, int height)
{
    const double viewport = static_cast<double>(width) * height;
    return {trianglesBox(layer, t, t + 1, width, height),
            trianglePixels(triangleAt(layer, t), viewport) - TRIANGLE_SETUP_PIXELS};
}

// What a triangle of that extent costs within box: its setup and the part
// of its own box there, but at most its area.
double costWithin(const Extent& extent, const PixelBox& box)
{
    const double across = std::min(extent.box.right, box.right) - std::max(extent.box.left, box.left);
    const double up = std::min(extent.box.top, box.top) - std::max(extent.box.bottom, box.bottom);
    return TRIANGLE_SETUP_PIXELS + (across > 0 && up > 0 ? std::min(extent.area, across * up) : 0.0);
}

} // namespace

Slice sliceFrom(const VertexArray& layer, int first, int end, double pixels, int width, int height,
                const PixelBox* within)
{
    const double viewport = static_cast<double>(width) * height;
    Slice slice;
    for (int t = first; t < end && slice.triangles < MAX_SLICE_TRIANGLES; ++t) {
        const double cost = within != nullptr ? costWithin(extentOf(layer, t, width, height), *within)
                                              : trianglePixels(triangleAt(layer, t), viewport);
        if (slice.triangles > 0 && slice.pixels + cost > pixels) {
            break;
        }
        ++slice.triangles;
        slice.pixels += cost;
    }
    return slice;
}

double nextSlicePixels(double last, double spent, std::chrono::nanoseconds took, std::chrono::nanoseconds aim)
{
    const double target = static_cast<double>(aim.count());
    const double nanoseconds = static_cast<double>(std::max<std::chrono::nanoseconds::rep>(took.count(), 1));
    const double aimed = std::clamp(spent * target / nanoseconds, last / 2.0, last * 2.0);
    return std::clamp(aimed, TRIANGLE_SETUP_PIXELS, MAX_SLICE_PIXELS);
}

PixelBox trianglesBox(const VertexArray& layer, int first, int end, int width, int height)
{
    end = std::min(end, trianglesIn(layer));
    if (end <= first || width <= 0 || height <= 0) {
        return PixelBox{};
    }
    const double infinity = std::numeric_limits<double>::infinity();
    double low[2] = {infinity, infinity};
    double high[2] = {-infinity, -infinity};
    for (int t = first; t < end; ++t) {
        const float* v = triangleAt(layer, t);
        for (int corner = 0; corner < 3; ++corner) {
            for (int axis = 0; axis < 2; ++axis) {
                const double c = v[corner * PLAIN_VERTEX_FLOATS + axis];
                if (!std::isfinite(c)) {
                    return PixelBox{0, 0, width, height};
                }
                low[axis] = std::min(low[axis], c);
                high[axis] = std::max(high[axis], c);
            }
        }
    }
    // From clip coordinates to pixels, widened by one and kept inside.
    const auto edge = [](double c, int size, int spare) {
        const double pixel = std::floor((c + 1.0) / 2.0 * size) + spare;
        return static_cast<int>(std::clamp(pixel, 0.0, static_cast<double>(size)));
    };
    PixelBox box{edge(low[0], width, -1), edge(low[1], height, -1), edge(high[0], width, 2), edge(high[1], height, 2)};
    if (box.right <= box.left || box.top <= box.bottom) {
        return PixelBox{};
    }
    return box;
}

PixelBox joinBoxes(const PixelBox& a, const PixelBox& b)
{
    const auto empty = [](const PixelBox& box) { return box.right <= box.left || box.top <= box.bottom; };
    if (empty(a)) {
        return b;
    }
    if (empty(b)) {
        return a;
    }
    return PixelBox{std::min(a.left, b.left), std::min(a.bottom, b.bottom), std::max(a.right, b.right),
                    std::max(a.top, b.top)};
}

std::vector<PixelBox> distinctBoxes(const VertexArray& layer, int first, int end, int width, int height)
{
    const auto holds = [](const PixelBox& outer, const PixelBox& inner) {
        return outer.left <= inner.left && outer.bottom <= inner.bottom && inner.right <= outer.right &&
               inner.top <= outer.top;
    };
    std::vector<PixelBox> boxes;
    end = std::min(end, trianglesIn(layer));
    for (int t = first; t < end; ++t) {
        const PixelBox box = trianglesBox(layer, t, t + 1, width, height);
        if (box == PixelBox{} ||
            std::any_of(boxes.begin(), boxes.end(), [&](const PixelBox& b) { return holds(b, box); })) {
            continue;
        }
        std::erase_if(boxes, [&](const PixelBox& b) { return holds(box, b); });
        boxes.push_back(box);
    }
    return boxes;
}

double pixelsWithin(const VertexArray& layer, int end, const std::vector<PixelBox>& boxes, int width, int height,
                    double limit)
{
    end = std::min(end, trianglesIn(layer));
    double pixels = 0.0;
    for (int t = 0; t < end && pixels <= limit; ++t) {
        const Extent extent = extentOf(layer, t, width, height);
        for (const PixelBox& box : boxes) {
            pixels += costWithin(extent, box);
        }
    }
    return pixels;
}

std::chrono::milliseconds sliceTime(SceneClock::time_point lastInput, SceneClock::time_point since,
                                    SceneClock::time_point now)
{
    return lastInput < since || now - lastInput >= QUIET_INPUT ? QUIET_SLICE_TIME : SLICE_TIME;
}

Drawing chooseDrawing(Drawing current, double pixels, int width, int height)
{
    const double viewport = std::max(1.0, static_cast<double>(width) * height);
    if (current == Drawing::Plain) {
        return pixels > CACHE_FROM_VIEWPORTS * viewport ? Drawing::Cached : Drawing::Plain;
    }
    return pixels < PLAIN_BELOW_VIEWPORTS * viewport ? Drawing::Plain : Drawing::Cached;
}

bool progressDue(SceneClock::time_point started, std::optional<SceneClock::time_point> shown,
                 std::chrono::nanoseconds tookToShow, std::chrono::nanoseconds left, SceneClock::time_point now)
{
    if (now - started < PROGRESS_AFTER || left < PROGRESS_UNLESS_LEFT) {
        return false;
    }
    return !shown ||
           now - *shown >= std::max<std::chrono::nanoseconds>(PROGRESS_EVERY, PROGRESS_COST_SHARE * tookToShow);
}

std::chrono::nanoseconds timeToDraw(double pixels, double slicePixels)
{
    const double slices = std::max(0.0, pixels) / std::max(1.0, slicePixels);
    const double nanoseconds = slices * static_cast<double>(std::chrono::nanoseconds(SLICE_TIME).count());
    return std::chrono::nanoseconds(static_cast<std::chrono::nanoseconds::rep>(std::min(nanoseconds, 1e18)));
}

namespace {

void toWindow(const Scene& scene)
{
    bridge::bindFramebuffer(0);
    bridge::viewportFrom(scene.bottom, scene.width, scene.height);
}

// For drawing on the front or the back; the shown picture, if resolved
// from it, then lags it.
void toPicture(Scene& scene, const OffscreenBuffer& buffer)
{
    if (buffer.framebuffer == scene.shownFrom) {
        scene.shownStale = true;
    }
    bindOffscreenBuffer(buffer);
    bridge::viewport(scene.width, scene.height);
}

void drawTriangles(const Scene& scene, int first, int end)
{
    if (end > first) {
        drawLayer(scene.layers.triangleLayer, TRIANGLE_LAYER, 3 * first, 3 * (end - first));
    }
}

void scissorTo(const PixelBox& box) { bridge::scissorTo(box.left, box.bottom, box.right, box.top); }

// White, the grid and the triangles from first to end on the bound framebuffer.
void drawPicture(const Scene& scene, int first, int end)
{
    bridge::clearColor(1.0f, 1.0f, 1.0f, 1.0f);
    bridge::clear();
    drawLayer(scene.layers.gridLayer, GRID_LAYER, 0, scene.counts.grid);
    drawTriangles(scene, first, end);
}

// Slices are done when drawNextSlice returns, so nothing is left to wait for.
void endRedraw(Scene& scene) { scene.redraw = Redraw{}; }

void dropPictures(Scene& scene)
{
    scene.frontWhole = false;
    scene.plainFront.reset();
    endRedraw(scene);
}

void drawPlainly(Scene& scene)
{
    scene.drawing = Drawing::Plain;
    dropPictures(scene);
}

// The pictures, without storage, and what draws the shown one: without
// that, frames copy the front or the back into the window instead.
void makeBuffers(Scene& scene)
{
    if (scene.buffersMade) {
        return;
    }
    scene.front = makeOffscreenBuffer();
    scene.back = makeOffscreenBuffer();
    scene.shown = makeOffscreenBuffer(true);
    scene.pictureDrawer = makePictureDrawer();
    scene.buffersMade = true;
}

// Storage for the buffer at the area's size; without it frames draw every
// layer at this size, which is said once.
bool readyBuffer(Scene& scene, OffscreenBuffer& buffer)
{
    makeBuffers(scene);
    if (sizeOffscreenBuffer(buffer, scene.width, scene.height)) {
        return true;
    }
    if (!scene.failedSize) {
        std::fprintf(stderr,
                     "tessella: no offscreen picture can be made at %d x %d; every frame draws every layer there\n",
                     scene.width, scene.height);
    }
    scene.failedSize = std::pair{scene.width, scene.height};
    releaseOffscreenBuffer(scene.front);
    releaseOffscreenBuffer(scene.back);
    releaseOffscreenBuffer(scene.shown);
    drawPlainly(scene);
    return false;
}

bool pictureAllowed(const Scene& scene)
{
    return !scene.plainOnly && scene.width > 0 && scene.height > 0 &&
           scene.failedSize != std::pair{scene.width, scene.height};
}

double viewportPixels(const Scene& scene) { return static_cast<double>(scene.width) * scene.height; }

// Of the whole picture, or of boxes of the front that cost boxPixels.
void startRedraw(Scene& scene, SceneClock::time_point now, std::vector<PixelBox> boxes = {}, double boxPixels = 0.0)
{
    endRedraw(scene);
    scene.redraw.active = true;
    scene.redraw.since = now;
    scene.redraw.pixelsLeft = boxes.empty() ? scene.trianglePixels + viewportPixels(scene)
                                            : boxPixels + PICTURE_COPY_VIEWPORTS * viewportPixels(scene);
    scene.redraw.boxes = std::move(boxes);
}

// Replaces the front by the back once that is complete.
void finishRedraw(Scene& scene)
{
    std::swap(scene.front, scene.back);
    scene.frontWhole = true;
    scene.shownStale = true;
    scene.plainFront.reset();
    // Frames copying it come after its last slice in GL's order anyway.
    endRedraw(scene);
    scene.frameWanted = true;
}

// Draws on the pictures that have begun: the front if whole, the back if its
// redraw has started. The shown picture, resolved from one of them, then
// lags it only within box, which holds what draw touches.
template <typename Draw>
void drawOnPictures(Scene& scene, const PixelBox& box, const Draw& draw)
{
    const bool shownFresh = !scene.shownStale;
    if (scene.frontWhole && !scene.plainFront) {
        toPicture(scene, scene.front);
        draw();
    }
    if (scene.redraw.active && scene.redraw.started) {
        toPicture(scene, scene.back);
        draw();
    }
    if (shownFresh) {
        scene.shownStale = false;
        scene.shownBehind = joinBoxes(scene.shownBehind, box);
    }
    toWindow(scene);
}

// The new arrays a command brings, before it is applied; markers cleared
// bring an empty array.
struct Brought {
    const VertexArray* grid = nullptr;
    const TriangleVertices* triangles = nullptr;
    const VertexArray* markers = nullptr;
};

const VertexArray NO_MARKERS;

Brought broughtBy(const DrawCommand& command)
{
    return std::visit(Overloaded{
                          [](const ClearMarkers&) {
                              return Brought{nullptr, nullptr, &NO_MARKERS};
                          },
                          [](const ReplaceMarkers& c) {
                              return Brought{nullptr, nullptr, &c.markers};
                          },
                          [](const ReplaceGrid& c) {
                              return Brought{&c.grid, nullptr, nullptr};
                          },
                          [](const ReplaceTrianglesClearMarkers& c) {
                              return Brought{nullptr, &c.triangles, &NO_MARKERS};
                          },
                          [](const ReplaceTrianglesAndMarkers& c) {
                              return Brought{nullptr, &c.triangles, &c.markers};
                          },
                          [](const ReplaceAllLayers& c) {
                              return Brought{&c.grid, &c.triangles, &c.markers};
                          },
                      },
                      command);
}

void keepArrays(Scene& scene, DrawCommand& command)
{
    std::visit(Overloaded{
                   [&](ClearMarkers&) { scene.markers.clear(); },
                   [&](ReplaceMarkers& c) { scene.markers = std::move(c.markers); },
                   [&](ReplaceGrid& c) { scene.grid = std::move(c.grid); },
                   [&](ReplaceTrianglesClearMarkers& c) {
                       scene.triangles = std::move(c.triangles);
                       scene.markers.clear();
                   },
                   [&](ReplaceTrianglesAndMarkers& c) {
                       scene.triangles = std::move(c.triangles);
                       scene.markers = std::move(c.markers);
                   },
                   [&](ReplaceAllLayers& c) {
                       scene.triangles = std::move(c.triangles);
                       scene.grid = std::move(c.grid);
                       scene.markers = std::move(c.markers);
                   },
               },
               command);
}

// What a command takes away from the picture lies in boxes: a hidden grid
// in those of its lines, undone triangles in theirs; none for what touched
// no pixel. Redrawing the front within them can cost far less than the
// whole picture.
struct Repaint {
    std::vector<PixelBox> boxes;
    double pixels = 0.0; // as pixelsWithin counts them, or more than limit
};

std::optional<Repaint> repaintOf(const Scene& scene, const Brought& brought, bool gridChanged, bool takenBack,
                                 double limit)
{
    if (!scene.frontWhole || scene.plainFront || scene.redraw.active) {
        return std::nullopt;
    }
    Repaint repaint;
    if (gridChanged && brought.triangles == nullptr && brought.grid->empty() && scene.grid) {
        repaint.boxes = distinctBoxes(*scene.grid, 0, trianglesIn(*scene.grid), scene.width, scene.height);
    } else if (!gridChanged && takenBack) {
        const PixelBox box = trianglesBox(*scene.triangles.vertices, trianglesIn(*brought.triangles->vertices),
                                          trianglesIn(*scene.triangles.vertices), scene.width, scene.height);
        if (box != PixelBox{}) {
            repaint.boxes.push_back(box);
        }
    } else {
        return std::nullopt;
    }
    const VertexArray& triangles = *(brought.triangles != nullptr ? *brought.triangles : scene.triangles).vertices;
    repaint.pixels = pixelsWithin(triangles, trianglesIn(triangles), repaint.boxes, scene.width, scene.height, limit);
    return repaint;
}

// Draws the slice's part of the boxes from where the last slice stopped,
// spent having gone on the slice already; returns what it cost. Triangles
// completed meanwhile are on the back already, but a box begun after them
// clears them there, so each box draws every triangle there is by then.
double drawBoxesSlice(Scene& scene, double spent)
{
    Redraw& redraw = scene.redraw;
    const int end = triangleCount(scene.counts);
    double pixels = 0.0;
    while (redraw.box < redraw.boxes.size() && spent + pixels < scene.slicePixels) {
        const PixelBox& box = redraw.boxes[redraw.box];
        scissorTo(box);
        if (!redraw.boxBegun) {
            drawPicture(scene, 0, 0);
            redraw.boxBegun = true;
            pixels += static_cast<double>(box.right - box.left) * (box.top - box.bottom);
        }
        const Slice slice = sliceFrom(*scene.triangles.vertices, redraw.next, end, scene.slicePixels - spent - pixels,
                                      scene.width, scene.height, &box);
        drawTriangles(scene, redraw.next, redraw.next + slice.triangles);
        pixels += slice.pixels;
        redraw.next += slice.triangles;
        if (redraw.next >= end) {
            ++redraw.box;
            redraw.next = 0;
            redraw.boxBegun = false;
        }
    }
    bridge::endScissor();
    return pixels;
}

} // namespace

Scene makeScene(const RenderLayers& layers, int initialGridFloats, int width, int height, bool plainOnly)
{
    Scene scene;
    scene.layers = layers;
    scene.counts = LayerCounts{initialGridFloats / PLAIN_VERTEX_FLOATS, 0, 0};
    scene.width = width;
    scene.height = height;
    scene.plainOnly = plainOnly;
    return scene;
}

void fitScene(Scene& scene, int width, int height, int bottom, bool clamped, SceneClock::time_point now)
{
    scene.bottom = bottom;
    scene.clamped = clamped;
    if (width == scene.width && height == scene.height) {
        return;
    }
    scene.width = width;
    scene.height = height;
    // Storage still used by drawing under way is freed only once that is done.
    bridge::finish();
    releaseOffscreenBuffer(scene.front);
    releaseOffscreenBuffer(scene.back);
    releaseOffscreenBuffer(scene.shown);
    scene.shownUnusable = false;
    scene.shownStale = true;
    dropPictures(scene);
    scene.trianglePixels = coveredPixels(*scene.triangles.vertices, 0, triangleCount(scene.counts), width, height);
    scene.drawing =
        pictureAllowed(scene) ? chooseDrawing(scene.drawing, scene.trianglePixels, width, height) : Drawing::Plain;
    if (scene.drawing == Drawing::Cached) {
        startRedraw(scene, now);
    }
}

void applyCommand(Scene& scene, DrawCommand& command, SceneClock::time_point now)
{
    const Brought brought = broughtBy(command);
    const bool markersChanged = brought.markers != nullptr && *brought.markers != scene.markers;
    const int before = triangleCount(scene.counts);
    const bool gridChanged = brought.grid != nullptr && (!scene.grid || *brought.grid != *scene.grid);
    // Grid and triangles are one colour, drawn without blending, so a grid
    // drawn over the triangles changes the same samples as one drawn under
    // them: a grid shown again is drawn on the pictures at once.
    const bool gridAdded = gridChanged && scene.grid && scene.grid->empty() && brought.triangles == nullptr;
    const Follows trianglesFollow =
        brought.triangles != nullptr ? follows(scene.triangles, *brought.triangles) : Follows::Replaces;
    const bool extendsOld = trianglesFollow == Follows::Extends;
    // Triangles taken back: the new array is what the old one begins with.
    const bool takenBack = trianglesFollow == Follows::TakesBack;
    // How many floats of the new array the triangle layer's buffer holds already.
    const int unchangedTriangleFloats = extendsOld  ? static_cast<int>(scene.triangles.vertices->size())
                                        : takenBack ? static_cast<int>(brought.triangles->vertices->size())
                                                    : 0;
    bool extended = extendsOld;
    double pixels = scene.trianglePixels;
    if (brought.triangles != nullptr) {
        const int end = trianglesIn(*brought.triangles->vertices);
        const double added =
            coveredPixels(*brought.triangles->vertices, extended ? before : 0, end, scene.width, scene.height);
        // More than a slice's worth is not drawn in one go: it is redrawn in slices.
        extended = extended && added <= scene.slicePixels;
        pixels = extended ? pixels + added : added;
    }
    const bool pictureChanged = (gridChanged && !gridAdded) || (brought.triangles != nullptr && !extended);
    Drawing next =
        pictureAllowed(scene) ? chooseDrawing(scene.drawing, pixels, scene.width, scene.height) : Drawing::Plain;
    // What was taken away is redrawn in its boxes at once where that costs at
    // most a slice, in slices on a copy of the front where that costs less
    // than the whole picture.
    const double wholePixels = pixels + viewportPixels(scene);
    std::optional<Repaint> repaint;
    if (pictureChanged && scene.drawing == Drawing::Cached && next == Drawing::Cached) {
        repaint = repaintOf(scene, brought, gridChanged, takenBack, wholePixels);
    }
    const bool repaintAtOnce = repaint && repaint->pixels <= scene.slicePixels;
    const bool repaintInSlices =
        repaint && !repaintAtOnce && repaint->pixels + PICTURE_COPY_VIEWPORTS * viewportPixels(scene) < wholePixels;

    // Leaving plain frames: the picture shown, still in the layers, becomes
    // the front, which frames show until a new one is drawn; the grid alone
    // stays drawn plainly. A plainly drawn front becomes a picture before
    // the layers it is drawn from change.
    const bool gridAlone = scene.drawing == Drawing::Plain && before == 0 && !gridChanged && pictureChanged;
    const bool leavingPlain = scene.drawing == Drawing::Plain && next == Drawing::Cached && !gridAlone;
    const bool plainFrontLost = scene.plainFront && pictureChanged;
    if (leavingPlain || plainFrontLost) {
        const int first = scene.plainFront.value_or(0);
        scene.plainFront.reset();
        if (readyBuffer(scene, scene.front)) {
            toPicture(scene, scene.front);
            drawPicture(scene, first, before);
            toWindow(scene);
            scene.frontWhole = true;
        } else {
            next = Drawing::Plain;
        }
    }

    applyDrawCommand(scene.layers, scene.counts, command, unchangedTriangleFloats);
    keepArrays(scene, command);
    scene.trianglePixels = pixels;
    const int after = triangleCount(scene.counts);
    if (gridAlone && next == Drawing::Cached) {
        scene.plainFront = after;
        scene.frontWhole = true;
    }

    if (next == Drawing::Plain) {
        scene.frameWanted = true;
        drawPlainly(scene);
        return;
    }
    scene.drawing = Drawing::Cached;
    if (pictureChanged && !repaintAtOnce) {
        // The window goes on showing the last picture: a frame only for
        // markers that changed (a load with the cursor where it was shows
        // nothing new until its picture is whole).
        scene.frameWanted = scene.frameWanted || markersChanged;
        if (repaintInSlices) {
            startRedraw(scene, now, std::move(repaint->boxes), repaint->pixels);
        } else {
            startRedraw(scene, now);
        }
        return;
    }
    scene.frameWanted = true;
    if (repaintAtOnce) {
        PixelBox all;
        for (const PixelBox& box : repaint->boxes) {
            all = joinBoxes(all, box);
        }
        drawOnPictures(scene, all, [&] {
            for (const PixelBox& box : repaint->boxes) {
                scissorTo(box);
                drawPicture(scene, 0, after);
            }
            bridge::endScissor();
        });
    }
    // The triangle layer is one colour, so triangles drawn out of turn change
    // no pixel: the new ones go on both pictures at once.
    if (after > before) {
        drawOnPictures(scene, trianglesBox(*scene.triangles.vertices, before, after, scene.width, scene.height),
                       [&] { drawTriangles(scene, before, after); });
    }
    if (gridAdded) {
        drawOnPictures(scene, trianglesBox(*scene.grid, 0, trianglesIn(*scene.grid), scene.width, scene.height),
                       [&] { drawLayer(scene.layers.gridLayer, GRID_LAYER, 0, scene.counts.grid); });
    }
}

namespace {

bool progressNow(const Scene& scene, SceneClock::time_point now)
{
    const Redraw& redraw = scene.redraw;
    return progressDue(redraw.since, redraw.progressShown, redraw.progressTook,
                       timeToDraw(redraw.pixelsLeft, scene.slicePixels), now);
}

} // namespace

void sceneContentsLost(Scene& scene) { scene.frameWanted = true; }

bool frameDue(const Scene& scene, SceneClock::time_point now, bool progressHeld)
{
    if (scene.drawing == Drawing::Plain || !scene.redraw.active) {
        return scene.frameWanted;
    }
    const Redraw& redraw = scene.redraw;
    if (redraw.started && progressNow(scene, now)) {
        return scene.frameWanted || !progressHeld;
    }
    return scene.frameWanted && (scene.frontWhole || redraw.progressShown.has_value());
}

void drawSceneFrame(Scene& scene, SceneClock::time_point now)
{
    scene.frameWanted = false;
    toWindow(scene);
    if (scene.drawing == Drawing::Plain) {
        drawFrame(scene.layers, scene.counts);
        return;
    }
    Redraw& redraw = scene.redraw;
    const bool showBack =
        redraw.active && redraw.started && (redraw.progressShown || !scene.frontWhole || progressNow(scene, now));
    if (showBack && (!redraw.progressShown || progressNow(scene, now))) {
        redraw.progressShown = now;
        redraw.progressDrawn = now;
        scene.shownStale = true;
    }
    if (scene.clamped) {
        // The window's part beyond the area drawn.
        bridge::clearColor(1.0f, 1.0f, 1.0f, 1.0f);
        bridge::clear();
    }
    if (!showBack && scene.plainFront) {
        drawPicture(scene, *scene.plainFront, triangleCount(scene.counts));
        if (scene.counts.markers > 0) {
            drawLayer(scene.layers.markerLayer, MARKER_LAYER, 0, scene.counts.markers);
        }
        return;
    }
    const OffscreenBuffer& source = showBack ? scene.back : scene.front;
    if (!scene.shownUnusable && scene.pictureDrawer && sizeOffscreenBuffer(scene.shown, scene.width, scene.height)) {
        if (scene.shownStale || scene.shownFrom != source.framebuffer) {
            copyBuffer(source, scene.shown);
            scene.shownStale = false;
            scene.shownFrom = source.framebuffer;
        } else if (scene.shownBehind != PixelBox{}) {
            copyBufferPart(source, scene.shown, scene.shownBehind);
        }
        scene.shownBehind = PixelBox{};
        drawIntoWindow(scene.shown, *scene.pictureDrawer, scene.bottom);
    } else {
        scene.shownUnusable = true;
        copyIntoWindow(source, scene.bottom);
    }
    toWindow(scene);
    if (scene.counts.markers > 0) {
        drawLayer(scene.layers.markerLayer, MARKER_LAYER, 0, scene.counts.markers);
    }
}

void sceneFrameShown(Scene& scene, SceneClock::time_point now)
{
    Redraw& redraw = scene.redraw;
    if (redraw.progressDrawn) {
        // The next progress is counted from the end of this one, so slices
        // go on between progress frames however long each takes.
        redraw.progressTook = now - *redraw.progressDrawn;
        redraw.progressShown = now;
        redraw.progressDrawn.reset();
    }
}

void warmUpCopies(Scene& scene)
{
    if (scene.copiesWarm) {
        return;
    }
    scene.copiesWarm = true;
    if (scene.plainOnly || scene.buffersMade) {
        return;
    }
    makeBuffers(scene);
    // The renderer builds its copy and resolve code per kind of size, and a
    // power of two is a kind of its own: the side is one that windows have.
    constexpr int SIDE = 7;
    if (sizeOffscreenBuffer(scene.front, SIDE, SIDE) && sizeOffscreenBuffer(scene.back, SIDE, SIDE) &&
        sizeOffscreenBuffer(scene.shown, SIDE, SIDE)) {
        // Nothing of this is shown: the window's back buffer is drawn whole
        // before the next swap.
        bindOffscreenBuffer(scene.front);
        bridge::viewport(SIDE, SIDE);
        drawPicture(scene, 0, 0);
        copyBuffer(scene.front, scene.back);
        copyBuffer(scene.back, scene.shown);
        if (scene.pictureDrawer) {
            drawIntoWindow(scene.shown, *scene.pictureDrawer, 0);
        } else {
            copyIntoWindow(scene.back, 0);
        }
        // Freed only once the copies are done, as after any other use.
        bridge::finish();
    }
    releaseOffscreenBuffer(scene.front);
    releaseOffscreenBuffer(scene.back);
    releaseOffscreenBuffer(scene.shown);
    scene.shownStale = true;
    toWindow(scene);
}

void sceneInputCame(Scene& scene, SceneClock::time_point now) { scene.lastInput = now; }

bool sliceLeft(const Scene& scene) { return scene.drawing == Drawing::Cached && scene.redraw.active; }

void drawNextSlice(Scene& scene)
{
    if (!readyBuffer(scene, scene.back)) {
        scene.frameWanted = true;
        return;
    }
    Redraw& redraw = scene.redraw;
    // The shown picture, if resolved from the back, is its progress: it is
    // brought up to date by the progress frames, not by each slice.
    bindOffscreenBuffer(scene.back);
    bridge::viewport(scene.width, scene.height);
    const auto given = SceneClock::now();
    double pixels = 0.0;
    if (!redraw.started) {
        if (redraw.boxes.empty()) {
            drawPicture(scene, 0, 0);
            pixels += viewportPixels(scene);
        } else {
            copyBuffer(scene.front, scene.back);
            bindOffscreenBuffer(scene.back);
            pixels += PICTURE_COPY_VIEWPORTS * viewportPixels(scene);
        }
        redraw.started = true;
        redraw.next = 0;
        redraw.end = triangleCount(scene.counts);
    }
    if (redraw.boxes.empty()) {
        const Slice slice =
            sliceFrom(*scene.triangles.vertices, redraw.next, redraw.end, scene.slicePixels, scene.width, scene.height);
        drawTriangles(scene, redraw.next, redraw.next + slice.triangles);
        pixels += slice.pixels;
        redraw.next += slice.triangles;
    } else {
        pixels += drawBoxesSlice(scene, pixels);
    }
    redraw.pixelsLeft -= pixels;
    // Drawing is asynchronous: events are read between slices only if the
    // slices do not pile up in GL, and only a finished slice tells what it
    // cost. One slice at a time: a command read between slices then waits
    // for the rest of one slice, not of two overlapping ones.
    bridge::finish();
    const auto done = SceneClock::now();
    scene.slicePixels =
        nextSlicePixels(scene.slicePixels, pixels, done - given, sliceTime(scene.lastInput, redraw.since, done));
    toWindow(scene);
    if (redraw.boxes.empty() ? redraw.next >= redraw.end : redraw.box >= redraw.boxes.size()) {
        finishRedraw(scene);
    }
}

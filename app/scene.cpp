#include "app/scene.h"

#include <cstdio>
#include <new>
#include <utility>

#include "app/memory-reserve.h"
#include "bridge/gles3-export.h"
#include "common/overloaded.h"

namespace {

double viewportPixels(const Scene& scene) { return pixelsOf(scene.area); }

// Made when first needed; none, which is said, without memory for them,
// and the caller then draws plainly, trying again when next needed.
Pictures* picturesOf(Scene& scene)
{
    if (!scene.pictures) {
        try {
            scene.pictures = makePictures();
        } catch (const std::bad_alloc& failure) {
            sayOutOfMemory(failure.what());
            return nullptr;
        }
    }
    return &*scene.pictures;
}

// Frames drawn plainly follow no drawing on the pictures, so they need
// not wait for it.
void toWindow(const Scene& scene)
{
    if (drawingOf(scene.phase) == Drawing::Cached) {
        oneBatchAtATime(scene.area.width, scene.area.height);
    }
    ::toWindow(scene.area.bottom, scene.area.width, scene.area.height);
}

// For drawing on the front or the back; the shown copy, if resolved from
// it, then lags it.
void toPicture(Scene& scene, const OffscreenBuffer& buffer)
{
    const auto* shown = std::get_if<ShownFrom>(&scene.shownCopy);
    if (shown != nullptr && shown->from == buffer.framebuffer) {
        scene.shownCopy = ShownStale{};
    }
    toBuffer(buffer, scene.area.width, scene.area.height);
}

// Storage for one of the pictures at the area's size, with room for the
// driver to draw on it; without them no picture is possible at this size,
// which is said once a run, and frames draw every layer there, in pieces.
bool readyBuffer(Scene& scene, OffscreenBuffer Pictures::*which)
{
    Pictures* made = picturesOf(scene);
    if (made == nullptr) {
        scene.phase = DrawnPlainly{};
        scene.frameWanted = true;
        return false;
    }
    Pictures& pictures = *made;
    if (sizeOffscreenBuffer(pictures.*which, scene.area.width, scene.area.height) && driverRoomLeft()) {
        return true;
    }
    releaseMemoryReserve();
    if (!scene.noPictureSaid) {
        std::fprintf(stderr,
                     "tessella: no offscreen picture can be made at %d x %d; every frame draws every layer there\n",
                     scene.area.width, scene.area.height);
        scene.noPictureSaid = true;
    }
    freePictureStorage(pictures);
    scene.phase = NoPicture{scene.area.width, scene.area.height};
    scene.shownCopy = ShownStale{};
    scene.frameWanted = true;
    return false;
}

void drawPlainly(Scene& scene)
{
    if (!std::holds_alternative<NoPicture>(scene.phase)) {
        scene.phase = DrawnPlainly{};
    }
}

// Of the whole picture, or of boxes of the front that cost boxPixels.
void startRedraw(Scene& scene, SceneClock::time_point now, std::vector<PixelBox> boxes = {}, double boxPixels = 0.0)
{
    Redraw redraw;
    redraw.since = now;
    redraw.pixelsLeft = boxes.empty() ? wholeRedrawPixels(scene.trianglePixels, viewportPixels(scene))
                                      : boxesRedrawPixels(boxPixels, viewportPixels(scene));
    redraw.stage = RedrawNotBegun{std::move(boxes)};
    // A copy is resolved only where it can be drawn into the window.
    const bool shownKept = std::holds_alternative<ShownFrom>(scene.shownCopy);
    scene.phase = redrawBegun(std::move(scene.phase), std::move(redraw), shownKept);
}

// Replaces the front by the back once that is complete.
void finishRedraw(Scene& scene)
{
    std::swap(scene.pictures->front, scene.pictures->back);
    scene.phase = PictureWhole{};
    scene.shownCopy = ShownStale{};
    // Frames copying it come after its last slice in GL's order anyway.
    scene.frameWanted = true;
}

// Draws on the pictures that hold what frames show or will show: the front
// if whole, the back if its redraw has started, and the shown copy itself
// while it stands for the progress of a replaced redraw. The shown copy,
// if resolved from one of them, then lags it only within box, which holds
// what draw touches.
template <typename Draw>
void drawOnPictures(Scene& scene, const PixelBox& box, const Draw& draw)
{
    if (!scene.pictures) {
        return;
    }
    const ShownCopy before = scene.shownCopy;
    if (frontWhole(scene.phase)) {
        toPicture(scene, scene.pictures->front);
        draw();
    }
    const Redraw* redraw = redrawOf(scene.phase);
    if (redraw != nullptr && redrawStarted(*redraw)) {
        toPicture(scene, scene.pictures->back);
        draw();
    }
    const auto* behind = std::get_if<RedrawBehind>(&scene.phase);
    if (behind != nullptr && std::holds_alternative<EarlierProgress>(behind->meanwhile)) {
        toBuffer(scene.pictures->shown, scene.area.width, scene.area.height);
        draw();
    }
    if (const auto* shown = std::get_if<ShownFrom>(&before)) {
        scene.shownCopy = ShownFrom{shown->from, joinBoxes(shown->staleBox, box)};
    }
    toWindow(scene);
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

// Draws the slice's part of the boxes from where the last slice stopped,
// spent having gone on the slice already; returns what it cost. Triangles
// completed meanwhile are on the back already, but a box begun after them
// clears them there, so each box draws every triangle there is by then.
double drawBoxesSlice(Scene& scene, RedrawingBoxes& redraw, double spent)
{
    const int end = triangleCount(scene.counts);
    double pixels = 0.0;
    while (redraw.box < redraw.boxes.size() && spent + pixels < scene.slicePixels) {
        const PixelBox& box = redraw.boxes[redraw.box];
        scissorTo(box);
        if (!redraw.boxBegun) {
            drawPicture(scene.layers, scene.counts, 0, 0);
            redraw.boxBegun = true;
            pixels += static_cast<double>(box.right - box.left) * (box.top - box.bottom);
        }
        const Slice slice = sliceFrom(*scene.triangles.vertices, redraw.next, end, scene.slicePixels - spent - pixels,
                                      scene.area.width, scene.area.height, &box);
        drawTriangles(scene.layers, redraw.next, redraw.next + slice.triangles);
        pixels += slice.pixels;
        redraw.next += slice.triangles;
        if (redraw.next >= end) {
            ++redraw.box;
            redraw.next = 0;
            redraw.boxBegun = false;
        }
    }
    endScissor();
    return pixels;
}

// The pictures' copies on tiny storage, freed again once done.
void copyOnTinyStorage(Scene& scene)
{
    if (picturesOf(scene) == nullptr) {
        return;
    }
    Pictures& pictures = *scene.pictures;
    // The renderer builds its copy and resolve code per kind of size, and a
    // power of two is a kind of its own: the side is one that windows have.
    constexpr int SIDE = 7;
    if (sizeOffscreenBuffer(pictures.front, SIDE, SIDE) && sizeOffscreenBuffer(pictures.back, SIDE, SIDE) &&
        sizeOffscreenBuffer(pictures.shown, SIDE, SIDE)) {
        // Nothing of this is shown: the window's back buffer is drawn whole
        // before the next swap.
        toBuffer(pictures.front, SIDE, SIDE);
        drawPicture(scene.layers, scene.counts, 0, 0);
        copyBuffer(pictures.front, pictures.back);
        copyBuffer(pictures.back, pictures.shown);
        if (pictures.drawer) {
            drawIntoWindow(pictures.shown, *pictures.drawer, 0);
        } else {
            copyIntoWindow(pictures.back, 0);
        }
    }
    // Freed only once the copies are done, as after any other use.
    freePictureStorage(pictures);
    scene.shownCopy = ShownStale{};
    toWindow(scene);
}

} // namespace

Scene makeScene(const RenderLayers& layers, int initialGridFloats, int width, int height, bool plainOnly)
{
    Scene scene;
    scene.layers = layers;
    scene.counts = LayerCounts{initialGridFloats / PLAIN_VERTEX_FLOATS, 0, 0};
    scene.area = DrawnArea{width, height};
    scene.plainOnly = plainOnly;
    return scene;
}

void fitScene(Scene& scene, const DrawnArea& area, SceneClock::time_point now)
{
    const bool resized = area.width != scene.area.width || area.height != scene.area.height;
    scene.area = area;
    if (!resized) {
        return;
    }
    const int width = area.width;
    const int height = area.height;
    if (scene.pictures) {
        freePictureStorage(*scene.pictures);
    }
    scene.shownCopy = ShownStale{};
    const Drawing current = drawingOf(scene.phase);
    scene.phase = DrawnPlainly{};
    scene.trianglePixels = coveredPixels(*scene.triangles.vertices, 0, triangleCount(scene.counts), width, height);
    if (pictureAllowed(scene.phase, scene.plainOnly, width, height) &&
        chooseDrawing(current, scene.trianglePixels, width, height) == Drawing::Cached) {
        startRedraw(scene, now);
    }
}

void applyCommand(Scene& scene, DrawCommand& command, SceneClock::time_point now)
{
    const Brought brought = broughtBy(command);
    const int width = scene.area.width;
    const int height = scene.area.height;
    const CommandChange change = commandChange(scene.grid, scene.triangles, scene.markers, scene.trianglePixels,
                                               command, width, height, scene.slicePixels);
    const int before = triangleCount(scene.counts);
    Drawing next = drawingAfter(scene.phase, scene.plainOnly, width, height, change.pixels);
    const double wholePixels = wholeRedrawPixels(change.pixels, viewportPixels(scene));
    std::optional<RepaintBoxes> repaint;
    if (boxesWorthFinding(scene.phase, change.picture, next)) {
        // Without memory for the boxes, the whole picture is redrawn.
        try {
            repaint = repaintBoxes(scene.grid, *scene.triangles.vertices,
                                   brought.triangles != nullptr ? brought.triangles->vertices.get() : nullptr, change,
                                   width, height, wholePixels);
        } catch (const std::bad_alloc& failure) {
            sayOutOfMemory(failure.what());
        }
    }
    const std::optional<Repaint> way =
        repaint ? std::optional{repaintWay(repaint->pixels, scene.slicePixels, wholePixels, viewportPixels(scene))}
                : std::nullopt;
    const bool gridAlone = gridStaysPlain(scene.phase, change.picture, before);
    if (const std::optional<int> first = frontFromLayers(scene.phase, change.picture, next, before)) {
        if (readyBuffer(scene, &Pictures::front)) {
            toPicture(scene, scene.pictures->front);
            drawPicture(scene.layers, scene.counts, *first, before);
            toWindow(scene);
            if (auto* redrawing = std::get_if<RedrawBehind>(&scene.phase)) {
                redrawing->meanwhile = WholeFront{};
            } else {
                scene.phase = PictureWhole{};
            }
        } else {
            next = Drawing::Plain;
        }
    }

    applyDrawCommand(scene.layers, scene.counts, command, change.unchangedTriangleFloats);
    keepArrays(scene, command);
    scene.trianglePixels = change.pixels;
    const int after = triangleCount(scene.counts);

    const PictureWork work = pictureWork(change.picture, next, way);
    scene.frameWanted = frameWantedAfter(work, scene.frameWanted, change.markersChanged);
    if (work == PictureWork::DrawnPlainly) {
        drawPlainly(scene);
        return;
    }
    if (gridAlone) {
        scene.phase = RedrawBehind{Redraw{}, PlainFront{after}};
    }
    if (work == PictureWork::RedrawnInBoxes) {
        startRedraw(scene, now, std::move(repaint->boxes), repaint->pixels);
        return;
    }
    if (work == PictureWork::Redrawn) {
        startRedraw(scene, now);
        return;
    }
    if (work == PictureWork::RepaintedAtOnce) {
        PixelBox all;
        for (const PixelBox& box : repaint->boxes) {
            all = joinBoxes(all, box);
        }
        drawOnPictures(scene, all, [&] {
            for (const PixelBox& box : repaint->boxes) {
                scissorTo(box);
                drawPicture(scene.layers, scene.counts, 0, after);
            }
            endScissor();
        });
    }
    // The triangle layer is one colour, so triangles drawn out of turn change
    // no pixel: the new ones go on every picture at once.
    if (after > before) {
        drawOnPictures(scene, trianglesBox(*scene.triangles.vertices, before, after, width, height),
                       [&] { drawTriangles(scene.layers, before, after); });
    }
    if (change.picture == PictureChange::GridShown) {
        drawOnPictures(scene, trianglesBox(*scene.grid, 0, trianglesIn(*scene.grid), width, height),
                       [&] { drawGrid(scene.layers, scene.counts); });
    }
}

void sceneContentsLost(Scene& scene) { scene.frameWanted = true; }

bool frameDue(const Scene& scene, SceneClock::time_point now, bool progressHeld)
{
    return frameDue(scene.phase, scene.frameWanted, scene.slicePixels, now, progressHeld);
}

bool drawSceneFrame(Scene& scene, SceneClock::time_point now)
{
    scene.frameWanted = false;
    toWindow(scene);
    const FrameSource source = frameSource(scene.phase, scene.slicePixels, now);
    // Pictures that could not be made are not drawn from.
    if (source == FrameSource::Layers || (source != FrameSource::PlainFront && !scene.pictures)) {
        const bool drawn = drawFrame(scene.layers, scene.counts, framesInPieces(scene.phase));
        scene.frameWanted = !drawn;
        return drawn;
    }
    scene.phase = frameBegun(std::move(scene.phase), source, now);
    if (source == FrameSource::NewProgress && !std::holds_alternative<ShownUnusable>(scene.shownCopy)) {
        scene.shownCopy = ShownStale{};
    }
    if (scene.area.clamped) {
        // The window's part beyond the area drawn.
        clearToWhite();
    }
    if (source == FrameSource::PlainFront) {
        const auto& meanwhile = std::get<RedrawBehind>(scene.phase).meanwhile;
        drawPicture(scene.layers, scene.counts, std::get<PlainFront>(meanwhile).first, triangleCount(scene.counts));
        drawMarkers(scene.layers, scene.counts);
        return true;
    }
    Pictures& pictures = *scene.pictures;
    if (source == FrameSource::ShownCopy) {
        drawIntoWindow(pictures.shown, *pictures.drawer, scene.area.bottom);
    } else {
        const OffscreenBuffer& from = source == FrameSource::Front ? pictures.front : pictures.back;
        if (!std::holds_alternative<ShownUnusable>(scene.shownCopy) && pictures.drawer &&
            sizeOffscreenBuffer(pictures.shown, scene.area.width, scene.area.height) && driverRoomLeft()) {
            const auto* shown = std::get_if<ShownFrom>(&scene.shownCopy);
            if (shown == nullptr || shown->from != from.framebuffer) {
                copyBuffer(from, pictures.shown);
            } else if (shown->staleBox != PixelBox{}) {
                copyBufferPart(from, pictures.shown, shown->staleBox);
            }
            scene.shownCopy = ShownFrom{from.framebuffer, PixelBox{}};
            drawIntoWindow(pictures.shown, *pictures.drawer, scene.area.bottom);
        } else {
            // Without room beside the pictures, the copy's storage goes too.
            releaseOffscreenBuffer(pictures.shown);
            scene.shownCopy = ShownUnusable{};
            copyIntoWindow(from, scene.area.bottom);
        }
    }
    // The copy into the window was waited for if large; the markers go on it.
    ::toWindow(scene.area.bottom, scene.area.width, scene.area.height);
    drawMarkers(scene.layers, scene.counts);
    return true;
}

void sceneFrameShown(Scene& scene, SceneClock::time_point now)
{
    scene.phase = frameShown(std::move(scene.phase), now);
}

void warmUpCopies(Scene& scene)
{
    if (scene.copiesWarm) {
        return;
    }
    scene.copiesWarm = true;
    if (scene.plainOnly || scene.pictures) {
        return;
    }
    copyOnTinyStorage(scene);
}

void sceneInputCame(Scene& scene, SceneClock::time_point now) { scene.lastInput = now; }

bool sliceLeft(const Scene& scene) { return redrawOf(scene.phase) != nullptr; }

void drawNextSlice(Scene& scene)
{
    if (!readyBuffer(scene, &Pictures::back)) {
        return;
    }
    Pictures& pictures = *scene.pictures;
    Redraw& redraw = *redrawOf(scene.phase);
    // The shown copy, if resolved from the back, is its progress: it is
    // brought up to date by the progress frames, not by each slice.
    toBuffer(pictures.back, scene.area.width, scene.area.height);
    const auto given = SceneClock::now();
    double pixels = 0.0;
    if (auto* notBegun = std::get_if<RedrawNotBegun>(&redraw.stage)) {
        const int end = triangleCount(scene.counts);
        if (notBegun->boxes.empty()) {
            drawPicture(scene.layers, scene.counts, 0, 0);
            pixels += viewportPixels(scene);
            redraw.stage = RedrawingWhole{0, end};
        } else {
            copyBuffer(pictures.front, pictures.back);
            bindOffscreenBuffer(pictures.back);
            pixels += PICTURE_COPY_VIEWPORTS * viewportPixels(scene);
            redraw.stage = RedrawingBoxes{std::move(notBegun->boxes), 0, false, 0, end};
        }
    }
    if (auto* whole = std::get_if<RedrawingWhole>(&redraw.stage)) {
        const Slice slice = sliceFrom(*scene.triangles.vertices, whole->next, whole->end, scene.slicePixels,
                                      scene.area.width, scene.area.height);
        drawTriangles(scene.layers, whole->next, whole->next + slice.triangles);
        pixels += slice.pixels;
        whole->next += slice.triangles;
    } else {
        pixels += drawBoxesSlice(scene, std::get<RedrawingBoxes>(redraw.stage), pixels);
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
    ::toWindow(scene.area.bottom, scene.area.width, scene.area.height);
    if (redrawDone(redraw)) {
        finishRedraw(scene);
    }
}

/*
 * Runs the render model's decisions against GL. takeEvent hands an event to renderStep, which
 * changes the model and fills a list of ops; carryOut then performs them in order on the layers,
 * the offscreen pictures and the window. An op that reports ends its list, and the report goes
 * back to renderStep as the next event. The model is already stepped when its ops run, so its
 * counts can be ahead of what GL holds until the Upload op is reached. Pictures are addressed by
 * role, and swapping front and back changes which buffer a role means.
 */
#include "app/render-ops.h"

#include <cstdio>
#include <new>
#include <utility>

#include "app/memory-reserve.h"
#include "bridge/gles3-export.h"
#include "common/overloaded.h"

namespace {

OffscreenBuffer& bufferOf(Pictures& pictures, PictureRole role)
{
    switch (role) {
    case PictureRole::Front:
        return pictures.front;
    case PictureRole::Back:
        return pictures.back;
    case PictureRole::Shown:
        break;
    }
    return pictures.shown;
}

// The pictures' names, made when first needed.
Pictures* picturesOf(RenderGl& gl)
{
    if (!gl.pictures) {
        // If this throws, gl.pictures stays empty and a later call tries again; both callers catch
        // std::bad_alloc.
        gl.pictures = makePictures();
    }
    return &*gl.pictures;
}

// Storage for the picture at the area's size with room for the driver to
// draw on it; the shown copy needs what draws it into the window too.
Readiness readyPicture(RenderGl& gl, const RenderModel& model, PictureRole role)
{
    Pictures* pictures = nullptr;
    try {
        pictures = picturesOf(gl);
    } catch (const std::bad_alloc&) {
        return Readiness::NoNames;
    }
    // A shown copy counts as ready only with a drawer, which is what lets ShowPicture use the
    // drawer unchecked.
    if (role == PictureRole::Shown && !pictures->drawer) {
        return Readiness::NoStorage;
    }
    const bool sized = sizeOffscreenBuffer(bufferOf(*pictures, role), model.area.width, model.area.height);
    // The driver's room is asked for only after the picture has its storage, so it is the room
    // left beside it. On a refusal the storage just made stays here until the step answers with
    // FreePictures or ReleaseShownCopy.
    return sized && driverRoomLeft() ? Readiness::Ready : Readiness::NoStorage;
}

// The pictures' copies on tiny storage, freed again once done. The
// renderer builds its copy and resolve code per kind of size, and a power
// of two is a kind of its own: the side is one that windows have.
void warmUpCopies(RenderGl& gl, const LayerCounts& counts)
{
    Pictures* made = nullptr;
    try {
        made = picturesOf(gl);
    } catch (const std::bad_alloc& failure) {
        sayOutOfMemory(failure.what());
        return;
    }
    Pictures& pictures = *made;
    constexpr int SIDE = 7;
    if (sizeOffscreenBuffer(pictures.front, SIDE, SIDE) && sizeOffscreenBuffer(pictures.back, SIDE, SIDE) &&
        sizeOffscreenBuffer(pictures.shown, SIDE, SIDE)) {
        // Nothing of this is shown: the window's back buffer is drawn whole
        // before the next swap.
        toBuffer(pictures.front, SIDE, SIDE);
        // The triangle range is empty, as in the draw that begins a redraw of the back.
        drawPicture(gl.layers, counts, 0, 0);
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
}

} // namespace

LayerCounts uploadLayers(const RenderLayers& layers, const HeldLayers& held, const Upload& what)
{
    LayerCounts counts = held.counts;
    if (what.grid) {
        counts.grid = uploadLayer(layers.gridLayer, GRID_LAYER, *held.grid);
    }
    if (what.triangles) {
        counts.triangles =
            updateLayer(layers.triangleLayer, TRIANGLE_LAYER, *held.triangles.vertices, what.unchangedTriangleFloats);
    }
    if (what.markers) {
        // Markers replaced by none count 0 without an upload, which matches the held count and so
        // is not taken for a lost layer.
        counts.markers = held.markers.empty() ? 0 : uploadLayer(layers.markerLayer, MARKER_LAYER, held.markers);
    }
    return counts;
}

namespace {

void draw(const RenderGl& gl, const RenderModel& model, const Drawn& drawn)
{
    const LayerCounts& counts = model.layers.counts;
    std::visit(Overloaded{
                   [&](const PictureOf& p) {
                       LayerCounts drawn = counts;
                       // A front drawn ahead of a command's upload needs the grid count from
                       // before it. If the command takes the grid from 600 to 900 vertices, the
                       // model already says 900 while GL still holds 600, so the op carries the
                       // 600.
                       drawn.grid = p.gridVertices.value_or(counts.grid);
                       drawPicture(gl.layers, drawn, p.first, p.end);
                   },
                   [&](const TrianglesOf& t) { drawTriangles(gl.layers, t.first, t.end); },
                   [&](const GridOf&) { drawGrid(gl.layers, counts); },
               },
               drawn);
}

} // namespace

std::optional<RenderEvent> carryOut(RenderGl& gl, const RenderModel& model, std::vector<RenderOp>& ops)
{
    const DrawnArea& area = model.area;
    // Read before the first op, so a slice's time covers the drawing calls ahead of FinishSlice as
    // well as the wait in it. Making the back's storage is not in it: ReadyPicture ended the list
    // before.
    const auto begun = SceneClock::now();
    // Drawing on a picture is waited for before the window is drawn on
    // again, where pictures are large (see oneBatchAtATime).
    bool onPicture = false;
    const auto toWindowAgain = [&] {
        if (onPicture) {
            oneBatchAtATime(area.width, area.height);
            onPicture = false;
        }
        toWindow(area.bottom, area.width, area.height);
    };
    std::optional<RenderEvent> report;
    for (RenderOp& op : ops) {
        std::visit(
            Overloaded{
                [&](ReadyPicture& ready) {
                    report = PictureReadied{ready.role, readyPicture(gl, model, ready.role), std::move(ready.waiting)};
                },
                [&](const FreePictures&) {
                    // A new window size asks for this even if no picture was ever made. The ops
                    // that draw on, swap, copy or show pictures do not check, and need them made
                    // by an earlier op.
                    if (gl.pictures) {
                        freePictureStorage(*gl.pictures);
                    }
                },
                [&](const ReleaseShownCopy&) {
                    if (gl.pictures) {
                        releaseOffscreenBuffer(gl.pictures->shown);
                    }
                },
                [&](const SwapFrontAndBack&) { std::swap(gl.pictures->front, gl.pictures->back); },
                [&](const Upload& what) {
                    const LayerCounts counts = uploadLayers(gl.layers, model.layers, what);
                    // The model's counts are what the arrays hold, GL's what it took. With 3000
                    // triangle vertices held and 0 taken, the report drops the ops after this one,
                    // which were planned for 3000, and the model goes on from 0.
                    if (counts != model.layers.counts) {
                        report = LayersLost{counts, SceneClock::now()};
                    }
                },
                [&](const DrawOnPicture& on) {
                    toBuffer(bufferOf(*gl.pictures, on.role), area.width, area.height);
                    onPicture = true;
                    if (on.within) {
                        scissorTo(*on.within);
                    }
                    draw(gl, model, on.drawn);
                    // Left on, the scissor would clip the ops that follow too.
                    if (on.within) {
                        endScissor();
                    }
                },
                [&](const PlainFrame& frame) {
                    toWindowAgain();
                    if (!drawFrame(gl.layers, model.layers.counts, frame.first, frame.inPieces)) {
                        // This ends the list before its Present, so the unfinished frame is not
                        // swapped in; the model puts the frame off by FRAME_RETRY.
                        report = FrameUnfinished{SceneClock::now()};
                    }
                },
                [&](const ClearWindow&) {
                    toWindowAgain();
                    clearToWhite();
                },
                [&](const ShowPicture& show) {
                    // Copies into the window wait for the drawing before them if large.
                    Pictures& pictures = *gl.pictures;
                    if (show.role == PictureRole::Shown) {
                        drawIntoWindow(pictures.shown, *pictures.drawer, area.bottom);
                    } else {
                        copyIntoWindow(bufferOf(pictures, show.role), area.bottom);
                    }
                    onPicture = false;
                    toWindow(area.bottom, area.width, area.height);
                    // Markers go over the copy in the window, so a change of markers alone asks
                    // for a new frame and not for a redraw of the picture.
                    drawMarkers(gl.layers, model.layers.counts);
                },
                [&](const CopyPicture& copy) {
                    Pictures& pictures = *gl.pictures;
                    if (copy.within) {
                        copyBufferPart(bufferOf(pictures, copy.from), bufferOf(pictures, copy.to), *copy.within);
                    } else {
                        copyBuffer(bufferOf(pictures, copy.from), bufferOf(pictures, copy.to));
                    }
                    // A copy is work on a picture like drawing, so it is waited for in the same
                    // way.
                    onPicture = true;
                },
                [&](const FinishSlice& slice) {
                    // Drawing is asynchronous: only a finished slice tells
                    // what it cost, and events are read between slices only
                    // if the slices do not pile up in GL.
                    bridge::finish();
                    const auto done = SceneClock::now();
                    // Everything drawn so far is finished, so there is no batch left to wait for.
                    onPicture = false;
                    toWindow(area.bottom, area.width, area.height);
                    report = SliceDrawn{slice.pixels, done - begun, done};
                },
                [&](const Present& present) {
                    // Never skips the check, Always makes it, and WhereShort makes it only if
                    // address space is short for the area's pixels. The swap below goes ahead even
                    // with stale buffers; the step decides from the report whether to make them
                    // again.
                    const bool check = present.check == BufferCheck::Always ||
                                       (present.check == BufferCheck::WhereShort && addressSpaceShort(pixelsOf(area)));
                    const BuffersSeen seen = !check                                            ? BuffersSeen::NotChecked
                                             : bridge::windowBufferIs(area.width, area.height) ? BuffersSeen::Fit
                                                                                               : BuffersSeen::Stale;
                    gl.present();
                    report = FrameShown{SceneClock::now(), seen};
                },
                [&](const RemakeWindowBuffers&) {
                    // Whether this worked is learnt from a later frame's check: the model holds
                    // the buffers stale until then.
                    gl.remakeBuffers();
                    toWindow(area.bottom, area.width, area.height);
                },
                [&](const ReuseBatches&) { reuseEveryBatch(); },
                [&](const WarmUpCopies&) {
                    // This frees the storage of all the pictures, so it must not run while the
                    // model counts on one. The step asks for it once at most, and not after a
                    // ReadyPicture that got as far as having names.
                    warmUpCopies(gl, model.layers.counts);
                    toWindow(area.bottom, area.width, area.height);
                },
                [&](const ReleaseReserve&) { releaseMemoryReserve(); },
                [&](const SayOutOfMemory& say) { sayOutOfMemory(say.what); },
                [&](const SayNoPicture& say) {
                    std::fprintf(
                        stderr,
                        "tessella: no offscreen picture can be made at %d x %d; every frame draws every layer there\n",
                        say.at.width, say.at.height);
                },
            },
            op);
        // ReadyPicture, FinishSlice and Present report every time, so a step has to put them last
        // in its list.
        if (report) {
            break;
        }
    }
    // A list can end on a picture, as when added triangles are drawn on the front. The next
    // carryOut starts with onPicture false, so the wait and the return to the window are made
    // here.
    if (onPicture) {
        toWindowAgain();
    }
    return report;
}

RenderGl makeRenderGl(const RenderLayers& layers, std::function<void()> present, std::function<bool()> remakeBuffers)
{
    RenderGl gl{layers, std::nullopt, std::move(present), std::move(remakeBuffers), {}};
    // takeEvent moves this one vector into each step and back, and clearing it keeps its room.
    gl.ops.reserve(OPS_ROOM);
    return gl;
}

void takeEvent(RenderModel& model, RenderGl& gl, RenderEvent event)
{
    std::optional<RenderEvent> next = std::move(event);
    // For a redraw's slice, PassIdle gives ReadyPicture, its report gives the drawing and
    // FinishSlice, and SliceDrawn gives at most a swap, which reports nothing and ends the loop.
    // The next slice needs another PassIdle.
    while (next) {
        RenderStep step = renderStep(std::move(model), std::move(*next), std::move(gl.ops));
        // The model was moved into the step, so it is put back before carryOut reads it.
        model = std::move(step.model);
        next = carryOut(gl, model, step.ops);
        gl.ops = std::move(step.ops);
    }
}

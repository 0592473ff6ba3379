#include <algorithm>
#include <new>
#include <utility>

#include "app/render-model.h"
#include "common/overloaded.h"

namespace {

using Ops = std::vector<RenderOp>;

Viewport sizeOf(const DrawnArea& area) { return Viewport{area.width, area.height}; }

bool answerAwaited(const RenderModel& model, SceneClock::time_point now)
{
    return model.answerBy && now < *model.answerBy;
}

bool frameWanted(const RenderModel& model) { return !std::holds_alternative<FrameCurrent>(model.frame); }

// A frame put off is tried again at once.
void retryFrame(RenderModel& model)
{
    if (std::holds_alternative<FramePutOff>(model.frame)) {
        model.frame = FrameWanted{};
    }
}

bool framePutOff(const RenderModel& model, SceneClock::time_point now)
{
    const auto* putOff = std::get_if<FramePutOff>(&model.frame);
    return putOff != nullptr && now < putOff->until;
}

// Drawing within box on the picture the shown copy is resolved from leaves
// the copy behind it there.
void copyLagsWithin(Phase& phase, const PixelBox& box)
{
    ShownCopy* shown = shownCopyOf(phase);
    if (auto* from = shown != nullptr ? std::get_if<ShownFrom>(shown) : nullptr) {
        from->staleBox = joinBoxes(from->staleBox, box);
    }
}

// Calls draw for each picture that holds what frames show or will show: the
// front if whole, the back if its redraw has started, and the shown copy
// itself while it stands for the progress of a replaced redraw. box holds
// every pixel draw touches.
template <typename Draw>
void drawOnPictures(RenderModel& model, const PixelBox& box, const Draw& draw)
{
    if (frontWhole(model.phase)) {
        draw(PictureRole::Front);
    }
    const Redraw* redraw = redrawOf(model.phase);
    if (redraw != nullptr && redrawStarted(*redraw)) {
        draw(PictureRole::Back);
    }
    const auto* behind = std::get_if<RedrawBehind>(&model.phase);
    if (behind != nullptr && std::holds_alternative<EarlierProgress>(behind->meanwhile)) {
        draw(PictureRole::Shown);
    }
    copyLagsWithin(model.phase, box);
}

// Of the whole picture, or of boxes of the front that cost boxPixels.
void startRedraw(RenderModel& model, SceneClock::time_point now, std::vector<PixelBox> boxes = {},
                 double boxPixels = 0.0)
{
    const double viewport = pixelsOf(sizeOf(model.area));
    Redraw redraw;
    redraw.since = now;
    redraw.pixelsLeft = boxes.empty() ? wholeRedrawPixels(model.layers.trianglePixels, viewport)
                                      : boxesRedrawPixels(boxPixels, viewport);
    redraw.stage = RedrawNotBegun{std::move(boxes)};
    model.phase = redrawBegun(std::move(model.phase), std::move(redraw));
}

void drawPlainly(RenderModel& model)
{
    if (!std::holds_alternative<NoPicture>(model.phase)) {
        model.phase = DrawnPlainly{};
    }
}

// A picture's storage refused: without names for the pictures frames draw
// plainly, trying again when next needed; without storage no picture is
// possible at this size, which is said once a run, and frames draw every
// layer there, in pieces.
void pictureRefused(RenderModel& model, Readiness readiness, Ops& ops)
{
    model.frame = FrameWanted{};
    if (readiness == Readiness::NoNames) {
        ops.push_back(SayOutOfMemory{"std::bad_alloc"});
        model.phase = DrawnPlainly{};
        return;
    }
    ops.push_back(ReleaseReserve{});
    if (!model.noPictureSaid) {
        ops.push_back(SayNoPicture{sizeOf(model.area)});
        model.noPictureSaid = true;
    }
    ops.push_back(FreePictures{});
    model.phase = NoPicture{sizeOf(model.area)};
}

CommandPlan planCommand(const RenderModel& model, const DrawCommand& command, Ops& ops)
{
    const Viewport at = sizeOf(model.area);
    CommandPlan plan;
    plan.change = commandChange(model.layers, command, at, model.slicePixels);
    const int before = triangleCount(model.layers.counts);
    plan.next = drawingAfter(model.phase, model.plainOnly, at, plan.change.pixels);
    const double wholePixels = wholeRedrawPixels(plan.change.pixels, pixelsOf(at));
    if (boxesWorthFinding(model.phase, plan.change.picture, plan.next)) {
        // Without memory for the boxes, the whole picture is redrawn.
        try {
            const TriangleVertices* brought = broughtBy(command).triangles;
            plan.repaint = repaintBoxes(model.layers, brought != nullptr ? brought->vertices.get() : nullptr,
                                        plan.change, at, wholePixels);
        } catch (const std::bad_alloc& failure) {
            ops.push_back(SayOutOfMemory{failure.what()});
        }
        if (plan.repaint) {
            plan.way = repaintWay(plan.repaint->pixels, model.slicePixels, wholePixels, pixelsOf(at));
        }
    }
    plan.gridAlone = gridStaysPlain(model.phase, plan.change.picture, before);
    plan.frontFrom = frontFromLayers(model.phase, plan.change.picture, plan.next, before);
    return plan;
}

// Applies the command once the front, if it was to be drawn first, is: the
// triangles added to the layer's last array are drawn on the pictures at
// once, any other change of the grid or the triangles starts a redraw.
void applyCommand(RenderModel& model, DrawCommand& command, CommandPlan& plan, SceneClock::time_point now, Ops& ops)
{
    const Viewport at = sizeOf(model.area);
    const int before = triangleCount(model.layers.counts);
    ops.push_back(keepArrays(model.layers, command, plan.change.unchangedTriangleFloats));
    model.layers.trianglePixels = plan.change.pixels;
    const int after = triangleCount(model.layers.counts);

    const PictureWork work = pictureWork(plan.change.picture, plan.next, plan.way);
    if (frameWantedAfter(work, frameWanted(model), plan.change.markersChanged)) {
        model.frame = FrameWanted{};
    } else {
        model.frame = FrameCurrent{};
    }
    if (work == PictureWork::DrawnPlainly) {
        drawPlainly(model);
        return;
    }
    if (plan.gridAlone) {
        model.phase = RedrawBehind{Redraw{}, PlainFront{after}, ShownStale{}};
    }
    if (work == PictureWork::RedrawnInBoxes) {
        startRedraw(model, now, std::move(plan.repaint->boxes), plan.repaint->pixels);
        return;
    }
    if (work == PictureWork::Redrawn) {
        startRedraw(model, now);
        return;
    }
    if (work == PictureWork::RepaintedAtOnce) {
        PixelBox all;
        for (const PixelBox& box : plan.repaint->boxes) {
            all = joinBoxes(all, box);
        }
        drawOnPictures(model, all, [&](PictureRole role) {
            for (const PixelBox& box : plan.repaint->boxes) {
                ops.push_back(DrawOnPicture{role, PictureOf{0, after, std::nullopt}, box});
            }
        });
    }
    // The triangle layer is one colour, so triangles drawn out of turn change
    // no pixel: the new ones go on every picture at once.
    const HeldLayers& layers = model.layers;
    if (after > before) {
        drawOnPictures(model, trianglesBox(*layers.triangles.vertices, before, after, at), [&](PictureRole role) {
            ops.push_back(DrawOnPicture{role, TrianglesOf{before, after}, std::nullopt});
        });
    }
    if (plan.change.picture == PictureChange::GridShown) {
        drawOnPictures(model, trianglesBox(*layers.grid, 0, trianglesIn(*layers.grid), at), [&](PictureRole role) {
            ops.push_back(DrawOnPicture{role, GridOf{}, std::nullopt});
        });
    }
}

void commandTaken(RenderModel& model, CommandTaken& taken, Ops& ops)
{
    // A command ends the wait for an answer, and a frame put off is tried
    // with it.
    model.answerBy.reset();
    retryFrame(model);
    CommandPlan plan = planCommand(model, taken.command, ops);
    if (plan.frontFrom) {
        ops.push_back(
            ReadyPicture{PictureRole::Front, CommandWaiting{std::move(taken.command), std::move(plan), taken.now}});
        return;
    }
    applyCommand(model, taken.command, plan, taken.now, ops);
}

// When plain frames are left, or a plainly drawn front becomes a picture,
// the layers as they are before the command go on the front first.
void frontReadied(RenderModel& model, Readiness readiness, CommandWaiting& waiting, Ops& ops)
{
    CommandPlan plan = std::move(waiting.plan);
    if (readiness == Readiness::Ready) {
        // Drawn before the command's arrays are uploaded, of the counts before it too.
        const LayerCounts& before = model.layers.counts;
        ops.push_back(DrawOnPicture{PictureRole::Front, PictureOf{*plan.frontFrom, triangleCount(before), before.grid},
                                    std::nullopt});
        if (auto* redrawing = std::get_if<RedrawBehind>(&model.phase)) {
            redrawing->meanwhile = WholeFront{};
            if (const auto* from = std::get_if<ShownFrom>(&redrawing->shown);
                from != nullptr && from->from == PictureRole::Front) {
                redrawing->shown = ShownStale{};
            }
        } else {
            model.phase = PictureWhole{};
        }
    } else {
        pictureRefused(model, readiness, ops);
        plan.next = Drawing::Plain;
    }
    applyCommand(model, waiting.command, plan, waiting.now, ops);
}

// The swap, the window's buffers checked first as far as they are in
// doubt. A window larger than GL draws is never checked: the area is not
// its size.
void present(const RenderModel& model, Ops& ops)
{
    const BufferCheck check = model.area.clamped                                              ? BufferCheck::Never
                              : std::holds_alternative<BuffersUnchecked>(model.windowBuffers) ? BufferCheck::WhereShort
                              : std::holds_alternative<BuffersStale>(model.windowBuffers)     ? BufferCheck::Always
                                                                                              : BufferCheck::Never;
    ops.push_back(Present{check});
}

// A frame from a picture: the window's part beyond the area drawn white
// first, then the picture with the markers over it, then the swap.
void showPicture(const RenderModel& model, PictureRole role, Ops& ops)
{
    if (model.area.clamped) {
        ops.push_back(ClearWindow{});
    }
    ops.push_back(ShowPicture{role});
    present(model, ops);
}

PictureRole sourceRole(FrameSource source)
{
    return source == FrameSource::Front ? PictureRole::Front : PictureRole::Back;
}

void drawFrame(RenderModel& model, SceneClock::time_point now, Ops& ops)
{
    model.frame = FrameCurrent{};
    const FrameSource source = frameSource(model.phase, model.slicePixels, now);
    if (source == FrameSource::Layers) {
        ops.push_back(PlainFrame{0, framesInPieces(model.phase)});
        present(model, ops);
        return;
    }
    model.phase = frameBegun(std::move(model.phase), source, now);
    ShownCopy& shown = *shownCopyOf(model.phase);
    if (source == FrameSource::NewProgress && !std::holds_alternative<ShownUnusable>(shown)) {
        shown = ShownStale{};
    }
    switch (source) {
    case FrameSource::PlainFront:
        ops.push_back(PlainFrame{std::get<PlainFront>(std::get<RedrawBehind>(model.phase).meanwhile).first, false});
        present(model, ops);
        return;
    case FrameSource::ShownCopy:
        showPicture(model, PictureRole::Shown, ops);
        return;
    default:
        if (std::holds_alternative<ShownUnusable>(shown)) {
            showPicture(model, sourceRole(source), ops);
        } else {
            ops.push_back(ReadyPicture{PictureRole::Shown, FrameWaiting{source}});
        }
    }
}

// The shown copy, ready, is brought up to date from the picture shown, as
// far as it is behind it; without room beside the pictures its storage
// goes, and frames copy the picture itself.
void shownReadied(RenderModel& model, Readiness readiness, const FrameWaiting& waiting, Ops& ops)
{
    const PictureRole from = sourceRole(waiting.source);
    ShownCopy& shown = *shownCopyOf(model.phase);
    if (readiness != Readiness::Ready) {
        ops.push_back(ReleaseShownCopy{});
        shown = ShownUnusable{};
        showPicture(model, from, ops);
        return;
    }
    const auto* resolved = std::get_if<ShownFrom>(&shown);
    if (resolved == nullptr || resolved->from != from) {
        ops.push_back(CopyPicture{from, PictureRole::Shown, std::nullopt});
    } else if (resolved->staleBox != PixelBox{}) {
        ops.push_back(CopyPicture{from, PictureRole::Shown, resolved->staleBox});
    }
    shown = ShownFrom{from, PixelBox{}};
    showPicture(model, PictureRole::Shown, ops);
}

// Draws the slice's part of the boxes from where the last slice stopped,
// spent having gone on the slice already; returns what it cost. Triangles
// completed meanwhile are on the back already, but a box begun after them
// clears them there, so each box draws every triangle there is by then.
double boxesSlice(const RenderModel& model, RedrawingBoxes& redraw, double spent, Ops& ops)
{
    const int end = triangleCount(model.layers.counts);
    const VertexArray& triangles = *model.layers.triangles.vertices;
    double pixels = 0.0;
    while (redraw.box < redraw.boxes.size() && spent + pixels < model.slicePixels) {
        const PixelBox& box = redraw.boxes[redraw.box];
        if (!redraw.boxBegun) {
            ops.push_back(DrawOnPicture{PictureRole::Back, PictureOf{0, 0, std::nullopt}, box});
            redraw.boxBegun = true;
            pixels += static_cast<double>(box.right - box.left) * (box.top - box.bottom);
        }
        const Slice slice =
            sliceFrom(triangles, redraw.next, end, model.slicePixels - spent - pixels, sizeOf(model.area), &box);
        ops.push_back(DrawOnPicture{PictureRole::Back, TrianglesOf{redraw.next, redraw.next + slice.triangles}, box});
        pixels += slice.pixels;
        redraw.next += slice.triangles;
        if (redraw.next >= end) {
            ++redraw.box;
            redraw.next = 0;
            redraw.boxBegun = false;
        }
    }
    return pixels;
}

// The next slice on the back, once it has storage. The shown copy, if
// resolved from the back, is its progress: it is brought up to date by the
// progress frames, not by each slice.
void backReadied(RenderModel& model, Readiness readiness, Ops& ops)
{
    Redraw* redraw = redrawOf(model.phase);
    if (readiness != Readiness::Ready) {
        pictureRefused(model, readiness, ops);
        return;
    }
    if (redraw == nullptr) {
        return;
    }
    const Viewport at = sizeOf(model.area);
    double pixels = 0.0;
    if (auto* notBegun = std::get_if<RedrawNotBegun>(&redraw->stage)) {
        const int end = triangleCount(model.layers.counts);
        if (notBegun->boxes.empty()) {
            ops.push_back(DrawOnPicture{PictureRole::Back, PictureOf{0, 0, std::nullopt}, std::nullopt});
            pixels += pixelsOf(at);
            redraw->stage = RedrawingWhole{0, end};
        } else {
            ops.push_back(CopyPicture{PictureRole::Front, PictureRole::Back, std::nullopt});
            pixels += PICTURE_COPY_VIEWPORTS * pixelsOf(at);
            redraw->stage = RedrawingBoxes{std::move(notBegun->boxes), 0, false, 0, end};
        }
    }
    if (auto* whole = std::get_if<RedrawingWhole>(&redraw->stage)) {
        const Slice slice = sliceFrom(*model.layers.triangles.vertices, whole->next, whole->end, model.slicePixels, at);
        ops.push_back(
            DrawOnPicture{PictureRole::Back, TrianglesOf{whole->next, whole->next + slice.triangles}, std::nullopt});
        pixels += slice.pixels;
        whole->next += slice.triangles;
    } else {
        pixels += boxesSlice(model, std::get<RedrawingBoxes>(redraw->stage), pixels, ops);
    }
    redraw->pixelsLeft -= pixels;
    ops.push_back(FinishSlice{pixels});
}

void pictureReadied(RenderModel& model, PictureReadied& readied, Ops& ops)
{
    // Pictures made before the first frame's copies need none made for them.
    if (readied.readiness != Readiness::NoNames) {
        model.copiesWarm = CopiesWarm::Done;
    }
    std::visit(Overloaded{
                   [&](CommandWaiting& waiting) { frontReadied(model, readied.readiness, waiting, ops); },
                   [&](SliceWaiting&) { backReadied(model, readied.readiness, ops); },
                   [&](FrameWaiting& waiting) { shownReadied(model, readied.readiness, waiting, ops); },
               },
               readied.waiting);
}

// A slice's cost and time set the next one's, and the last one makes the
// back the front. Frames copying it come after its last slice in GL's
// order anyway.
void sliceDrawn(RenderModel& model, const SliceDrawn& drawn, Ops& ops)
{
    model.answerBy.reset();
    Redraw* redraw = redrawOf(model.phase);
    if (redraw == nullptr) {
        return;
    }
    model.slicePixels = nextSlicePixels(model.slicePixels, drawn.pixels, drawn.took,
                                        sliceTime(model.lastInput, redraw->since, drawn.at));
    if (redrawDone(*redraw)) {
        ops.push_back(SwapFrontAndBack{});
        model.phase = PictureWhole{};
        model.frame = FrameWanted{};
    }
}

// Buffers seen stale are made again at once the first time, then no
// sooner than each try's wait, twice the one before, up to REMAKE_WAIT_MOST:
// until then the frame is put off, as the frames the nudge itself asks for
// would otherwise come back to back while memory stays short. It is said
// once a run.
void buffersSeen(RenderModel& model, BuffersSeen seen, SceneClock::time_point at, Ops& ops)
{
    if (seen != BuffersSeen::Stale) {
        model.windowBuffers = BuffersFit{};
        return;
    }
    auto* stale = std::get_if<BuffersStale>(&model.windowBuffers);
    if (stale == nullptr) {
        // The reserve given back is room for them.
        if (model.staleBuffersSaid) {
            ops.push_back(ReleaseReserve{});
        } else {
            ops.push_back(SayOutOfMemory{"the window's buffers at its size; made again once there is room"});
            model.staleBuffersSaid = true;
        }
        stale = &model.windowBuffers.emplace<BuffersStale>(BuffersStale{0, at});
    }
    if (at < stale->remakeAt) {
        model.frame = FramePutOff{stale->remakeAt};
        return;
    }
    ops.push_back(RemakeWindowBuffers{});
    const auto wait = std::min<SceneClock::duration>(FRAME_RETRY * (1 << std::min(stale->tries, 16)), REMAKE_WAIT_MOST);
    stale->remakeAt = at + wait;
    ++stale->tries;
    model.frame = FrameWanted{};
}

void frameShown(RenderModel& model, const FrameShown& shown, Ops& ops)
{
    model.phase = frameShown(std::move(model.phase), shown.at);
    retryFrame(model);
    if (shown.buffers != BuffersSeen::NotChecked || std::holds_alternative<BuffersUnchecked>(model.windowBuffers)) {
        buffersSeen(model, shown.buffers, shown.at, ops);
        if (!std::holds_alternative<BuffersFit>(model.windowBuffers)) {
            return;
        }
    }
    if (model.copiesWarm == CopiesWarm::NotYet) {
        model.copiesWarm = CopiesWarm::Done;
        if (!model.plainOnly) {
            ops.push_back(WarmUpCopies{});
        }
    }
    if (const auto* owed = std::get_if<SecondFrameOwed>(&model.resizeDebt)) {
        model.frame = FrameWanted{};
        model.resizeDebt = owed->thenReuseBatches ? ResizeDebt{BatchesToReuse{}} : ResizeDebt{NothingOwed{}};
    } else if (std::holds_alternative<BatchesToReuse>(model.resizeDebt)) {
        // The window's back buffer, cleared, is drawn whole before the next swap.
        ops.push_back(ReuseBatches{});
        model.resizeDebt = NothingOwed{};
    }
}

// Input other than releases shortens the slices; input read while a redraw
// has slices left waits for the editor's answer. A press lengthens a
// shorter wait under way; other input never lengthens one, so that a
// stream of pointer moves cannot stop a redraw.
void inputRead(RenderModel& model, const Dispatched& after, SceneClock::time_point now)
{
    const Dispatched before = model.dispatched;
    model.dispatched = after;
    if (after == before) {
        return;
    }
    retryFrame(model);
    if (after.events - after.releases != before.events - before.releases) {
        model.lastInput = now;
    }
    const bool pressed = after.presses != before.presses;
    if (sliceLeft(model) && (!model.answerBy || pressed)) {
        const auto by = now + (pressed ? PRESS_ANSWER_WAIT : ANSWER_WAIT);
        model.answerBy = model.answerBy ? std::max(*model.answerBy, by) : by;
    }
}

// A new size frees the pictures of the old one, whatever the phase, and
// redraws them at the new one if frames go through them.
void windowRead(RenderModel& model, const WindowRead& read, Ops& ops)
{
    inputRead(model, read.dispatched, read.now);
    if (read.contentsLost) {
        model.frame = FrameWanted{};
        retryFrame(model);
    }
    const bool resized = !sameSize(read.area, model.area);
    if (resized) {
        const bool reuse = std::holds_alternative<BatchesToReuse>(model.resizeDebt) ||
                           (std::holds_alternative<SecondFrameOwed>(model.resizeDebt) &&
                            std::get<SecondFrameOwed>(model.resizeDebt).thenReuseBatches) ||
                           pixelsOf(model.area) >= LARGE_PICTURE_PIXELS;
        model.resizeDebt = SecondFrameOwed{reuse};
    }
    model.area = read.area;
    if (!resized) {
        return;
    }
    const Viewport at = sizeOf(model.area);
    model.windowBuffers = BuffersUnchecked{};
    ops.push_back(FreePictures{});
    retryFrame(model);
    const Drawing current = drawingOf(model.phase);
    model.phase = DrawnPlainly{};
    model.layers.trianglePixels =
        coveredPixels(*model.layers.triangles.vertices, 0, triangleCount(model.layers.counts), at);
    if (pictureAllowed(model.phase, model.plainOnly, at) &&
        chooseDrawing(current, model.layers.trianglePixels, at) == Drawing::Cached) {
        startRedraw(model, read.now);
    }
}

void passIdle(RenderModel& model, SceneClock::time_point now, Ops& ops)
{
    if (frameDue(model, now)) {
        drawFrame(model, now, ops);
    } else if (!answerAwaited(model, now) && sliceLeft(model)) {
        ops.push_back(ReadyPicture{PictureRole::Back, SliceWaiting{}});
    }
}

// GL took fewer vertices than the arrays hold: the counts are what it has,
// and a picture is drawn again from them.
void layersLost(RenderModel& model, const LayersLost& lost)
{
    model.layers.counts = lost.counts;
    model.frame = FrameWanted{};
    if (drawingOf(model.phase) == Drawing::Cached) {
        startRedraw(model, lost.at);
    }
}

} // namespace

Upload keepArrays(HeldLayers& layers, DrawCommand& command, int unchangedTriangleFloats)
{
    const Brought brought = broughtBy(command);
    const Upload upload{brought.grid != nullptr, brought.triangles != nullptr, brought.markers != nullptr,
                        unchangedTriangleFloats};
    std::visit(Overloaded{
                   [&](ClearMarkers&) { layers.markers.clear(); },
                   [&](ReplaceMarkers& c) { layers.markers = std::move(c.markers); },
                   [&](ReplaceGrid& c) { layers.grid = std::move(c.grid); },
                   [&](ReplaceTrianglesClearMarkers& c) {
                       layers.triangles = std::move(c.triangles);
                       layers.markers.clear();
                   },
                   [&](ReplaceTrianglesAndMarkers& c) {
                       layers.triangles = std::move(c.triangles);
                       layers.markers = std::move(c.markers);
                   },
                   [&](ReplaceAllLayers& c) {
                       layers.triangles = std::move(c.triangles);
                       layers.grid = std::move(c.grid);
                       layers.markers = std::move(c.markers);
                   },
               },
               command);
    if (upload.grid) {
        layers.counts.grid = static_cast<int>(layers.grid->size()) / PLAIN_VERTEX_FLOATS;
    }
    if (upload.triangles) {
        layers.counts.triangles = static_cast<int>(layers.triangles.vertices->size()) / PLAIN_VERTEX_FLOATS;
    }
    if (upload.markers) {
        layers.counts.markers = static_cast<int>(layers.markers.size()) / COLOUR_VERTEX_FLOATS;
    }
    return upload;
}

RenderModel makeRenderModel(int initialGridFloats, const DrawnArea& area, bool plainOnly)
{
    RenderModel model;
    model.layers.counts = LayerCounts{initialGridFloats / PLAIN_VERTEX_FLOATS, 0, 0};
    model.area = area;
    model.plainOnly = plainOnly;
    return model;
}

RenderStep renderStep(RenderModel model, RenderEvent event, std::vector<RenderOp> ops)
{
    ops.clear();
    std::visit(Overloaded{
                   [&](const WindowRead& read) { windowRead(model, read, ops); },
                   [&](CommandTaken& taken) { commandTaken(model, taken, ops); },
                   [&](const PassIdle& pass) { passIdle(model, pass.now, ops); },
                   [&](PictureReadied& readied) { pictureReadied(model, readied, ops); },
                   [&](const LayersLost& lost) { layersLost(model, lost); },
                   [&](const FrameUnfinished& unfinished) { model.frame = FramePutOff{unfinished.at + FRAME_RETRY}; },
                   [&](const SliceDrawn& drawn) { sliceDrawn(model, drawn, ops); },
                   [&](const FrameShown& shown) { frameShown(model, shown, ops); },
               },
               event);
    return RenderStep{std::move(model), std::move(ops)};
}

bool sliceLeft(const RenderModel& model) { return redrawOf(model.phase) != nullptr; }

bool frameDue(const RenderModel& model, SceneClock::time_point now)
{
    return !framePutOff(model, now) &&
           frameDue(model.phase, frameWanted(model), model.slicePixels, now, answerAwaited(model, now));
}

EventRead eventRead(const RenderModel& model, SceneClock::time_point now, bool sizeOwed)
{
    if (answerAwaited(model, now)) {
        return WaitUntil{*model.answerBy};
    }
    if (sliceLeft(model) || frameDue(model, now)) {
        return PollEvents{};
    }
    if (const auto* putOff = std::get_if<FramePutOff>(&model.frame)) {
        return WaitUntil{putOff->until};
    }
    return sizeOwed ? EventRead{WaitUntil{now + SIZE_RESEND}} : EventRead{WaitForEvents{}};
}

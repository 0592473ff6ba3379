/*
 * Decides how a scene made of grid, triangle and marker layers gets drawn, without drawing
 * anything itself. Work is estimated in pixels, which are turned into slices, time estimates and
 * the choice between plain and cached drawing. An incoming command is compared with the held
 * layers, and the resulting change leads to the way the picture is repainted. A redraw in progress
 * lives inside the phase, and redrawBegun, frameBegun and frameShown take a phase by value and
 * return the next one. For each frame, frameDue and frameSource read that phase, then frameBegun
 * and frameShown record its timing in that order.
 */
#include "app/scene-decisions.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "app/layer-follows.h"
#include "common/overloaded.h"

int triangleCount(const LayerCounts& counts) { return counts.triangles / TRIANGLE_VERTICES; }

int trianglesIn(const VertexArray& layer) { return static_cast<int>(layer.size() / TRIANGLE_FLOATS); }

namespace {

// Clip space runs from -1 to 1 on both axes, an area of 4, hence the division. With a viewport of
// 480000 pixels, the corners (-1,-1), (1,-1) and (-1,1) give a cross product of 4, an area of 2
// and so 240000 pixels, half the viewport. The setup cost is added even when the area is zero.
double trianglePixels(const float* v, double viewport)
{
    const double pixelsPerClipArea = viewport / 4.0;
    const double cross = (static_cast<double>(v[2]) - v[0]) * (static_cast<double>(v[5]) - v[1]) -
                         (static_cast<double>(v[4]) - v[0]) * (static_cast<double>(v[3]) - v[1]);
    // The absolute value makes the winding order irrelevant. If a coordinate is NaN the comparison
    // below is false, so the triangle counts as a full viewport and no NaN gets into the sums.
    const double area = std::abs(cross) / 2.0 * pixelsPerClipArea;
    // Clipping keeps what a triangle covers inside the viewport.
    return TRIANGLE_SETUP_PIXELS + (area < viewport ? area : viewport);
}

const float* triangleAt(const VertexArray& layer, int t)
{
    return layer.data() + static_cast<std::size_t>(TRIANGLE_FLOATS) * static_cast<std::size_t>(t);
}

} // namespace

// Overlapping triangles are counted separately, since each one costs its own pixels. A too large
// end is cut to the layer, but first must not be negative; an empty range costs 0.
double coveredPixels(const VertexArray& layer, int first, int end, Viewport at)
{
    const double viewport = pixelsOf(at);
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
    // Never more than the viewport, because extentOf takes it from trianglePixels, which caps it.
    double area = 0.0;
};

Extent extentOf(const VertexArray& layer, int t, Viewport at)
{
    // The setup is taken off here because costWithin adds it again for each box the triangle is
    // drawn in.
    return {trianglesBox(layer, t, t + 1, at),
            trianglePixels(triangleAt(layer, t), pixelsOf(at)) - TRIANGLE_SETUP_PIXELS};
}

// What a triangle of that extent costs within box: its setup and the part
// of its own box there, but at most its area.
double costWithin(const Extent& extent, const PixelBox& box)
{
    // Disjoint boxes give a negative overlap. Both directions are tested before multiplying, as
    // two negatives would make a positive product. A triangle of area 50 with box 0 to 10 both
    // ways, against a box 5 to 20 across and 0 to 4 up, overlaps by 5 times 4, so it costs 20 plus
    // setup.
    const double across = std::min(extent.box.right, box.right) - std::max(extent.box.left, box.left);
    const double up = std::min(extent.box.top, box.top) - std::max(extent.box.bottom, box.bottom);
    return TRIANGLE_SETUP_PIXELS + (across > 0 && up > 0 ? std::min(extent.area, across * up) : 0.0);
}

} // namespace

// Takes triangles in order until the next would exceed the pixel budget or the count limit is
// reached. Unlike coveredPixels it does not cut end to the layer, so the caller must pass an end
// within it. With within set, costs are those inside that one box.
Slice sliceFrom(const VertexArray& layer, int first, int end, double pixels, Viewport at, const PixelBox* within)
{
    const double viewport = pixelsOf(at);
    Slice slice;
    for (int t = first; t < end && slice.triangles < MAX_SLICE_TRIANGLES; ++t) {
        const double cost = within != nullptr ? costWithin(extentOf(layer, t, at), *within)
                                              : trianglePixels(triangleAt(layer, t), viewport);
        // The first triangle is taken whatever it costs; otherwise one dearer than the budget
        // would give an empty slice and the redraw would never advance. With a budget of 100 and
        // costs of 60, 30 and 20, the slice holds two triangles and 90 pixels.
        if (slice.triangles > 0 && slice.pixels + cost > pixels) {
            break;
        }
        ++slice.triangles;
        slice.pixels += cost;
    }
    return slice;
}

// Scales the pixels really spent by how far the time missed the aim: 1000 pixels in 2 ms with an
// aim of 4 ms asks for 2000. The measure is spent, not last, because a slice can end well under
// its budget.
double nextSlicePixels(double last, double spent, std::chrono::nanoseconds took, std::chrono::nanoseconds aim)
{
    const double target = static_cast<double>(aim.count());
    // At least one nanosecond, so that a clock that did not advance causes no division by zero.
    const double nanoseconds = static_cast<double>(std::max<std::chrono::nanoseconds::rep>(took.count(), 1));
    // One odd measurement can at most halve or double the budget. This needs a last that is not
    // negative, or the bounds would be the wrong way round.
    const double aimed = std::clamp(spent * target / nanoseconds, last / 2.0, last * 2.0);
    return std::clamp(aimed, TRIANGLE_SETUP_PIXELS, MAX_SLICE_PIXELS);
}

// Right and top are exclusive edges. An empty range, an empty viewport or triangles wholly outside
// it give PixelBox{}, which callers compare against to recognise nothing to paint.
PixelBox trianglesBox(const VertexArray& layer, int first, int end, Viewport at)
{
    const int width = at.width;
    const int height = at.height;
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
                // A corner that is not finite has no usable place, so the whole viewport is
                // assumed rather than a box that might be too small.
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
        // With a size of 100 and c at 0 the pixel is 50: as a low edge it becomes 49, as a high
        // edge 52, so pixels 49 to 51 are covered. Clamping happens while still a double, since
        // converting an out of range value to int is undefined.
        const double pixel = std::floor((c + 1.0) / 2.0 * size) + spare;
        return static_cast<int>(std::clamp(pixel, 0.0, static_cast<double>(size)));
    };
    PixelBox box{edge(low[0], width, -1), edge(low[1], height, -1), edge(high[0], width, 2), edge(high[1], height, 2)};
    // Triangles beyond an edge clamp to zero width or height there. Coordinates from 3 to 4 at a
    // size of 100 give 100 for both edges, and this turns such a box into the one empty value.
    if (box.right <= box.left || box.top <= box.bottom) {
        return PixelBox{};
    }
    return box;
}

// Empty boxes are passed over, as their coordinates would otherwise stretch the result. Two empty
// boxes give the second one back.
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

// Gives a box per triangle, leaving out empty ones and those lying inside another. The boxes left
// can still overlap partly. Each new box is checked against all those kept, so the work can grow
// with the square of the count.
std::vector<PixelBox> distinctBoxes(const VertexArray& layer, int first, int end, Viewport at)
{
    const auto holds = [](const PixelBox& outer, const PixelBox& inner) {
        return outer.left <= inner.left && outer.bottom <= inner.bottom && inner.right <= outer.right &&
               inner.top <= outer.top;
    };
    std::vector<PixelBox> boxes;
    end = std::min(end, trianglesIn(layer));
    for (int t = first; t < end; ++t) {
        const PixelBox box = trianglesBox(layer, t, t + 1, at);
        // Equal boxes hold each other, so duplicates are dropped here too.
        if (box == PixelBox{} ||
            std::any_of(boxes.begin(), boxes.end(), [&](const PixelBox& b) { return holds(b, box); })) {
            continue;
        }
        // Must come before the push, since a box holds itself and would be erased again. After 0
        // to 10 both ways, a box of 0 to 20 both ways replaces it.
        std::erase_if(boxes, [&](const PixelBox& b) { return holds(box, b); });
        boxes.push_back(box);
    }
    return boxes;
}

// Each triangle is charged its setup once per box, even in boxes it misses. Counting stops after
// the triangle that passes the limit, so a result above limit only says that the cost is greater,
// not how great it is.
double pixelsWithin(const VertexArray& layer, int end, const std::vector<PixelBox>& boxes, Viewport at, double limit)
{
    end = std::min(end, trianglesIn(layer));
    double pixels = 0.0;
    for (int t = 0; t < end && pixels <= limit; ++t) {
        const Extent extent = extentOf(layer, t, at);
        for (const PixelBox& box : boxes) {
            pixels += costWithin(extent, box);
        }
    }
    return pixels;
}

// The quiet slice time applies when no input came after since, or when the last input is at least
// QUIET_INPUT old.
std::chrono::milliseconds sliceTime(SceneClock::time_point lastInput, SceneClock::time_point since,
                                    SceneClock::time_point now)
{
    return lastInput < since || now - lastInput >= QUIET_INPUT ? QUIET_SLICE_TIME : SLICE_TIME;
}

// Each current drawing is tested against its own threshold only, so a cost that crosses neither
// leaves the choice as it is.
Drawing chooseDrawing(Drawing current, double pixels, Viewport at)
{
    // Keeps the thresholds from falling to zero with an empty viewport.
    const double viewport = std::max(1.0, pixelsOf(at));
    if (current == Drawing::Plain) {
        return pixels > CACHE_FROM_VIEWPORTS * viewport ? Drawing::Cached : Drawing::Plain;
    }
    return pixels < PLAIN_BELOW_VIEWPORTS * viewport ? Drawing::Plain : Drawing::Cached;
}

// Progress is withheld from a redraw that is still young or has little left to do. Without an
// earlier showing it is then due at once.
bool progressDue(SceneClock::time_point started, std::optional<SceneClock::time_point> shown,
                 std::chrono::nanoseconds tookToShow, std::chrono::nanoseconds left, SceneClock::time_point now)
{
    if (now - started < PROGRESS_AFTER || left < PROGRESS_UNLESS_LEFT) {
        return false;
    }
    // The wait grows with the time the last showing took, so slow frames are spaced further apart
    // and leave time for the redraw itself.
    return !shown ||
           now - *shown >= std::max<std::chrono::nanoseconds>(PROGRESS_EVERY, PROGRESS_COST_SHARE * tookToShow);
}

// Assumes that a slice of slicePixels takes SLICE_TIME: 3000 pixels at 1000 per slice come to
// three slice times.
std::chrono::nanoseconds timeToDraw(double pixels, double slicePixels)
{
    const double slices = std::max(0.0, pixels) / std::max(1.0, slicePixels);
    const double nanoseconds = slices * static_cast<double>(std::chrono::nanoseconds(SLICE_TIME).count());
    // Capped at 1e18, below the roughly 9.2e18 a signed 64-bit count can hold, because casting a
    // larger double would be undefined.
    return std::chrono::nanoseconds(static_cast<std::chrono::nanoseconds::rep>(std::min(nanoseconds, 1e18)));
}

bool redrawStarted(const Redraw& redraw) { return !std::holds_alternative<RedrawNotBegun>(redraw.stage); }

// A redraw in boxes counts all its triangles from the start, whichever box it has reached; a whole
// redraw counts only those before next.
int trianglesHeld(const Redraw& redraw)
{
    return std::visit(Overloaded{
                          [](const RedrawNotBegun&) { return 0; },
                          [](const RedrawingWhole& whole) { return whole.next; },
                          [](const RedrawingBoxes& boxes) { return boxes.end; },
                      },
                      redraw.stage);
}

// A redraw not begun is never done, even with nothing to draw. Once begun, one with no triangles
// or no boxes is done immediately.
bool redrawDone(const Redraw& redraw)
{
    return std::visit(Overloaded{
                          [](const RedrawNotBegun&) { return false; },
                          [](const RedrawingWhole& whole) { return whole.next >= whole.end; },
                          [](const RedrawingBoxes& boxes) { return boxes.box >= boxes.boxes.size(); },
                      },
                      redraw.stage);
}

// NoPicture counts as plain, since its frames come straight from the layers as well.
Drawing drawingOf(const Phase& phase)
{
    return std::holds_alternative<DrawnPlainly>(phase) || std::holds_alternative<NoPicture>(phase) ? Drawing::Plain
                                                                                                   : Drawing::Cached;
}

const Redraw* redrawOf(const Phase& phase)
{
    if (const auto* behind = std::get_if<RedrawBehind>(&phase)) {
        return &behind->redraw;
    }
    if (const auto* progress = std::get_if<ShowingProgress>(&phase)) {
        return &progress->redraw;
    }
    return nullptr;
}

// The as_const picks the const overload; without it this function would call itself forever.
// Casting const away is allowed because the phase passed in is not const.
Redraw* redrawOf(Phase& phase) { return const_cast<Redraw*>(redrawOf(std::as_const(phase))); }

bool frontWhole(const Phase& phase)
{
    const auto* behind = std::get_if<RedrawBehind>(&phase);
    return std::holds_alternative<PictureWhole>(phase) ||
           (behind != nullptr && std::holds_alternative<WholeFront>(behind->meanwhile));
}

bool framesInPieces(const Phase& phase) { return std::holds_alternative<NoPicture>(phase); }

// NoPicture carries a viewport, so it bars a picture only at that viewport and a resize lets one
// be tried again.
bool pictureAllowed(const Phase& phase, bool plainOnly, Viewport at)
{
    return !plainOnly && at.width > 0 && at.height > 0 && phase != Phase{NoPicture{at}};
}

// Starts a redraw while remembering what can be shown in the meantime. A redraw begun over another
// one inherits that one's answer, so repeated changes do not lose the front still on show.
Phase redrawBegun(Phase phase, Redraw redraw)
{
    const ShownCopy* kept = shownCopyOf(phase);
    const ShownCopy shown = kept != nullptr ? *kept : ShownCopy{};
    ShownMeanwhile meanwhile = NothingShown{};
    if (const auto* p = std::get_if<RedrawBehind>(&phase)) {
        meanwhile = p->meanwhile;
    } else if (const auto* p = std::get_if<ShowingProgress>(&phase);
               p != nullptr && std::holds_alternative<ShownFrom>(shown)) {
        // Progress can be shown again only if a copy of it exists, which ShownFrom tells.
        // Otherwise nothing is left to show, as the redraw starts over.
        meanwhile = EarlierProgress{p->held};
    } else if (std::holds_alternative<PictureWhole>(phase)) {
        meanwhile = WholeFront{};
    }
    return RedrawBehind{std::move(redraw), meanwhile, shown};
}

// The pointer leads into the phase itself, so it must not be used after the phase changes to
// another alternative or goes away.
const ShownCopy* shownCopyOf(const Phase& phase)
{
    return std::visit(Overloaded{
                          [](const PictureWhole& p) { return &p.shown; },
                          [](const RedrawBehind& p) { return &p.shown; },
                          [](const ShowingProgress& p) { return &p.shown; },
                          [](const auto&) -> const ShownCopy* { return nullptr; },
                      },
                      phase);
}

ShownCopy* shownCopyOf(Phase& phase) { return const_cast<ShownCopy*>(shownCopyOf(std::as_const(phase))); }

// Tells whether new progress should be shown now, judging the remaining time from the pixels left
// and the current slice budget.
bool progressNow(const Phase& phase, double slicePixels, SceneClock::time_point now)
{
    if (const auto* behind = std::get_if<RedrawBehind>(&phase)) {
        const Redraw& redraw = behind->redraw;
        const auto* earlier = std::get_if<EarlierProgress>(&behind->meanwhile);
        // After a restart, progress waits until it holds as many triangles as were shown before:
        // with 500 shown earlier, a redraw that has reached 300 stays hidden, so the picture does
        // not shrink.
        return redrawStarted(redraw) && (earlier == nullptr || trianglesHeld(redraw) >= earlier->held) &&
               progressDue(redraw.since, std::nullopt, std::chrono::nanoseconds{0},
                           timeToDraw(redraw.pixelsLeft, slicePixels), now);
    }
    if (const auto* progress = std::get_if<ShowingProgress>(&phase)) {
        const Redraw& redraw = progress->redraw;
        return progressDue(redraw.since, progress->shownAt, progress->took, timeToDraw(redraw.pixelsLeft, slicePixels),
                           now);
    }
    return false;
}

FrameSource frameSource(const Phase& phase, double slicePixels, SceneClock::time_point now)
{
    const bool progress = progressNow(phase, slicePixels, now);
    return std::visit(
        Overloaded{
            [](const DrawnPlainly&) { return FrameSource::Layers; },
            [](const NoPicture&) { return FrameSource::Layers; },
            [](const PictureWhole&) { return FrameSource::Front; },
            [&](const ShowingProgress&) { return progress ? FrameSource::NewProgress : FrameSource::Progress; },
            [&](const RedrawBehind& p) {
                if (progress) {
                    return FrameSource::NewProgress;
                }
                return std::visit(Overloaded{
                                      [&](const NothingShown&) {
                                          // With nothing else to show, a started redraw is used
                                          // even before progress is due. frameDue normally holds
                                          // such frames back.
                                          return redrawStarted(p.redraw) ? FrameSource::NewProgress
                                                                         : FrameSource::Front;
                                      },
                                      [](const WholeFront&) { return FrameSource::Front; },
                                      [](const PlainFront&) { return FrameSource::PlainFront; },
                                      [](const EarlierProgress&) { return FrameSource::ShownCopy; },
                                  },
                                  p.meanwhile);
            },
        },
        phase);
}

// Without a redraw, frames come only when wanted. During one, due progress calls for a frame by
// itself unless progressHeld, which a wanted frame overrides.
bool frameDue(const Phase& phase, bool frameWanted, double slicePixels, SceneClock::time_point now, bool progressHeld)
{
    const Redraw* redraw = redrawOf(phase);
    if (redraw == nullptr) {
        return frameWanted;
    }
    if (progressNow(phase, slicePixels, now)) {
        return frameWanted || !progressHeld;
    }
    const auto* behind = std::get_if<RedrawBehind>(&phase);
    // A wanted frame waits while the redraw has nothing to show in its place; it comes once
    // progress is due.
    return frameWanted && (behind == nullptr || !std::holds_alternative<NothingShown>(behind->meanwhile));
}

// Only new progress changes the phase. The first showing turns RedrawBehind into ShowingProgress,
// which carries the redraw on; later ones update it.
Phase frameBegun(Phase phase, FrameSource source, SceneClock::time_point now)
{
    if (source != FrameSource::NewProgress) {
        return phase;
    }
    if (auto* behind = std::get_if<RedrawBehind>(&phase)) {
        // Read before the redraw is moved out on the next line.
        const int held = trianglesHeld(behind->redraw);
        return ShowingProgress{std::move(behind->redraw), now, held, std::chrono::nanoseconds{0}, now, behind->shown};
    }
    if (auto* progress = std::get_if<ShowingProgress>(&phase)) {
        progress->shownAt = now;
        progress->held = trianglesHeld(progress->redraw);
        progress->drawnAt = now;
    }
    return phase;
}

// Measures from the drawnAt set by frameBegun: begun at 100 ms and shown at 130 ms gives a took of
// 30 ms. Clearing drawnAt keeps later frames that repeat the same progress from altering the
// measurement.
Phase frameShown(Phase phase, SceneClock::time_point now)
{
    auto* progress = std::get_if<ShowingProgress>(&phase);
    if (progress != nullptr && progress->drawnAt) {
        progress->took = now - *progress->drawnAt;
        progress->shownAt = now;
        progress->drawnAt.reset();
    }
    return phase;
}

namespace {

// At namespace scope because broughtBy hands out its address, which must stay valid after the
// call.
const VertexArray NO_MARKERS;

} // namespace

// A null pointer means that the command leaves that layer alone, while an empty array means that
// it clears it. The pointers lead into the command, which must outlive the result.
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

// Must run before the command is applied, as it compares the new layers with the held ones. The
// held triangle vertices must not be null.
CommandChange commandChange(const HeldLayers& layers, const DrawCommand& command, Viewport at, double slicePixels)
{
    const std::optional<VertexArray>& grid = layers.grid;
    const TriangleVertices& held = layers.triangles;
    const Brought brought = broughtBy(command);
    CommandChange change;
    change.markersChanged = brought.markers != nullptr && *brought.markers != layers.markers;
    // A grid never held before counts as changed, even if the one brought is empty.
    const bool gridChanged = brought.grid != nullptr && (!grid || *brought.grid != *grid);
    const VertexArray& triangles = *held.vertices;
    const Follows trianglesFollow =
        brought.triangles != nullptr ? follows(held, *brought.triangles) : Follows::Replaces;
    const bool extendsOld = trianglesFollow == Follows::Extends;
    const bool takenBack = trianglesFollow == Follows::TakesBack;
    // The length of the shared beginning: 60 floats extended to 90 leave 60 unchanged, and 90
    // taken back to 30 leave 30.
    change.unchangedTriangleFloats = extendsOld  ? static_cast<int>(triangles.size())
                                     : takenBack ? static_cast<int>(brought.triangles->vertices->size())
                                                 : 0;
    change.pixels = layers.trianglePixels;
    bool extended = false;
    if (brought.triangles != nullptr) {
        const VertexArray& broughtTriangles = *brought.triangles->vertices;
        const int before = trianglesIn(triangles);
        // Only the triangles beyond the held ones are counted when extending. With 5000 pixels
        // held, 800 added and a slice of 1000, the change is Extended at 5800; with 3000 added it
        // becomes TrianglesReplaced at 8000.
        const double added =
            coveredPixels(broughtTriangles, extendsOld ? before : 0, trianglesIn(broughtTriangles), at);
        // More than a slice's worth is not drawn in one go: it is redrawn in slices.
        extended = extendsOld && added <= slicePixels;
        // Added to what the old ones cost even when too many to draw at once.
        change.pixels = extendsOld ? layers.trianglePixels + added : added;
    }
    if (gridChanged) {
        const bool gridAlone = grid && brought.triangles == nullptr;
        // Shown and hidden apply only when a held grid goes from or to empty and no triangles came
        // along. A first grid, or one brought with triangles, replaces the picture.
        change.picture = gridAlone && grid->empty()           ? PictureChange::GridShown
                         : gridAlone && brought.grid->empty() ? PictureChange::GridHidden
                                                              : PictureChange::Replaced;
    } else if (brought.triangles != nullptr) {
        change.picture = extended    ? PictureChange::Extended
                         : takenBack ? PictureChange::TakenBack
                                     : PictureChange::TrianglesReplaced;
    }
    return change;
}

double wholeRedrawPixels(double trianglePixels, double viewportPixels) { return trianglePixels + viewportPixels; }

double boxesRedrawPixels(double boxPixels, double viewportPixels)
{
    return boxPixels + PICTURE_COPY_VIEWPORTS * viewportPixels;
}

Drawing drawingAfter(const Phase& phase, bool plainOnly, Viewport at, double pixels)
{
    return pictureAllowed(phase, plainOnly, at) ? chooseDrawing(drawingOf(phase), pixels, at) : Drawing::Plain;
}

// Boxes repair part of a finished picture, so any phase other than PictureWhole rules them out.
bool boxesWorthFinding(const Phase& phase, PictureChange change, Drawing next)
{
    return redrawsPicture(change) && next == Drawing::Cached && std::holds_alternative<PictureWhole>(phase);
}

bool gridStaysPlain(const Phase& phase, PictureChange change, int trianglesBefore)
{
    return drawingOf(phase) == Drawing::Plain && trianglesBefore == 0 &&
           (change == PictureChange::TakenBack || change == PictureChange::TrianglesReplaced);
}

// Gives the first to draw the front from while a redraw runs behind it, or nothing if the front is
// not made from layers.
std::optional<int> frontFromLayers(const Phase& phase, PictureChange change, Drawing next, int trianglesBefore)
{
    const auto* redrawing = std::get_if<RedrawBehind>(&phase);
    const auto* plainFront = redrawing != nullptr ? std::get_if<PlainFront>(&redrawing->meanwhile) : nullptr;
    // Checked first because a phase with a redraw counts as cached; the test for leaving plain
    // would fail and the first already chosen would be lost.
    if (plainFront != nullptr && redrawsPicture(change)) {
        return plainFront->first;
    }
    const bool leavingPlain = drawingOf(phase) == Drawing::Plain && next == Drawing::Cached &&
                              !gridStaysPlain(phase, change, trianglesBefore);
    return leavingPlain ? std::optional<int>{0} : std::nullopt;
}

// The order decides: plain drawing overrides any repaint way, and a repaint at once overrides
// slicing. Only changes that redraw nothing reach DrawnOn.
PictureWork pictureWork(PictureChange change, Drawing next, std::optional<Repaint> way)
{
    if (next == Drawing::Plain) {
        return PictureWork::DrawnPlainly;
    }
    if (way == Repaint::AtOnce) {
        return PictureWork::RepaintedAtOnce;
    }
    if (redrawsPicture(change)) {
        return way == Repaint::BoxesInSlices ? PictureWork::RedrawnInBoxes : PictureWork::Redrawn;
    }
    return PictureWork::DrawnOn;
}

// A redraw in slices has no finished result yet, so by itself it asks for no frame; changed
// markers still do. Any other work can be seen at once.
bool frameWantedAfter(PictureWork work, bool frameWanted, bool markersChanged)
{
    const bool redrawn = work == PictureWork::Redrawn || work == PictureWork::RedrawnInBoxes;
    return redrawn ? frameWanted || markersChanged : true;
}

bool redrawsPicture(PictureChange change)
{
    // These three take nothing away from the grid or the triangles already drawn, so the picture
    // can be kept.
    return change != PictureChange::MarkersOnly && change != PictureChange::GridShown &&
           change != PictureChange::Extended;
}

// Boxes must beat the whole redraw even with the copy charged. If they cost 5000 plus 2000 for the
// copy, they win against a whole cost of 9000 but not against 7000, since a tie goes to Whole.
Repaint repaintWay(double boxPixels, double slicePixels, double wholePixels, double viewportPixels)
{
    if (boxPixels <= slicePixels) {
        return Repaint::AtOnce;
    }
    return boxesRedrawPixels(boxPixels, viewportPixels) < wholePixels ? Repaint::BoxesInSlices : Repaint::Whole;
}

// Needs the layers as they were before the command, since the areas to repaint are those of what
// disappears. No value means that boxes do not suit the change; a value with no boxes means that
// nothing visible went away.
std::optional<RepaintBoxes> repaintBoxes(const HeldLayers& layers, const VertexArray* newTriangles,
                                         const CommandChange& change, Viewport at, double limit)
{
    const VertexArray& triangles = *layers.triangles.vertices;
    RepaintBoxes repaint;
    if (change.picture == PictureChange::GridHidden) {
        repaint.boxes = distinctBoxes(*layers.grid, 0, trianglesIn(*layers.grid), at);
    } else if (change.picture == PictureChange::TakenBack && newTriangles != nullptr) {
        // The removed triangles are those past the new count: going from 10 to 7 boxes numbers 7,
        // 8 and 9 together.
        const PixelBox box = trianglesBox(triangles, trianglesIn(*newTriangles), trianglesIn(triangles), at);
        if (box != PixelBox{}) {
            repaint.boxes.push_back(box);
        }
    } else {
        return std::nullopt;
    }
    // The cost is that of the triangles that remain, as they are what must be painted again inside
    // the boxes.
    const VertexArray& after = newTriangles != nullptr ? *newTriangles : triangles;
    repaint.pixels = pixelsWithin(after, trianglesIn(after), repaint.boxes, at, limit);
    return repaint;
}

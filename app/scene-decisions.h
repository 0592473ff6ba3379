#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <variant>
#include <vector>

#include "app/draw-command.h"
#include "app/render-layers.h"
#include "app/viewport.h"

// What the render loop decides about its pictures, from their phase, the
// command, the clock and what drawing costs; nothing here draws. A frame
// draws every layer ("plainly") while that costs less than copying an
// offscreen picture of the grid and the triangles; a larger drawing is kept
// in such a picture (the "front") that each frame copies, with the markers
// drawn over it. A changed picture is drawn on a second one (the "back") a
// slice at a time, slices back to back with events read between them, and
// replaces the front whole when it is complete; only a redraw that takes
// long shows how far it has got.

using SceneClock = std::chrono::steady_clock;

// A slice is measured in pixels a triangle covers, plus a fixed setup cost
// per triangle, since filling is what costs time; how many it holds is
// learnt from how long the last one took to draw.
inline constexpr double TRIANGLE_SETUP_PIXELS = 256.0;
inline constexpr double FIRST_SLICE_PIXELS = 1 << 20;
inline constexpr double MAX_SLICE_PIXELS = 1e12;
inline constexpr int MAX_SLICE_TRIANGLES = 1 << 16;
inline constexpr std::chrono::milliseconds SLICE_TIME{20};
// Slices aim at QUIET_SLICE_TIME while no input has come since the redraw
// began (the key that began it is answered by the redraw itself) or for
// QUIET_INPUT: each slice costs a pause of the renderer, and a key after
// such a quiet spell still waits for one slice at most.
inline constexpr std::chrono::milliseconds QUIET_SLICE_TIME{40};
inline constexpr std::chrono::milliseconds QUIET_INPUT{1000};

// Copying a one-sample picture into the window costs about as much as
// filling one and a half viewports on a software renderer, and a picture
// costs its slices and a resolve whenever it changes: pictures are kept from
// four viewports' worth of triangles on, and left below two, so that a
// drawing near the line does not switch at every triangle.
inline constexpr double CACHE_FROM_VIEWPORTS = 4.0;
inline constexpr double PLAIN_BELOW_VIEWPORTS = 2.0;
// Copying one 4-sample picture into another costs about as much as filling
// three viewports.
inline constexpr double PICTURE_COPY_VIEWPORTS = 3.0;

// A redraw shows its progress only once it has taken this long, and then
// at most once per PROGRESS_EVERY: each such frame costs about as much as
// two slices. One expected to end within PROGRESS_UNLESS_LEFT shows none:
// the whole picture comes about as soon.
inline constexpr std::chrono::milliseconds PROGRESS_AFTER{250};
inline constexpr std::chrono::milliseconds PROGRESS_EVERY{1000};
inline constexpr std::chrono::milliseconds PROGRESS_UNLESS_LEFT{250};
inline constexpr int PROGRESS_COST_SHARE = 4; // slices' time per progress frame's

enum class Drawing { Plain, Cached };

// What the layers hold: the arrays last given them, the grid unknown until
// a command first replaces it, and the vertices GL took of each.
struct HeldLayers {
    LayerCounts counts;
    std::optional<VertexArray> grid;
    TriangleVertices triangles;
    VertexArray markers;
    double trianglePixels = 0.0; // coveredPixels of the triangles at the drawn area's size
    bool operator==(const HeldLayers&) const = default;
};

// The triangles the counts draw; slices, pictures and costs all count these.
int triangleCount(const LayerCounts& counts);

// The whole triangles a layer holds.
int trianglesIn(const VertexArray& layer);

// What triangles first to end (before end) of a layer cost in a viewport of
// that size: each at most the whole viewport, also with coordinates that
// are not finite, plus its setup.
double coveredPixels(const VertexArray& layer, int first, int end, Viewport at);

// The triangles from first on (before end) of a layer, as many as fit in
// pixels, but at least one and at most MAX_SLICE_TRIANGLES; with what they
// cost, as coveredPixels counts it.
struct Slice {
    int triangles = 0;
    double pixels = 0.0;
    bool operator==(const Slice&) const = default;
};
// Within a box, if given, each triangle costs what pixelsWithin counts.
Slice sliceFrom(const VertexArray& layer, int first, int end, double pixels, Viewport at,
                const PixelBox* within = nullptr);

// The pixels of the next slice after one that cost spent and took this long
// to draw: aimed at aim, changed at most twofold per slice, within
// TRIANGLE_SETUP_PIXELS and MAX_SLICE_PIXELS.
double nextSlicePixels(double last, double spent, std::chrono::nanoseconds took,
                       std::chrono::nanoseconds aim = SLICE_TIME);

// What slices of a redraw begun at since aim at now, the last input having
// come at lastInput.
std::chrono::milliseconds sliceTime(SceneClock::time_point lastInput, SceneClock::time_point since,
                                    SceneClock::time_point now);

// The pixels that triangles first to end (before end) of a layer can touch
// in a viewport of that size, with a pixel to spare on each side; the
// whole viewport if a coordinate is not finite, an empty box for none.
PixelBox trianglesBox(const VertexArray& layer, int first, int end, Viewport at);

// The smallest box holding both; an empty box holds nothing.
PixelBox joinBoxes(const PixelBox& a, const PixelBox& b);

// The trianglesBox of each triangle from first on (before end) of a layer,
// but none that another holds: the two triangles of a grid line give one.
std::vector<PixelBox> distinctBoxes(const VertexArray& layer, int first, int end, Viewport at);

// What drawing the triangles before end of a layer within each of the boxes
// costs, as coveredPixels counts it: per box, each triangle's setup and the
// part of its box within that box, but at most its area. Stops counting
// once past limit.
double pixelsWithin(const VertexArray& layer, int end, const std::vector<PixelBox>& boxes, Viewport at, double limit);

// How frames draw layers costing pixels in a viewport of that size, coming from
// current: with the two thresholds above between them.
Drawing chooseDrawing(Drawing current, double pixels, Viewport at);

// Whether a redraw going on since started, whose progress was last shown at
// shown (if ever) by a frame that took tookToShow, swap included, and that
// is expected to take left more, is to show its progress now. One about to
// end shows none: the new picture comes whole. Progress frames take at most
// a fifth of a redraw's time, however much each costs (a huge window's).
bool progressDue(SceneClock::time_point started, std::optional<SceneClock::time_point> shown,
                 std::chrono::nanoseconds tookToShow, std::chrono::nanoseconds left, SceneClock::time_point now);

// How long slices of slicePixels each take to draw pixels.
std::chrono::nanoseconds timeToDraw(double pixels, double slicePixels);

// How far a redraw of the back picture has got:
// - RedrawNotBegun: nothing is drawn on the back yet; it is to be redrawn
//   whole, or, if boxes are given, made a copy of the front with only
//   those boxes drawn again;
// - RedrawingWhole: the back is cleared with the grid, and the triangles
//   from next to end are drawn in slices;
// - RedrawingBoxes: the back is a copy of the front, which holds the
//   drawing's first end triangles outside the boxes; the boxes are drawn
//   again one after the other, the one at box cleared with the grid once
//   boxBegun, then its triangles from next on.
// Triangles added after a redraw began are drawn on the back at once, so
// they are never behind the slices.
struct RedrawNotBegun {
    std::vector<PixelBox> boxes;
    bool operator==(const RedrawNotBegun&) const = default;
};
struct RedrawingWhole {
    int next = 0;
    int end = 0;
    bool operator==(const RedrawingWhole&) const = default;
};
struct RedrawingBoxes {
    std::vector<PixelBox> boxes;
    std::size_t box = 0;
    bool boxBegun = false;
    int next = 0;
    int end = 0;
    bool operator==(const RedrawingBoxes&) const = default;
};
using RedrawStage = std::variant<RedrawNotBegun, RedrawingWhole, RedrawingBoxes>;

struct Redraw {
    SceneClock::time_point since{};
    double pixelsLeft = 0.0; // of the slices not yet drawn
    RedrawStage stage;
    bool operator==(const Redraw&) const = default;
};

// Whether anything of the redraw is drawn on the back yet.
bool redrawStarted(const Redraw& redraw);

// How many triangles of the drawing a redraw's picture holds so far: a
// copy of the front redrawn in boxes holds all of them but in its boxes.
int trianglesHeld(const Redraw& redraw);

// Whether the redraw has drawn its last slice.
bool redrawDone(const Redraw& redraw);

// What the window shows meanwhile, while a redraw shows no progress:
// - NothingShown: only what it showed at another size;
// - WholeFront: the front, whole, of the layers as they were before;
// - PlainFront: no front, but the grid and the triangles from first on,
//   drawn plainly;
// - EarlierProgress: the shown copy of a redraw this one replaced, whose
//   picture then held its first `held` triangles.
struct NothingShown {
    bool operator==(const NothingShown&) const = default;
};
struct WholeFront {
    bool operator==(const WholeFront&) const = default;
};
struct PlainFront {
    int first = 0;
    bool operator==(const PlainFront&) const = default;
};
struct EarlierProgress {
    int held = 0;
    bool operator==(const EarlierProgress&) const = default;
};
using ShownMeanwhile = std::variant<NothingShown, WholeFront, PlainFront, EarlierProgress>;

// The three pictures: the front, the back, and the one-sample copy frames
// show of one of them.
enum class PictureRole { Front, Back, Shown };

// The shown copy: to be resolved anew; resolved from the front or the back,
// and behind it only within staleBox, where triangles drawn on that picture
// at once have not been resolved into the copy yet; or of no use at this
// size, so that frames copy the picture itself.
struct ShownStale {
    bool operator==(const ShownStale&) const = default;
};
struct ShownFrom {
    PictureRole from = PictureRole::Front;
    PixelBox staleBox;
    bool operator==(const ShownFrom&) const = default;
};
struct ShownUnusable {
    bool operator==(const ShownUnusable&) const = default;
};
using ShownCopy = std::variant<ShownStale, ShownFrom, ShownUnusable>;

// The picture's phases; the functions that change one take it by value and
// move its redraw on, so that frames allocate nothing. The phases that keep
// pictures keep their shown copy too:
// - DrawnPlainly: frames draw every layer;
// - PictureWhole: frames show the front, a whole picture;
// - RedrawBehind: a redraw goes on unseen while the window shows what
//   meanwhile says;
// - ShowingProgress: frames show how far the redraw has got. It was last
//   shown at shownAt, when its picture held `held` triangles, by a frame
//   that took `took` to reach the screen; drawnAt is set while such a
//   frame is drawn but not yet on screen;
// - NoPicture: no picture can be made at the size `at`, so frames draw
//   every layer there.
struct DrawnPlainly {
    bool operator==(const DrawnPlainly&) const = default;
};
struct PictureWhole {
    ShownCopy shown;
    bool operator==(const PictureWhole&) const = default;
};
struct RedrawBehind {
    Redraw redraw;
    ShownMeanwhile meanwhile;
    ShownCopy shown;
    bool operator==(const RedrawBehind&) const = default;
};
struct ShowingProgress {
    Redraw redraw;
    SceneClock::time_point shownAt{};
    int held = 0;
    std::chrono::nanoseconds took{0};
    std::optional<SceneClock::time_point> drawnAt;
    ShownCopy shown;
    bool operator==(const ShowingProgress&) const = default;
};
struct NoPicture {
    Viewport at;
    bool operator==(const NoPicture&) const = default;
};
using Phase = std::variant<DrawnPlainly, PictureWhole, RedrawBehind, ShowingProgress, NoPicture>;

Drawing drawingOf(const Phase& phase);

// The redraw under way, if any.
const Redraw* redrawOf(const Phase& phase);
Redraw* redrawOf(Phase& phase);

// Whether the front holds the whole picture frames show or fall back on.
bool frontWhole(const Phase& phase);

// Whether frames drawn plainly draw the triangles in pieces: memory was too
// short for a picture at this size, so it may be too short for the driver
// to draw them all at once.
bool framesInPieces(const Phase& phase);

// Whether a picture may be made of that size in this phase.
bool pictureAllowed(const Phase& phase, bool plainOnly, Viewport at);

// The phase once a new redraw replaces what phase was drawing: the window
// goes on showing what it shows, and never goes back to a picture it has
// left. Progress shown so far stays on show from the shown copy if that is
// resolved from its picture; without one, the new redraw's progress shows
// at once.
Phase redrawBegun(Phase phase, Redraw redraw);

// The shown copy of a phase that keeps pictures; none for the others.
const ShownCopy* shownCopyOf(const Phase& phase);
ShownCopy* shownCopyOf(Phase& phase);

// Whether the redraw under way is to show its progress now, its slices
// being of slicePixels: due by the clock, and holding at least what the
// window shows of a redraw it replaced.
bool progressNow(const Phase& phase, double slicePixels, SceneClock::time_point now);

// What a frame draws: every layer; the grid and the triangles from first
// on plainly; the front; the back's progress, resolved anew or as shown
// last; or the shown copy as it is.
enum class FrameSource { Layers, PlainFront, Front, NewProgress, Progress, ShownCopy };
FrameSource frameSource(const Phase& phase, double slicePixels, SceneClock::time_point now);

// Whether a frame is to be made now: one shows the result of the commands
// applied when frameWanted (while a redraw with nothing to show waits for
// its progress), the finished redraw or its progress. Progress alone is
// held back while progressHeld, as while the editor's answer to input is
// awaited, which such a frame would hold up.
bool frameDue(const Phase& phase, bool frameWanted, double slicePixels, SceneClock::time_point now, bool progressHeld);

// The phase once a frame showing source was begun at now: a new progress
// frame counts from then on.
Phase frameBegun(Phase phase, FrameSource source, SceneClock::time_point now);

// The phase once the frame drawn last is on screen at now: the next
// progress is counted from the end of this one, so slices go on between
// progress frames however long each takes.
Phase frameShown(Phase phase, SceneClock::time_point now);

// What a command does to the picture, from the arrays the layers hold (the
// grid unknown until a command first replaces it) and the size, before it
// is applied.
// - MarkersOnly: the grid and the triangles stay as they are;
// - GridShown: the grid, hidden, is shown again, the triangles untouched.
//   Grid and triangles are one colour, drawn without blending, so a grid
//   drawn over the triangles changes the same samples as one drawn under
//   them: it is drawn on the pictures at once;
// - GridHidden: the grid is hidden, the triangles untouched;
// - Extended: the grid stays, the triangles only gain some, at most a
//   slice's worth: drawn on the pictures at once;
// - TakenBack: the grid stays, the new triangles are what the old ones
//   begin with;
// - TrianglesReplaced: the grid stays, the triangles change otherwise
//   (or gain more than a slice's worth);
// - Replaced: the grid changes otherwise (first given, laid out anew),
//   whatever the triangles do.
enum class PictureChange { MarkersOnly, GridShown, GridHidden, Extended, TakenBack, TrianglesReplaced, Replaced };

// Whether the picture must be drawn again, in boxes or whole: what was
// drawn on it goes away or moves.
bool redrawsPicture(PictureChange change);

struct CommandChange {
    PictureChange picture = PictureChange::MarkersOnly;
    bool markersChanged = false;
    int unchangedTriangleFloats = 0; // of the new array, that the layer holds already
    double pixels = 0.0;             // coveredPixels of the triangles after it
    bool operator==(const CommandChange&) const = default;
};
CommandChange commandChange(const HeldLayers& layers, const DrawCommand& command, Viewport at, double slicePixels);

// How frames draw once a command whose triangles cost pixels is applied:
// within the thresholds from how they draw now, and plainly where no
// picture is allowed.
Drawing drawingAfter(const Phase& phase, bool plainOnly, Viewport at, double pixels);

// Whether the boxes of what a command takes away are worth finding: only
// a whole picture that stays is repainted in them.
bool boxesWorthFinding(const Phase& phase, PictureChange change, Drawing next);

// Whether only the grid goes on being drawn plainly while the triangles
// that come to a plainly drawn canvas holding none are redrawn.
bool gridStaysPlain(const Phase& phase, PictureChange change, int trianglesBefore);

// The triangle from which the layers as they are before a command are
// drawn on the front first, if they are: when plain frames are left, the
// picture shown becomes the front, which frames show until a new one is
// drawn; a plainly drawn front becomes a picture before the layers it is
// drawn from change.
std::optional<int> frontFromLayers(const Phase& phase, PictureChange change, Drawing next, int trianglesBefore);

// What a redraw costs: of the whole picture, a clear and every triangle;
// of boxes of it, the copy of the front it starts from and the boxes'
// triangles.
double wholeRedrawPixels(double trianglePixels, double viewportPixels);
double boxesRedrawPixels(double boxPixels, double viewportPixels);

// How what a command takes away is redrawn: in its boxes at once where that
// costs at most a slice, in slices on a copy of the front where that costs
// less than the whole picture, else the whole picture in slices.
enum class Repaint { AtOnce, BoxesInSlices, Whole };
Repaint repaintWay(double boxPixels, double slicePixels, double wholePixels, double viewportPixels);

// What is done with the pictures once a command is applied: frames draw
// the layers themselves; the picture is redrawn whole, or in the boxes of
// what went away, in slices; those boxes are repainted at once; or what
// came is only drawn on the pictures. Drawn plainly when frames are;
// otherwise as the way of repainting says, if the boxes were found.
enum class PictureWork { DrawnPlainly, Redrawn, RedrawnInBoxes, RepaintedAtOnce, DrawnOn };
PictureWork pictureWork(PictureChange change, Drawing next, std::optional<Repaint> way);

// Whether a frame is wanted after the command: while a redraw goes on, the
// window goes on showing the last picture, so only for markers that
// changed (a load with the cursor where it was shows nothing new until its
// picture is whole); otherwise always.
bool frameWantedAfter(PictureWork work, bool frameWanted, bool markersChanged);

// What a command takes away from a whole picture lies in boxes: a hidden
// grid in those of its lines, triangles taken back in theirs; none for what
// touched no pixel. Redrawing the front within them can cost far less than
// the whole picture. Nothing for other changes; newTriangles is the
// command's array, if it brings one.
struct RepaintBoxes {
    std::vector<PixelBox> boxes;
    double pixels = 0.0; // as pixelsWithin counts them, or more than limit
    bool operator==(const RepaintBoxes&) const = default;
};
std::optional<RepaintBoxes> repaintBoxes(const HeldLayers& layers, const VertexArray* newTriangles,
                                         const CommandChange& change, Viewport at, double limit);

// The arrays a command brings, before it is applied; markers cleared bring
// an empty array.
struct Brought {
    const VertexArray* grid = nullptr;
    const TriangleVertices* triangles = nullptr;
    const VertexArray* markers = nullptr;
};
Brought broughtBy(const DrawCommand& command);

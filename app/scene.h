#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "app/draw-command.h"
#include "app/offscreen-buffer.h"
#include "app/render-layers.h"

// What the render loop draws and when. A frame draws every layer ("plain")
// while that costs less than copying an offscreen picture of the grid and
// the triangles; a larger drawing is kept in such a picture (the "front")
// that each frame copies, with the markers drawn over it. A changed picture
// is drawn on a second one (the "back") a slice at a time, slices back to
// back with events read between them, and replaces the front whole when it
// is complete; only a redraw that takes long shows how far it has got.

using SceneClock = std::chrono::steady_clock;

static_assert(TRIANGLE_FLOATS == 3 * PLAIN_VERTEX_FLOATS, "a triangle of the triangle layer is three plain vertices");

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

// The triangles the counts draw; slices, pictures and costs all count these.
int triangleCount(const LayerCounts& counts);

// Whether next begins with every float of previous, bit for bit.
bool extendsArray(const VertexArray& previous, const VertexArray& next);

// What triangles first to end (before end) of a layer cost at a viewport of
// width x height: each at most the whole viewport, also with coordinates
// that are not finite, plus its setup.
double coveredPixels(const VertexArray& layer, int first, int end, int width, int height);

// The triangles from first on (before end) of a layer, as many as fit in
// pixels, but at least one and at most MAX_SLICE_TRIANGLES; with what they
// cost, as coveredPixels counts it.
struct Slice {
    int triangles = 0;
    double pixels = 0.0;
    bool operator==(const Slice&) const = default;
};
// Within a box, if given, each triangle costs what pixelsWithin counts.
Slice sliceFrom(const VertexArray& layer, int first, int end, double pixels, int width, int height,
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
// at a viewport of width x height, with a pixel to spare on each side; the
// whole viewport if a coordinate is not finite, an empty box for none.
PixelBox trianglesBox(const VertexArray& layer, int first, int end, int width, int height);

// The smallest box holding both; an empty box holds nothing.
PixelBox joinBoxes(const PixelBox& a, const PixelBox& b);

// The trianglesBox of each triangle from first on (before end) of a layer,
// but none that another holds: the two triangles of a grid line give one.
std::vector<PixelBox> distinctBoxes(const VertexArray& layer, int first, int end, int width, int height);

// What drawing the triangles before end of a layer within each of the boxes
// costs, as coveredPixels counts it: per box, each triangle's setup and the
// part of its box within that box, but at most its area. Stops counting
// once past limit.
double pixelsWithin(const VertexArray& layer, int end, const std::vector<PixelBox>& boxes, int width, int height,
                    double limit);

// How frames draw layers costing pixels at width x height, coming from
// current: with the two thresholds above between them.
Drawing chooseDrawing(Drawing current, double pixels, int width, int height);

// Whether a redraw going on since started, whose progress was last shown at
// shown (if ever) by a frame that took tookToShow, swap included, and that
// is expected to take left more, is to show its progress now. One about to
// end shows none: the new picture comes whole. Progress frames take at most
// a fifth of a redraw's time, however much each costs (a huge window's).
bool progressDue(SceneClock::time_point started, std::optional<SceneClock::time_point> shown,
                 std::chrono::nanoseconds tookToShow, std::chrono::nanoseconds left, SceneClock::time_point now);

// How long slices of slicePixels each take to draw pixels.
std::chrono::nanoseconds timeToDraw(double pixels, double slicePixels);

// A redraw of the back picture: cleared with the grid once started, then
// the triangles from next to end in slices. Triangles added after it
// started are drawn on it at once, so they are never behind the slices.
struct Redraw {
    bool active = false;
    bool started = false;
    int next = 0;
    int end = 0;
    SceneClock::time_point since{};
    std::optional<SceneClock::time_point> progressShown; // from then on frames show the back
    std::optional<SceneClock::time_point> progressDrawn; // a progress frame begun, not yet swapped
    std::chrono::nanoseconds progressTook{0};            // by the last progress frame
    double pixelsLeft = 0.0;                             // of the slices not yet drawn
    // Only these boxes of the front are drawn again, on a copy of it, one
    // after the other; none for the whole picture.
    std::vector<PixelBox> boxes;
    std::size_t box = 0;   // the one being drawn
    bool boxBegun = false; // that one cleared, with the grid drawn
};

// What the render loop keeps between frames.
struct Scene {
    RenderLayers layers;
    LayerCounts counts;
    // The arrays the layers hold, to tell an extended or repeated array from
    // a new one, to cost them and to tell changed markers; the grid is
    // unknown until the first command replaces it.
    std::optional<VertexArray> grid;
    VertexArray triangles;
    VertexArray markers;
    double trianglePixels = 0.0; // coveredPixels of the triangles at the size
    int width = 0;               // of the area drawn
    int height = 0;
    int bottom = 0;       // its lower edge in the window's framebuffer
    bool clamped = false; // the framebuffer is larger than the area
    bool plainOnly = false;
    Drawing drawing = Drawing::Plain;
    bool buffersMade = false;
    bool copiesWarm = false;
    OffscreenBuffer front;
    OffscreenBuffer back;
    bool frontWhole = false; // the front holds a whole picture: the current one unless a redraw is on
    // Instead of a front picture, the grid and the triangles from this one
    // on, drawn plainly: what a drawing without triangles leaves to show
    // while its first large one is drawn.
    std::optional<int> plainFront;
    // One sample of the picture frames show, resolved from the front or the
    // back when that has changed; frames copy the picture itself without it.
    OffscreenBuffer shown;
    std::optional<RenderLayer> pictureDrawer; // draws it into the window
    bool shownStale = true;
    std::uint32_t shownFrom = 0; // the framebuffer it was resolved from
    // Where it lags that framebuffer when it is not stale: triangles drawn
    // on at once are resolved in their box alone.
    PixelBox shownBehind;
    bool shownUnusable = false; // at this size
    Redraw redraw;
    double slicePixels = FIRST_SLICE_PIXELS;
    SceneClock::time_point lastInput{};            // read from the window system, releases aside
    bool frameWanted = true;                       // what the window shows is behind the commands applied
    std::optional<std::pair<int, int>> failedSize; // no offscreen picture could be made at it
};

// The layers with the counts the render loop starts from, for an area of
// width x height; plainOnly draws every layer in every frame.
Scene makeScene(const RenderLayers& layers, int initialGridFloats, int width, int height, bool plainOnly);

// Follows a change of the area drawn: the pictures of the old size are
// freed, and redrawn at the new one if frames go through them.
void fitScene(Scene& scene, int width, int height, int bottom, bool clamped, SceneClock::time_point now);

// Applies the command to the layers and keeps its arrays; the triangles
// added to the layer's last array are drawn on the pictures at once, any
// other change of the grid or the triangles starts a redraw. The command is
// left with its arrays taken.
void applyCommand(Scene& scene, DrawCommand& command, SceneClock::time_point now);

// The window's contents were lost: the next frame is wanted.
void sceneContentsLost(Scene& scene);

// Whether a frame is to be made now: one shows the result of the commands
// applied (while a redraw without a whole front waits for its progress),
// the finished redraw or its progress. Progress alone is held back while
// progressHeld, as while the editor's answer to input is awaited, which
// such a frame would hold up.
bool frameDue(const Scene& scene, SceneClock::time_point now, bool progressHeld = false);

// Draws that frame into the window's back buffer.
void drawSceneFrame(Scene& scene, SceneClock::time_point now);

// The frame drawn last is on screen, its buffers swapped, at now.
void sceneFrameShown(Scene& scene, SceneClock::time_point now);

// Once, right after the first frame is shown: the pictures' copies made on
// tiny storage, so that the renderer has built their code before the first
// drawing that needs them, and not while a user waits for it.
void warmUpCopies(Scene& scene);

// Input other than releases came from the window system at now.
void sceneInputCame(Scene& scene, SceneClock::time_point now);

// Whether a redraw still has slices to draw.
bool sliceLeft(const Scene& scene);

// Draws the next slice, waiting until it is done; the last one makes the
// back the front.
void drawNextSlice(Scene& scene);

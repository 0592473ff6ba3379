#pragma once

#include <cstdint>
#include <optional>
#include <variant>

#include "app/draw-command.h"
#include "app/input-dispatch.h"
#include "app/render-layers.h"
#include "app/scene-decisions.h"
#include "app/scene-pictures.h"

// What the render loop keeps between frames, and the steps it takes: each
// asks scene-decisions what to do and does it with scene-pictures.

// The one-sample copy frames show: to be resolved anew; resolved from one
// of the pictures (the framebuffer named by from), and behind it only
// within staleBox, where triangles drawn on that picture at once have not
// been resolved into the copy yet; or of no use at this size, so that
// frames copy the picture itself.
struct ShownStale {};
struct ShownFrom {
    std::uint32_t from = 0;
    PixelBox staleBox;
};
struct ShownUnusable {};
using ShownCopy = std::variant<ShownStale, ShownFrom, ShownUnusable>;

struct Scene {
    RenderLayers layers;
    LayerCounts counts;
    // The arrays the layers hold, to tell an extended or repeated array from
    // a new one, to cost them and to tell changed markers; the grid is
    // unknown until the first command replaces it.
    std::optional<VertexArray> grid;
    TriangleVertices triangles;
    VertexArray markers;
    double trianglePixels = 0.0; // coveredPixels of the triangles at the area's size
    DrawnArea area;
    bool plainOnly = false;
    Phase phase;
    std::optional<Pictures> pictures; // made when first needed
    ShownCopy shownCopy;
    bool copiesWarm = false;
    bool noPictureSaid = false; // that no picture can be made at some size, said once a run
    double slicePixels = FIRST_SLICE_PIXELS;
    SceneClock::time_point lastInput{}; // read from the window system, releases aside
    bool frameWanted = true;            // what the window shows is behind the commands applied
};

// The layers with the counts the render loop starts from, for an area of
// width x height; plainOnly draws every layer in every frame.
Scene makeScene(const RenderLayers& layers, int initialGridFloats, int width, int height, bool plainOnly);

// Follows a change of the area drawn: the pictures of the old size are
// freed, whatever the phase, and redrawn at the new one if frames go
// through them.
void fitScene(Scene& scene, const DrawnArea& area, SceneClock::time_point now);

// Applies the command to the layers and keeps its arrays; the triangles
// added to the layer's last array are drawn on the pictures at once, any
// other change of the grid or the triangles starts a redraw. The command is
// left with its arrays taken.
void applyCommand(Scene& scene, DrawCommand& command, SceneClock::time_point now);

// The window's contents were lost: the next frame is wanted.
void sceneContentsLost(Scene& scene);

// Whether a frame is to be made now, as frameDue of the decisions says.
bool frameDue(const Scene& scene, SceneClock::time_point now, bool progressHeld = false);

// Draws that frame into the window's back buffer; false, the frame still
// wanted, if it could not be finished for want of memory: the back buffer
// is then not to be shown, and the frame is tried again shortly.
bool drawSceneFrame(Scene& scene, SceneClock::time_point now);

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

#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "app/draw-command.h"

// One drawing layer: a GL buffer and the program that draws it. Created at
// startup and kept for the whole run.
struct RenderLayer {
    std::uint32_t buffer = 0;
    std::uint32_t program = 0;
};

struct RenderLayers {
    RenderLayer gridLayer;
    RenderLayer triangleLayer;
    RenderLayer markerLayer;
};

// The vertex counts the render loop keeps beside the layers.
struct LayerCounts {
    int grid = 0;
    int triangles = 0;
    int markers = 0;
    bool operator==(const LayerCounts&) const = default;
};

extern const char* const PLAIN_VERTEX_SHADER;
extern const char* const BLACK_FRAGMENT_SHADER;
extern const char* const COLOUR_VERTEX_SHADER;
extern const char* const COLOUR_FRAGMENT_SHADER;
// Each pixel the texel of the picture in texture unit 0 at its place, the
// picture's lower edge at the window's row bottom.
extern const char* const PICTURE_FRAGMENT_SHADER;

// Why a layer could not be built: one line for the user.
struct LayerError {
    std::string message;
};

// One layer's description: its shaders, the floats of one vertex and how
// they reach the vertex shader's inputs.
struct LayerDescription {
    const char* name;
    const char* vertexSource;
    const char* fragmentSource;
    int floatsPerVertex;
    void (*setUpAttributes)();
};

extern const LayerDescription GRID_LAYER;
extern const LayerDescription TRIANGLE_LAYER;
extern const LayerDescription MARKER_LAYER;
// Not a layer of the drawing: the one triangle that covers the viewport, to
// draw an offscreen picture into the window.
extern const LayerDescription PICTURE_LAYER;

// Builds one layer with an empty buffer; needs a current context.
std::variant<RenderLayer, LayerError> createLayer(const LayerDescription& description);

// Builds the three layers in the order grid, marker, triangle, the grid with
// its initial vertices; needs a current context. On failure the objects made
// so far are left to the context, which is torn down right after.
std::variant<RenderLayers, LayerError> createLayers(const VertexArray& initialGrid);

// Replaces the layer's buffer with the whole array; the layer's vertex count,
// 0 if GL has no storage for it, which is said.
int uploadLayer(const RenderLayer& layer, const LayerDescription& description, const VertexArray& vertices);

// Draws count vertices of the layer from vertex first on, as triangles.
void drawLayer(const RenderLayer& layer, const LayerDescription& description, int first, int count);

// Puts vertices in the layer's buffer, whose first unchanged floats hold
// theirs already: only the rest is written. Storage that runs out is made
// twice as large as needed, but with at most MOST_SPARE_FLOATS to spare,
// so that a drawing grown a triangle at a time copies each triangle once,
// not the whole drawing each time. The renderer fills all the storage it
// is given, so a huge drawing keeps no more than that unused. Without room
// to spare, room for the array alone is tried. The layer's vertex count, 0
// if GL has no storage for it, which is said.
inline constexpr int MOST_SPARE_FLOATS = 1 << 20;
int updateLayer(const RenderLayer& layer, const LayerDescription& description, const VertexArray& vertices,
                int unchanged);

// White over the whole bound framebuffer.
void clearToWhite();

// On the bound framebuffer: the triangles from first to end (counted in
// triangles); the grid; the markers; white, the grid and the triangles from
// first to end, which is what a picture holds.
void drawTriangles(const RenderLayers& layers, int first, int end);
void drawGrid(const RenderLayers& layers, const LayerCounts& counts);
void drawMarkers(const RenderLayers& layers, const LayerCounts& counts);
void drawPicture(const RenderLayers& layers, const LayerCounts& counts, int first, int end);

// Clears to white and draws the grid, the triangles from first on and the
// markers, in that order: a picture and its markers, the one way a frame is
// drawn from the layers themselves. In pieces, the triangles go to GL
// PIECE_TRIANGLES at a time, each waited for: a software renderer keeps all
// the work of one draw in memory until it is done, and where memory is short
// the driver crashes in a draw it has no room for, or never finishes it. So
// each piece is drawn only with room for the driver, a smaller piece with
// less room, and without room even for LEAST_PIECE_TRIANGLES the frame is
// left unfinished: false, and it must not be shown.
inline constexpr int PIECE_TRIANGLES = 1 << 16;
inline constexpr int LEAST_PIECE_TRIANGLES = 1 << 10;
bool drawFrame(const RenderLayers& layers, const LayerCounts& counts, int first = 0, bool inPieces = false);

// Takes the errors GL has recorded, so that the next check sees only its
// own call's; bounded, since a lost context may report one on every call.
void drainGlErrors();

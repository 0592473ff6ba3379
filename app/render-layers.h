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

inline constexpr int PLAIN_VERTEX_FLOATS = 2;
inline constexpr int COLOUR_VERTEX_FLOATS = 5;

extern const char* const PLAIN_VERTEX_SHADER;
extern const char* const BLACK_FRAGMENT_SHADER;
extern const char* const COLOUR_VERTEX_SHADER;
extern const char* const COLOUR_FRAGMENT_SHADER;

// Why a layer could not be built: one line for the user.
struct LayerError {
    std::string message;
};

// What one layer is built from: its shaders and how its vertices are laid out.
struct LayerSources {
    const char* name;
    const char* vertexSource;
    const char* fragmentSource;
    void (*setUpAttributes)();
};

// Builds one layer with an empty buffer; needs a current context.
std::variant<RenderLayer, LayerError> createLayer(const LayerSources& sources);

// Builds the three layers in the order grid, marker, triangle, the grid with
// its initial vertices; needs a current context. On failure the objects made
// so far are left to the context, which is torn down right after.
std::variant<RenderLayers, LayerError> createLayers(const VertexArray& initialGrid);

// Uploads what the command replaces and updates the counts.
void applyDrawCommand(const RenderLayers& layers, LayerCounts& counts, const DrawCommand& command);

// Clears to white and draws the grid, the triangles and the markers, in that order.
void drawFrame(const RenderLayers& layers, const LayerCounts& counts);

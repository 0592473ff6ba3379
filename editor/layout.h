#pragma once

#include <array>

#include "editor/types.h"

// The canvas is the largest square centred in the framebuffer, holding a
// lattice of GRID_POINTS x GRID_POINTS grid points (15 intervals each way).
inline constexpr int GRID_POINTS = 16;

// Pixel positions of the grid columns (x, left to right) or rows (y, top to
// bottom), in framebuffer pixels.
using GridPositions = std::array<float, GRID_POINTS>;

struct GridLayout {
    GridPositions columnXs;
    GridPositions rowYs;
    bool operator==(const GridLayout&) const = default;
};

// Everything the vertex builders need to know about the framebuffer.
struct CanvasGeometry {
    int width = 0; // framebuffer pixels
    int height = 0;
    GridPositions columnXs{};
    GridPositions rowYs{};
    bool operator==(const CanvasGeometry&) const = default;
};

// Derived values. Sizes are halved as integers before conversion, and the
// offsets place the drawing square in the middle of the longer side.
float halfWidth(int width);
float halfHeight(int height);
int offsetX(int width, int height);
int offsetY(int width, int height);

GridLayout computeGridPositions(int width, int height);

// The grid layer: 32 thin rectangles (384 floats) through the grid positions,
// or, for an exactly square framebuffer, a fixed pattern of 40 lines each way
// (960 floats) that ignores the positions. A zero size gives infinities or
// NaNs as the divisions produce them.
VertexArray buildGridVertices(const GridPositions& rowYs, const GridPositions& columnXs, int width, int height);

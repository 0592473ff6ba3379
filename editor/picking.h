#pragma once

#include <optional>

#include "editor/layout.h"
#include "editor/types.h"

// A grid point by index, each 0..15.
struct GridPoint {
    int row = 0;
    int column = 0;
    bool operator==(const GridPoint&) const = default;
};

// Pixels per drawing-square unit along each axis.
struct SquareScale {
    float scaleX = 0.0f;
    float scaleY = 0.0f;
    bool operator==(const SquareScale&) const = default;
};

inline constexpr float PICK_TOLERANCE = 15.0f; // pixels, whatever the spacing

// The grid point within PICK_TOLERANCE of the cursor on both axes (bounds
// inclusive), the lowest index winning where bands overlap.
std::optional<GridPoint> findGridPoint(float mouseX, float mouseY, const GridPositions& columnXs,
                                       const GridPositions& rowYs);

SquareScale squareScale(int width, int height);

// The lattice value of a grid point, the same at every framebuffer size:
// column k at x = (2k - 15) / 15 and row j at y = (15 - 2j) / 15, each the
// nearest float. Row and column must lie in 0..15.
Point gridPointToSquare(int row, int column);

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

// Row and column must lie in 0..15.
Point gridPointToSquare(int row, int column, const CanvasGeometry& geometry);

// The triangle layer, oldest triangle first (the list is newest first).
VertexArray buildTriangleVertices(int width, int height, const TriangleList& triangles);

// 10 x 10 pixel squares of ColourVertexes, 30 floats each: red at the
// keyboard or hover cursor, blue at picked corners.
VertexArray buildCursorMarker(int row, int column, const CanvasGeometry& geometry);
VertexArray buildPickMarker(int row, int column, const CanvasGeometry& geometry);

// Blue squares at points already picked, followed by base, so that base is
// drawn over them.
VertexArray prependPointMarker(const CanvasGeometry& geometry, const VertexArray& base, Point point);
VertexArray prependPointMarkers(const CanvasGeometry& geometry, const VertexArray& base, Point first, Point second);

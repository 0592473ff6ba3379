#pragma once

#include <cstdint>

#include "editor/types.h"

// Drawings for the window tests and the window measurements, built from grid
// points as the editor would place them.
namespace e2e {

// Grid point (row, column) in drawing-square units: row 0 at the top.
Point gridPointUnits(int row, int column);

// count triangles with corners at grid points drawn at random, the same for
// the same seed; they overlap all over the canvas.
TriangleList spreadDrawing(int count, std::uint32_t seed = 1);

// The same with every corner in rows firstRow to lastRow, so the rows below
// stay white for whatever is drawn there later.
TriangleList spreadDrawingInRows(int count, int firstRow, int lastRow, std::uint32_t seed = 1);

// The same, but every triangle has angles of at least 20 degrees, so none
// is a sliver thinner than a pixel, and corners only from row firstRow on.
TriangleList wellShapedDrawing(int count, int firstRow = 0, std::uint32_t seed = 1);

} // namespace e2e

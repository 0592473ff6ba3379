#include "editor/picking.h"

namespace {

std::optional<int> findIndex(float position, const GridPositions& positions)
{
    // Scanning upwards makes the lowest index win: with positions 0 and 20, a cursor at 12 yields
    // index 0 although 20 is nearer.
    for (int i = 0; i < GRID_POINTS; ++i) {
        if (positions[i] - PICK_TOLERANCE <= position && position <= PICK_TOLERANCE + positions[i]) {
            return i;
        }
    }
    return std::nullopt;
}

// One division of two exact integers, so correctly rounded: the nearest float
// to (2k - 15) / 15.
float latticeValue(int k)
{
    // k = 0 gives -1, k = 8 gives 1/15 and k = 15 gives 1; no k gives 0.
    return static_cast<float>(2 * k - (GRID_POINTS - 1)) / static_cast<float>(GRID_POINTS - 1);
}

} // namespace

std::optional<GridPoint> findGridPoint(float mouseX, float mouseY, const GridPositions& columnXs,
                                       const GridPositions& rowYs)
{
    const std::optional<int> column = findIndex(mouseX, columnXs);
    if (!column) {
        return std::nullopt;
    }
    const std::optional<int> row = findIndex(mouseY, rowYs);
    if (!row) {
        return std::nullopt;
    }
    return GridPoint{*row, *column};
}

SquareScale squareScale(int width, int height)
{
    // At 800 x 600: 400 - 100 and 300 - 0, so 300 on both axes.
    return {halfWidth(width) - static_cast<float>(offsetX(width, height)),
            halfHeight(height) - static_cast<float>(offsetY(width, height))};
}

// The lattice, not the crossing's pixel position over the square's scale:
// sizes are halved as integers, so at 1000 x 899 the last column's crossing
// lies 449 pixels right of the centre on a scale of 450, which would make the
// corner 0.99777... rather than 1 and save it differently at every size. The
// price: at odd sizes a picked corner is drawn up to a pixel from the grid
// crossing the cursor shows.
Point gridPointToSquare(int row, int column) { return {latticeValue(column), -latticeValue(row)}; }

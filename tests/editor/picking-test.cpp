#include "editor/picking.h"

#include <cmath>
#include <limits>
#include <optional>

#include <gtest/gtest.h>

#include "editor/layout.h"
#include "tests/editor/same-bits.h"

namespace {

CanvasGeometry geometryFor(int width, int height)
{
    const GridLayout layout = computeGridPositions(width, height);
    return {width, height, layout.columnXs, layout.rowYs};
}

struct HitCase {
    float x;
    float y;
    std::optional<GridPoint> expected;
};

TEST(FindGridPoint, InclusiveFifteenPixelBands)
{
    const CanvasGeometry g = geometryFor(1000, 900); // columns 50 + 60i, rows 60j
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const HitCase cases[] = {
        {50.0f, 0.0f, GridPoint{0, 0}},  {35.0f, -15.0f, GridPoint{0, 0}}, // exactly 15 away on both axes
        {65.0f, 15.0f, GridPoint{0, 0}}, {34.99f, 0.0f, std::nullopt},     // 15.01 away
        {65.01f, 0.0f, std::nullopt},    {50.0f, 15.01f, std::nullopt},       {50.0f, -15.01f, std::nullopt},
        {0.0f, 0.0f, std::nullopt},    // before any mouse movement
        {80.0f, 60.0f, std::nullopt},  // on a row, in the gap between columns
        {110.0f, 30.0f, std::nullopt}, // on a column, in the gap between rows
        {95.0f, 75.0f, GridPoint{1, 1}}, {950.0f, 900.0f, GridPoint{15, 15}}, {965.0f, 915.0f, GridPoint{15, 15}},
        {965.01f, 900.0f, std::nullopt}, {470.0f, 420.0f, GridPoint{7, 7}},   {nan, 0.0f, std::nullopt},
        {50.0f, nan, std::nullopt},
    };
    for (const HitCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "(" << c.x << ", " << c.y << ")");
        EXPECT_EQ(findGridPoint(c.x, c.y, g.columnXs, g.rowYs), c.expected);
    }
}

TEST(FindGridPoint, OverlappingBandsGiveTheLowerIndex)
{
    const CanvasGeometry g = geometryFor(300, 300); // spacing 20
    const float between = g.columnXs[3] + 10.0f;    // also 10 left of column 4
    EXPECT_EQ(findGridPoint(between, between, g.columnXs, g.rowYs), (GridPoint{3, 3}));
    // Collapsed positions at zero size all coincide; index 0 wins.
    const CanvasGeometry zero = geometryFor(0, 0);
    EXPECT_EQ(findGridPoint(0.0f, 0.0f, zero.columnXs, zero.rowYs), (GridPoint{0, 0}));
}

TEST(SquareScale, PixelsPerUnitIsHalfTheDrawingSquare)
{
    struct Case {
        int width, height;
        SquareScale expected;
    };
    const Case cases[] = {
        {1000, 900, {450.0f, 450.0f}}, {900, 1000, {450.0f, 450.0f}},
        {1001, 900, {450.0f, 450.0f}}, {1000, 901, {451.0f, 450.0f}}, // 500 - 49: halving before subtracting the offset
        {800, 800, {400.0f, 400.0f}},  {0, 0, {0.0f, 0.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        EXPECT_EQ(squareScale(c.width, c.height), c.expected);
    }
}

// What a pick at 1000 x 900 gave from the pixel positions of its layout.
Point atStartUpSize(int row, int column)
{
    const CanvasGeometry g = geometryFor(1000, 900);
    const SquareScale scale = squareScale(1000, 900);
    return {(g.columnXs[column] - halfWidth(1000)) / scale.scaleX, -(g.rowYs[row] - halfHeight(900)) / scale.scaleY};
}

// The nearest float to n / 15: no float lies strictly closer.
bool nearestToFifteenths(float value, int n)
{
    const double exact = n / 15.0;
    const double error = std::fabs(double(value) - exact);
    return error <= std::fabs(double(std::nextafter(value, 2.0f)) - exact) &&
           error <= std::fabs(double(std::nextafter(value, -2.0f)) - exact);
}

TEST(GridPointToSquare, EveryIndexGivesItsLatticeValue)
{
    for (int k = 0; k < GRID_POINTS; ++k) {
        SCOPED_TRACE(testing::Message() << "index " << k);
        const Point p = gridPointToSquare(k, k);
        EXPECT_TRUE(nearestToFifteenths(p.x, 2 * k - 15)) << p.x;
        EXPECT_TRUE(nearestToFifteenths(p.y, 15 - 2 * k)) << p.y;
        // Nothing changes for drawings made at the start-up size.
        const Point before = atStartUpSize(k, k);
        EXPECT_SAME_BITS(p.x, before.x);
        EXPECT_SAME_BITS(p.y, before.y);
    }
}

TEST(GridPointToSquare, CornersAndCentre)
{
    struct Case {
        int row, column;
        Point expected;
    };
    const Case cases[] = {
        {0, 0, {-1.0f, 1.0f}},
        {15, 15, {1.0f, -1.0f}},
        {0, 15, {1.0f, 1.0f}},
        {15, 0, {-1.0f, -1.0f}},
        {7, 7, {-1.0f / 15.0f, 1.0f / 15.0f}}, // ~0.0666666701436 and 0.0666666701436 in the file
        {5, 10, {1.0f / 3.0f, 1.0f / 3.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.row << "," << c.column);
        const Point p = gridPointToSquare(c.row, c.column);
        EXPECT_SAME_BITS(p.x, c.expected.x);
        EXPECT_SAME_BITS(p.y, c.expected.y);
    }
}

} // namespace

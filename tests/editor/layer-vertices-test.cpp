/*
 * Checks the vertex arrays built for the triangle layer and for the cursor and pick squares,
 * mostly bit for bit against figures worked out by hand. Triangles carry two floats per vertex,
 * squares carry five: a position and a colour. Point squares are put in front of an existing
 * marker array, and the tests compare them with pick squares built straight from grid indices.
 */
#include "editor/layer-vertices.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "editor/layout.h"
#include "editor/picking.h"
#include "tests/editor/same-bits.h"

namespace {

CanvasGeometry geometryFor(int width, int height)
{
    const GridLayout layout = computeGridPositions(width, height);
    return {width, height, layout.columnXs, layout.rowYs};
}

VertexArray concat(VertexArray a, const VertexArray& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(BuildTriangleVertices, ScalesIntoTheDrawingSquare)
{
    const TriangleList one{Triangle{{-1.0f, 1.0f}, {1.0f, 1.0f}, {-1.0f, -1.0f}}};
    // At 1000 x 900 the drawing square is 900 pixels wide, so x shrinks by 450 / 500 = 0.9 and y
    // stays as it is; the swapped size below shrinks y instead.
    expectSameFloats(buildTriangleVertices(1000, 900, one), {-0.9f, 1.0f, 0.9f, 1.0f, -0.9f, -1.0f});
    expectSameFloats(buildTriangleVertices(900, 1000, one), {-1.0f, 0.9f, 1.0f, 0.9f, -1.0f, -0.9f});
}

TEST(BuildTriangleVertices, OldestTriangleFirst)
{
    const Triangle older{{-1.0f, 1.0f}, {1.0f, 1.0f}, {-1.0f, -1.0f}};
    const Triangle newer{{1.0f, -1.0f}, {0.0f, 0.0f}, {1.0f, 1.0f}};
    const TriangleList newestFirst{newer, older};
    expectSameFloats(buildTriangleVertices(1000, 900, newestFirst),
                     {-0.9f, 1.0f, 0.9f, 1.0f, -0.9f, -1.0f, 0.9f, -1.0f, 0.0f, 0.0f, 0.9f, 1.0f});
    EXPECT_TRUE(buildTriangleVertices(1000, 900, TriangleList{}).empty());
}

TEST(BuildTriangleVertices, MillionTrianglesWithoutDeepRecursion)
{
    constexpr int COUNT = 1'000'000;
    TriangleList list;
    for (int i = 0; i < COUNT; ++i) {
        // x alternates between 0 and 1, so the oldest triangle is all zeros and the second starts
        // at (1, 0), which scales to 0.9 in v[6].
        const float x = static_cast<float>(i % 2);
        list = list.pushFront(Triangle{{x, 0.0f}, {0.0f, x}, {x, x}});
    }
    list = list.pushFront(Triangle{{-1.0f, -1.0f}, {-1.0f, -1.0f}, {-1.0f, -1.0f}});
    const VertexArray v = buildTriangleVertices(1000, 900, list);
    ASSERT_EQ(v.size(), 6u * (COUNT + 1));
    // The oldest (x = 0) opens the layer, the newest closes it.
    EXPECT_SAME_BITS(v[0], 0.0f);
    EXPECT_SAME_BITS(v[6], 0.9f);
    EXPECT_SAME_BITS(v.back(), -1.0f);
    EXPECT_SAME_BITS(v[v.size() - 2], -0.9f);
}

// Two triangles make the square: six vertices of x, y, r, g, b, or 30 floats. The vertex order
// matters, since the arrays are compared element by element.
VertexArray squareOf(float x0, float x1, float y0, float y1, float r, float g, float b)
{
    return {x0, y0, r, g, b, x1, y0, r, g, b, x0, y1, r, g, b, x0, y1, r, g, b, x1, y0, r, g, b, x1, y1, r, g, b};
}

TEST(Markers, CursorAndPickSquaresAtTheTopLeftGridPoint)
{
    const CanvasGeometry g = geometryFor(1000, 900);
    // y0 and y1 are about 0.988889 and 1.011111.
    const float y0 = 445.0f / 450.0f;
    const float y1 = 455.0f / 450.0f;
    // Column 0 lies at pixel 50, so its centre is (50 - 500) / 500 = -0.9, and 5 pixels to either
    // side add 5 / 500 = 0.01.
    expectSameFloats(buildCursorMarker(0, 0, g), squareOf(-0.91f, -0.89f, y0, y1, 1.0f, 0.0f, 0.0f));
    expectSameFloats(buildPickMarker(0, 0, g), squareOf(-0.91f, -0.89f, y0, y1, 0.0f, 0.0f, 1.0f));
    // Bottom right: centre at (450, -450) pixels from the centre of the framebuffer.
    expectSameFloats(buildCursorMarker(15, 15, g),
                     squareOf(0.89f, 0.91f, -455.0f / 450.0f, -445.0f / 450.0f, 1.0f, 0.0f, 0.0f));
}

TEST(Markers, PointSquaresComeBeforeTheBase)
{
    const CanvasGeometry g = geometryFor(1000, 900);
    const Point topLeft = gridPointToSquare(0, 0);
    const Point bottomRight = gridPointToSquare(15, 15);
    const VertexArray topLeftBlue = buildPickMarker(0, 0, g);
    const VertexArray bottomRightBlue = buildPickMarker(15, 15, g);

    // At the edges the point is exactly +-1, so the square lands bit for bit
    // where the pick marker of the grid point does.
    const VertexArray two = prependPointMarkers(g, {}, topLeft, bottomRight);
    EXPECT_EQ(two.size(), 60u);
    expectSameFloats(two, concat(topLeftBlue, bottomRightBlue));

    const VertexArray cursor = buildCursorMarker(0, 0, g);
    const VertexArray overCursor = prependPointMarker(g, cursor, topLeft);
    EXPECT_EQ(overCursor.size(), 60u);
    expectSameFloats(overCursor, concat(topLeftBlue, cursor));

    expectSameFloats(prependPointMarkers(g, cursor, bottomRight, topLeft),
                     concat(concat(bottomRightBlue, topLeftBlue), cursor));
    expectSameFloats(prependPointMarker(g, {}, bottomRight), bottomRightBlue);
}

TEST(Markers, PointSquareNearItsGridPointInsideTheLattice)
{
    const CanvasGeometry g = geometryFor(1000, 900);
    const VertexArray fromPoint = prependPointMarker(g, {}, gridPointToSquare(7, 3));
    const VertexArray fromGrid = buildPickMarker(7, 3, g);
    ASSERT_EQ(fromPoint.size(), fromGrid.size());
    // Inside the lattice a coordinate such as -1/15 is already rounded before it is scaled, so the
    // two routes to about -0.06 may differ in the last bits and are compared with a tolerance.
    for (std::size_t i = 0; i < fromGrid.size(); ++i) {
        EXPECT_NEAR(fromPoint[i], fromGrid[i], 1e-6f) << "at index " << i;
    }
}

TEST(Markers, ZeroSizeGivesNonFiniteCoordinates)
{
    const CanvasGeometry g = geometryFor(0, 0);
    const VertexArray square = buildCursorMarker(0, 0, g);
    ASSERT_EQ(square.size(), 30u);
    // The half width is 0 here, and a nonzero pixel distance divided by it is infinite rather than
    // NaN.
    EXPECT_TRUE(std::isinf(square[0]));
    EXPECT_SAME_BITS(square[2], 1.0f); // colour unaffected
}

} // namespace

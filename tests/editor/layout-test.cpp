#include "editor/layout.h"

#include <cmath>
#include <cstddef>

#include <gtest/gtest.h>

#include "tests/editor/same-bits.h"

namespace {

struct PositionsCase {
    int width;
    int height;
    float columnOffset;
    float rowOffset;
};

// At these sizes the spacing is exactly 60, so every position is a whole number.
TEST(ComputeGridPositions, SixtyPixelSpacingWithOffsetOnTheLongerSide)
{
    const PositionsCase cases[] = {
        {1000, 900, 50.0f, 0.0f},
        {900, 1000, 0.0f, 50.0f},
        {1001, 900, 50.0f, 0.0f}, // 101 div 2 = 50
        {900, 1001, 0.0f, 50.0f},
    };
    for (const PositionsCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        const GridLayout layout = computeGridPositions(c.width, c.height);
        for (int i = 0; i < GRID_POINTS; ++i) {
            EXPECT_SAME_BITS(layout.columnXs[i], c.columnOffset + 60.0f * static_cast<float>(i));
            EXPECT_SAME_BITS(layout.rowYs[i], c.rowOffset + 60.0f * static_cast<float>(i));
        }
    }
}

TEST(ComputeGridPositions, SquareFramebufferHasSinglePrecisionSpacing)
{
    const GridLayout layout = computeGridPositions(800, 800);
    const float expected[] = {0.0f, 53.333332f, 106.666664f, 160.0f};
    for (int i = 0; i < 4; ++i) {
        EXPECT_SAME_BITS(layout.columnXs[i], expected[i]);
        EXPECT_SAME_BITS(layout.rowYs[i], expected[i]);
    }
    EXPECT_SAME_BITS(layout.columnXs[15], 800.0f);
    EXPECT_EQ(layout.columnXs, layout.rowYs);
}

TEST(ComputeGridPositions, ZeroSizeCollapsesEveryPositionToZero)
{
    const GridLayout expected{};
    EXPECT_EQ(computeGridPositions(0, 0), expected);
    EXPECT_EQ(computeGridPositions(1000, 0).rowYs, expected.rowYs);
    // The offset still centres the collapsed square on the long side.
    EXPECT_SAME_BITS(computeGridPositions(1000, 0).columnXs[15], 500.0f);
}

TEST(DerivedValues, HalvesAndOffsetsUseIntegerDivision)
{
    struct Case {
        int width, height;
        float halfWidth, halfHeight;
        int offsetX, offsetY;
    };
    const Case cases[] = {
        {1000, 900, 500.0f, 450.0f, 50, 0}, {1001, 900, 500.0f, 450.0f, 50, 0}, {900, 1001, 450.0f, 500.0f, 0, 50},
        {800, 800, 400.0f, 400.0f, 0, 0},   {1, 0, 0.0f, 0.0f, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        EXPECT_SAME_BITS(halfWidth(c.width), c.halfWidth);
        EXPECT_SAME_BITS(halfHeight(c.height), c.halfHeight);
        EXPECT_EQ(offsetX(c.width, c.height), c.offsetX);
        EXPECT_EQ(offsetY(c.width, c.height), c.offsetY);
    }
}

// One line of the grid layer, read back from its six vertices.
struct Line {
    bool vertical;
    float low;  // m - h
    float high; // m + h
    float from; // start of the run along the line
    float to;
};

Line readLine(const VertexArray& v, std::size_t index)
{
    const float* p = v.data() + index * 12;
    // A vertical line keeps x = m - h on its first vertex and shares y with the second.
    if (p[1] == p[3]) {
        return {true, p[0], p[2], p[1], p[5]};
    }
    return {false, p[1], p[3], p[0], p[4]};
}

TEST(BuildGridVertices, WideFramebufferFirstAndLastVertex)
{
    const GridLayout layout = computeGridPositions(1000, 900);
    const VertexArray v = buildGridVertices(layout.rowYs, layout.columnXs, 1000, 900);
    ASSERT_EQ(v.size(), 384u);
    EXPECT_SAME_BITS(v[0], -0.9f);
    EXPECT_SAME_BITS(v[1], 0.999f);
    // -0.9f - 0.002f rounds to the float below -0.902f; it prints as -0.902.
    EXPECT_SAME_BITS(v[382], -0.9f - 0.002f);
    EXPECT_NEAR(v[382], -0.902f, 1e-7f);
    EXPECT_SAME_BITS(v[383], -1.0f);
}

TEST(BuildGridVertices, WideFramebufferFirstLineInFull)
{
    const GridLayout layout = computeGridPositions(1000, 900);
    const VertexArray v = buildGridVertices(layout.rowYs, layout.columnXs, 1000, 900);
    const VertexArray firstLine(v.begin(), v.begin() + 12);
    // Horizontal line 15 at m = 1.0, thin, across the drawing square.
    expectSameFloats(firstLine,
                     {-0.9f, 0.999f, -0.9f, 1.001f, 0.9f, 1.001f, 0.9f, 1.001f, 0.9f, 0.999f, -0.9f, 0.999f});
}

struct ShapeCase {
    int width;
    int height;
    float horizontalFrom, horizontalTo; // x run of horizontal lines
    float verticalFrom, verticalTo;     // y run of vertical lines
};

// Order (rows 15..0, then columns 15..0), alternating thickness, the run of
// each line and its position through the matching grid position.
TEST(BuildGridVertices, LinesComeInOrderWithAlternatingThickness)
{
    const ShapeCase cases[] = {
        {1000, 900, -0.9f, 0.9f, -1.0f, 1.0f},
        {900, 1000, -1.0f, 1.0f, -0.9f, 0.9f},
        {1001, 900, -0.9f, 0.902f, -1.0f, 1.0f}, // 451 of the 500 pixels right of centre
    };
    for (const ShapeCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        const GridLayout layout = computeGridPositions(c.width, c.height);
        const VertexArray v = buildGridVertices(layout.rowYs, layout.columnXs, c.width, c.height);
        ASSERT_EQ(v.size(), 384u);
        for (std::size_t k = 0; k < 32; ++k) {
            const Line line = readLine(v, k);
            const bool vertical = k >= 16;
            const int index = 15 - static_cast<int>(k % 16);
            SCOPED_TRACE(testing::Message() << (vertical ? "vertical " : "horizontal ") << index);
            EXPECT_EQ(line.vertical, vertical);
            const float half = index % 2 == 0 ? 0.002f : 0.001f;
            const float centre = vertical ? (layout.columnXs[index] - halfWidth(c.width)) / halfWidth(c.width)
                                          : (layout.rowYs[index] - halfHeight(c.height)) / halfHeight(c.height);
            EXPECT_SAME_BITS(line.low, centre - half);
            EXPECT_SAME_BITS(line.high, centre + half);
            EXPECT_SAME_BITS(line.from, vertical ? c.verticalFrom : c.horizontalFrom);
            EXPECT_SAME_BITS(line.to, vertical ? c.verticalTo : c.horizontalTo);
        }
    }
}

TEST(BuildGridVertices, SquareFramebufferIgnoresPositionsAndDrawsFixedPattern)
{
    float lastT = -1.0f;
    for (int i = 0; i < 19; ++i) {
        lastT = lastT + 0.1f;
    }
    const float thinOfFirstBlock = lastT + 0.05f;
    const float thinOfLastBlock = -1.0f + 0.05f;

    const GridLayout layout = computeGridPositions(800, 800);
    const VertexArray v = buildGridVertices(layout.rowYs, layout.columnXs, 800, 800);
    ASSERT_EQ(v.size(), 960u);
    const VertexArray firstBlock(v.begin(), v.begin() + 48);
    const VertexArray expectedFirst = {
        // vertical at t, thick
        lastT - 0.002f,
        -1.0f,
        lastT + 0.002f,
        -1.0f,
        lastT + 0.002f,
        1.0f,
        lastT + 0.002f,
        1.0f,
        lastT - 0.002f,
        1.0f,
        lastT - 0.002f,
        -1.0f,
        // horizontal at t, thick
        -1.0f,
        lastT - 0.002f,
        -1.0f,
        lastT + 0.002f,
        1.0f,
        lastT + 0.002f,
        1.0f,
        lastT + 0.002f,
        1.0f,
        lastT - 0.002f,
        -1.0f,
        lastT - 0.002f,
        // vertical at t + 0.05, thin
        thinOfFirstBlock - 0.001f,
        -1.0f,
        thinOfFirstBlock + 0.001f,
        -1.0f,
        thinOfFirstBlock + 0.001f,
        1.0f,
        thinOfFirstBlock + 0.001f,
        1.0f,
        thinOfFirstBlock - 0.001f,
        1.0f,
        thinOfFirstBlock - 0.001f,
        -1.0f,
        // horizontal at t + 0.05, thin
        -1.0f,
        thinOfFirstBlock - 0.001f,
        -1.0f,
        thinOfFirstBlock + 0.001f,
        1.0f,
        thinOfFirstBlock + 0.001f,
        1.0f,
        thinOfFirstBlock + 0.001f,
        1.0f,
        thinOfFirstBlock - 0.001f,
        -1.0f,
        thinOfFirstBlock - 0.001f,
    };
    expectSameFloats(firstBlock, expectedFirst);
    EXPECT_NEAR(lastT, 0.9f, 1e-6f);

    // The block for t = -1.0 comes last; its final vertex ends the thin horizontal line.
    EXPECT_SAME_BITS(v[0 + 960 - 48], -1.0f - 0.002f);
    EXPECT_SAME_BITS(v[958], -1.0f);
    EXPECT_SAME_BITS(v[959], thinOfLastBlock - 0.001f);

    // Any positions give the same pattern, and so does 0 x 0.
    const GridPositions arbitrary{1.0f, 2.0f, 3.0f};
    EXPECT_EQ(buildGridVertices(arbitrary, arbitrary, 800, 800), v);
    EXPECT_EQ(buildGridVertices(GridPositions{}, GridPositions{}, 0, 0), v);
}

TEST(BuildGridVertices, ZeroSidePassesNonFiniteValuesThrough)
{
    const GridLayout layout = computeGridPositions(0, 900);
    const VertexArray v = buildGridVertices(layout.rowYs, layout.columnXs, 0, 900);
    ASSERT_EQ(v.size(), 384u);
    // Vertical lines at (0 - 0) / 0.
    EXPECT_TRUE(std::isnan(v[383 - 1]));
}

} // namespace

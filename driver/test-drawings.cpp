/*
 * Builds repeatable triangle lists by drawing grid corners from a seeded generator and keeping the
 * triangles a filter accepts. The public functions differ only in the row range and the filter
 * they pass to the shared loop.
 */
#include "test-drawings.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace e2e {

// Row 0, column 0 gives (-1, 1); row 15, column 15 gives (1, -1).
Point gridPointUnits(int row, int column)
{
    return {-1.0f + static_cast<float>(column) * 2.0f / 15.0f, 1.0f - static_cast<float>(row) * 2.0f / 15.0f};
}

namespace {

Triangle randomTriangle(std::mt19937& random, int firstRow, int lastRow = 15)
{
    auto corner = [&] {
        // Both ends count: rows 10 to 15 give a remainder of 0 to 5.
        const int row = firstRow + static_cast<int>(random() % static_cast<unsigned>(lastRow + 1 - firstRow));
        return gridPointUnits(row, static_cast<int>(random() % 16));
    };
    const Point first = corner();
    const Point second = corner();
    return {first, second, corner()};
}

double smallestAngle(const Triangle& t)
{
    auto angle = [](Point at, Point a, Point b) {
        const double ax = a.x - at.x, ay = a.y - at.y, bx = b.x - at.x, by = b.y - at.y;
        const double lengths = std::hypot(ax, ay) * std::hypot(bx, by);
        // Two corners at one point give angle 0. The clamp keeps a rounded cosine just above 1
        // from turning acos into NaN.
        return lengths == 0.0 ? 0.0 : std::acos(std::clamp((ax * bx + ay * by) / lengths, -1.0, 1.0));
    };
    return std::min(
        {angle(t.first, t.second, t.third), angle(t.second, t.third, t.first), angle(t.third, t.first, t.second)});
}

template <typename Accept>
TriangleList drawing(int count, int firstRow, std::uint32_t seed, Accept accept, int lastRow = 15)
{
    std::mt19937 random(seed);
    TriangleList triangles;
    // Only accepted triangles count, so the filter must be satisfiable within the rows or this
    // never ends.
    for (int made = 0; made < count;) {
        const Triangle t = randomTriangle(random, firstRow, lastRow);
        if (accept(t)) {
            triangles = triangles.pushFront(t);
            ++made;
        }
    }
    return triangles;
}

} // namespace

TriangleList spreadDrawing(int count, std::uint32_t seed)
{
    return drawing(count, 0, seed, [](const Triangle&) { return true; });
}

TriangleList spreadDrawingInRows(int count, int firstRow, int lastRow, std::uint32_t seed)
{
    return drawing(
        count, firstRow, seed, [](const Triangle&) { return true; }, lastRow);
}

TriangleList wellShapedDrawing(int count, int firstRow, std::uint32_t seed)
{
    // 20 degrees in radians, about 0.349.
    const double limit = 20.0 * std::acos(-1.0) / 180.0;
    return drawing(count, firstRow, seed, [&](const Triangle& t) { return smallestAngle(t) >= limit; });
}

} // namespace e2e

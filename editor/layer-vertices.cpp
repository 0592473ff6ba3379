/*
 * Turns grid positions and picked points into flat float arrays in clip coordinates, where the
 * framebuffer centre is 0 and its edges are at -1 and 1. Triangles carry only x and y per corner,
 * while marker squares repeat a colour after each position. Both marker routes, by grid index and
 * by point, first reach pixel offsets from the centre and then share appendSquare. Nothing is kept
 * between calls: each builder returns a new array and leaves its inputs as they were.
 */
#include "editor/layer-vertices.h"

#include <cstddef>

#include "editor/picking.h"

namespace {

struct Colour {
    float r, g, b;
};

constexpr Colour CURSOR_RED{1.0f, 0.0f, 0.0f};
constexpr Colour PICK_BLUE{0.0f, 0.0f, 1.0f};
constexpr float MARKER_HALF_SIDE = 5.0f;                        // pixels
constexpr std::size_t MARKER_FLOATS = 6 * COLOUR_VERTEX_FLOATS; // two triangles

// px, py: pixel offsets from the framebuffer centre, y up.
void appendSquare(VertexArray& out, const CanvasGeometry& geometry, float px, float py, Colour colour)
{
    const float hw = halfWidth(geometry.width);
    const float hh = halfHeight(geometry.height);
    // Dividing by the half size comes last, so the square's side is fixed in pixels: with hw = 400
    // and px = 100, x runs from 95/400 = 0.2375 to 105/400 = 0.2625.
    const float x0 = (px - MARKER_HALF_SIDE) / hw;
    const float x1 = (px + MARKER_HALF_SIDE) / hw;
    const float y0 = (py - MARKER_HALF_SIDE) / hh;
    const float y1 = (py + MARKER_HALF_SIDE) / hh;
    const auto [r, g, b] = colour;
    out.insert(out.end(),
               {
                   x0, y0, r, g, b, x1, y0, r, g, b, x0, y1, r, g, b, x0, y1, r, g, b, x1, y0, r, g, b, x1, y1, r, g, b,
               });
}

// row and column index the position arrays unchecked, so both must lie in 0 to GRID_POINTS - 1.
VertexArray gridPointSquare(int row, int column, const CanvasGeometry& geometry, Colour colour)
{
    const float px = geometry.columnXs[column] - halfWidth(geometry.width);
    // Row positions grow downwards, hence the sign change: at half height 300, a row at 100 ends
    // up 200 above the centre.
    const float py = -(geometry.rowYs[row] - halfHeight(geometry.height));
    VertexArray out;
    out.reserve(MARKER_FLOATS);
    appendSquare(out, geometry, px, py, colour);
    return out;
}

void appendPointSquare(VertexArray& out, const CanvasGeometry& geometry, Point point)
{
    // Only the point's position is scaled, not the marker's size.
    const SquareScale scale = squareScale(geometry.width, geometry.height);
    appendSquare(out, geometry, point.x * scale.scaleX, point.y * scale.scaleY, PICK_BLUE);
}

// The corners' floats of one triangle, each point scaled to the drawing
// square and then to clip coordinates.
struct TriangleFloats {
    SquareScale scale;
    float hw;
    float hh;

    TriangleFloats(int width, int height)
        : scale(squareScale(width, height)), hw(halfWidth(width)), hh(halfHeight(height))
    {}

    // Writes six floats from block on without a bounds check; the caller provides the room.
    void write(const Triangle& triangle, float* block) const
    {
        for (const Point& p : {triangle.first, triangle.second, triangle.third}) {
            *block++ = (p.x * scale.scaleX) / hw;
            *block++ = (p.y * scale.scaleY) / hh;
        }
    }
};

} // namespace

VertexArray buildTriangleVertices(int width, int height, const TriangleList& triangles)
{
    const TriangleFloats floats(width, height);
    // Filled from the back while walking newest first, so the oldest triangle
    // comes out first without reversing or recursing.
    VertexArray out(triangles.size() * TRIANGLE_FLOATS);
    std::size_t end = out.size();
    for (const Triangle& triangle : triangles) {
        // With three triangles, the newest starts at 2 * TRIANGLE_FLOATS and the oldest at 0; an
        // empty list skips the loop and gives an empty array.
        end -= TRIANGLE_FLOATS;
        floats.write(triangle, out.data() + end);
    }
    return out;
}

VertexArray appendTriangleVertices(int width, int height, const VertexArray& base, const Triangle& triangle)
{
    VertexArray out;
    out.reserve(base.size() + TRIANGLE_FLOATS);
    out.assign(base.begin(), base.end());
    out.resize(base.size() + TRIANGLE_FLOATS);
    // base's floats are copied already divided by the half sizes, so a different width or height
    // here would leave the new triangle out of scale with them.
    TriangleFloats(width, height).write(triangle, out.data() + base.size());
    return out;
}

VertexArray buildCursorMarker(int row, int column, const CanvasGeometry& geometry)
{
    return gridPointSquare(row, column, geometry, CURSOR_RED);
}

VertexArray buildPickMarker(int row, int column, const CanvasGeometry& geometry)
{
    return gridPointSquare(row, column, geometry, PICK_BLUE);
}

VertexArray prependPointMarker(const CanvasGeometry& geometry, const VertexArray& base, Point point)
{
    VertexArray out;
    out.reserve(MARKER_FLOATS + base.size());
    appendPointSquare(out, geometry, point);
    out.insert(out.end(), base.begin(), base.end());
    return out;
}

VertexArray prependPointMarkers(const CanvasGeometry& geometry, const VertexArray& base, Point first, Point second)
{
    VertexArray out;
    out.reserve(2 * MARKER_FLOATS + base.size());
    // Equal points still give two squares, so base starts at 2 * MARKER_FLOATS either way.
    appendPointSquare(out, geometry, first);
    appendPointSquare(out, geometry, second);
    out.insert(out.end(), base.begin(), base.end());
    return out;
}

#include "editor/layer-vertices.h"

#include <cstddef>

#include "editor/picking.h"

namespace {

struct Colour {
    float r, g, b;
};

constexpr Colour CURSOR_RED{1.0f, 0.0f, 0.0f};
constexpr Colour PICK_BLUE{0.0f, 0.0f, 1.0f};
constexpr float MARKER_HALF_SIDE = 5.0f; // pixels
constexpr std::size_t MARKER_FLOATS = 30;

// px, py: pixel offsets from the framebuffer centre, y up.
void appendSquare(VertexArray& out, const CanvasGeometry& geometry, float px, float py, Colour colour)
{
    const float hw = halfWidth(geometry.width);
    const float hh = halfHeight(geometry.height);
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

VertexArray gridPointSquare(int row, int column, const CanvasGeometry& geometry, Colour colour)
{
    const float px = geometry.columnXs[column] - halfWidth(geometry.width);
    const float py = -(geometry.rowYs[row] - halfHeight(geometry.height));
    VertexArray out;
    out.reserve(MARKER_FLOATS);
    appendSquare(out, geometry, px, py, colour);
    return out;
}

void appendPointSquare(VertexArray& out, const CanvasGeometry& geometry, Point point)
{
    const SquareScale scale = squareScale(geometry.width, geometry.height);
    appendSquare(out, geometry, point.x * scale.scaleX, point.y * scale.scaleY, PICK_BLUE);
}

} // namespace

VertexArray buildTriangleVertices(int width, int height, const TriangleList& triangles)
{
    const SquareScale scale = squareScale(width, height);
    const float hw = halfWidth(width);
    const float hh = halfHeight(height);
    // Filled from the back while walking newest first, so the oldest triangle
    // comes out first without reversing or recursing.
    VertexArray out(triangles.size() * 6);
    std::size_t end = out.size();
    for (const Triangle& triangle : triangles) {
        end -= 6;
        float* block = out.data() + end;
        for (const Point& p : {triangle.first, triangle.second, triangle.third}) {
            *block++ = (p.x * scale.scaleX) / hw;
            *block++ = (p.y * scale.scaleY) / hh;
        }
    }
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
    appendPointSquare(out, geometry, first);
    appendPointSquare(out, geometry, second);
    out.insert(out.end(), base.begin(), base.end());
    return out;
}

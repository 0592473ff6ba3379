/*
 * Computes where the grid lies in the framebuffer and builds its lines as thin rectangles in clip
 * coordinates. computeGridPositions spreads the grid points over the centred square in pixels;
 * buildGridVertices later turns those positions into lines, except at an exactly square size. The
 * half sizes and offsets used here also serve the marker and triangle code, so a change to their
 * rounding moves the layers together.
 */
#include "editor/layout.h"

#include <algorithm>
#include <vector>

namespace {

// Half thicknesses in clip units, so the lines thicken with the framebuffer: 0.002 is 0.8 pixels
// to each side when the width is 800.
constexpr float THICK_HALF = 0.002f;
constexpr float THIN_HALF = 0.001f;

void appendVerticalLine(VertexArray& out, float m, float h, float ylo, float yhi)
{
    const float left = m - h;
    const float right = m + h;
    // Two triangles sharing a diagonal, six corners of x and y without colour: 12 floats a line.
    out.insert(out.end(), {left, ylo, right, ylo, right, yhi, right, yhi, left, yhi, left, ylo});
}

void appendHorizontalLine(VertexArray& out, float m, float h, float xlo, float xhi)
{
    const float low = m - h;
    const float high = m + h;
    out.insert(out.end(), {xlo, low, xlo, high, xhi, high, xhi, high, xhi, low, xlo, low});
}

float halfThickness(int index) { return index % 2 == 0 ? THICK_HALF : THIN_HALF; }

VertexArray buildSquarePattern()
{
    // t accumulates in single precision, so the positions are taken as the
    // loop makes them; the blocks then come out last-built first.
    std::vector<float> starts;
    for (float t = -1.0f; t < 1.0f; t = t + 0.1f) {
        starts.push_back(t);
    }
    VertexArray out;
    // Each start gives four lines of 12 floats, two thick ones at t and two thin ones half a step
    // further on.
    out.reserve(starts.size() * 48);
    for (auto t = starts.rbegin(); t != starts.rend(); ++t) {
        appendVerticalLine(out, *t, THICK_HALF, -1.0f, 1.0f);
        appendHorizontalLine(out, *t, THICK_HALF, -1.0f, 1.0f);
        const float u = *t + 0.05f;
        appendVerticalLine(out, u, THIN_HALF, -1.0f, 1.0f);
        appendHorizontalLine(out, u, THIN_HALF, -1.0f, 1.0f);
    }
    return out;
}

} // namespace

// An odd size loses half a pixel: 801 gives 400, not 400.5.
float halfWidth(int width) { return static_cast<float>(width / 2); }

float halfHeight(int height) { return static_cast<float>(height / 2); }

int offsetX(int width, int height) { return width > height ? (width - height) / 2 : 0; }

int offsetY(int width, int height) { return height > width ? (height - width) / 2 : 0; }

GridLayout computeGridPositions(int width, int height)
{
    // At 800 x 600 the spacing is 600 / 15 = 40 and dx is 100, so the columns run from 100 to 700
    // and the rows from 0 to 600.
    const float spacing = static_cast<float>(std::min(width, height)) / 15.0f;
    const float dx = static_cast<float>(offsetX(width, height));
    const float dy = static_cast<float>(offsetY(width, height));
    GridLayout layout{};
    for (int i = 0; i < GRID_POINTS; ++i) {
        const float step = static_cast<float>(i) * spacing;
        layout.columnXs[i] = step + dx;
        layout.rowYs[i] = step + dy;
    }
    return layout;
}

VertexArray buildGridVertices(const GridPositions& rowYs, const GridPositions& columnXs, int width, int height)
{
    if (width == height) {
        return buildSquarePattern();
    }
    const float hw = halfWidth(width);
    const float hh = halfHeight(height);
    float xlo = -1.0f;
    float xhi = 1.0f;
    float ylo = -1.0f;
    float yhi = 1.0f;
    if (width > height) {
        const int dx = offsetX(width, height);
        // The lines stop at the drawing square. At 800 x 600 this gives (100 - 400) / 400 = -0.75
        // and 0.75 for xhi, which are also the centres of the outermost vertical lines.
        xlo = static_cast<float>(dx - width / 2) / hw;
        xhi = static_cast<float>((width - dx) - width / 2) / hw;
    } else {
        const int dy = offsetY(width, height);
        ylo = static_cast<float>(dy - height / 2) / hh;
        yhi = static_cast<float>((height - dy) - height / 2) / hh;
    }

    VertexArray out;
    out.reserve(2 * GRID_POINTS * 12);
    // Row positions are not negated here, so line 0 lies at the bottom edge;
    // the rows are symmetric about the centre to within a pixel.
    for (int j = GRID_POINTS - 1; j >= 0; --j) {
        appendHorizontalLine(out, (rowYs[j] - hh) / hh, halfThickness(j), xlo, xhi);
    }
    for (int i = GRID_POINTS - 1; i >= 0; --i) {
        appendVerticalLine(out, (columnXs[i] - hw) / hw, halfThickness(i), ylo, yhi);
    }
    return out;
}

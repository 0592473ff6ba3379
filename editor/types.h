#pragma once

#include <vector>

#include "editor/persistent-list.h"

// A position in drawing-square units: -1..1 on both axes, x right, y up.
struct Point {
    float x = 0.0f;
    float y = 0.0f;
    bool operator==(const Point&) const = default;
};

// Three corners in the order they were picked. A triangle has no colour.
struct Triangle {
    Point first;
    Point second;
    Point third;
    bool operator==(const Triangle&) const = default;
};

// The drawing, newest triangle first.
using TriangleList = PersistentList<Triangle>;

// Flat vertex data for one layer: x, y (and r, g, b for markers) per vertex,
// every three vertices one filled triangle.
using VertexArray = std::vector<float>;

// The floats of one vertex: x, y in the grid and triangle layers, x, y, r,
// g, b in the marker layer.
inline constexpr int PLAIN_VERTEX_FLOATS = 2;
inline constexpr int COLOUR_VERTEX_FLOATS = 5;
// A triangle in the triangle layer's array: x and y of its three corners.
inline constexpr int TRIANGLE_FLOATS = 3 * PLAIN_VERTEX_FLOATS;
inline constexpr int TRIANGLE_VERTICES = TRIANGLE_FLOATS / PLAIN_VERTEX_FLOATS;

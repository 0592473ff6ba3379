#pragma once

#include "editor/layout.h"
#include "editor/types.h"

// The vertex data of the triangle and marker layers.

// The triangle layer, oldest triangle first (the list is newest first).
VertexArray buildTriangleVertices(int width, int height, const TriangleList& triangles);

// base, a triangle layer at width x height, with triangle's floats after it.
VertexArray appendTriangleVertices(int width, int height, const VertexArray& base, const Triangle& triangle);

// 10 x 10 pixel squares of ColourVertexes, 30 floats each: red at the
// keyboard or hover cursor, blue at picked corners.
VertexArray buildCursorMarker(int row, int column, const CanvasGeometry& geometry);
VertexArray buildPickMarker(int row, int column, const CanvasGeometry& geometry);

// Blue squares at points already picked, followed by base, so that base is
// drawn over them.
VertexArray prependPointMarker(const CanvasGeometry& geometry, const VertexArray& base, Point point);
VertexArray prependPointMarkers(const CanvasGeometry& geometry, const VertexArray& base, Point first, Point second);

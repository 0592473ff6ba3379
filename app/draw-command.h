#pragma once

#include <variant>

#include "editor/types.h"

// What the editor task asks of the render loop: replace or empty the vertex
// data of one or more layers. Each array is complete for its layer and is not
// changed after the command is built.

struct ClearMarkers {
    bool operator==(const ClearMarkers&) const = default;
};
struct ReplaceGrid {
    VertexArray grid;
    bool operator==(const ReplaceGrid&) const = default;
};
struct ReplaceMarkers {
    VertexArray markers;
    bool operator==(const ReplaceMarkers&) const = default;
};
struct ReplaceTrianglesClearMarkers {
    VertexArray triangles;
    bool operator==(const ReplaceTrianglesClearMarkers&) const = default;
};
struct ReplaceTrianglesAndMarkers {
    VertexArray markers;
    VertexArray triangles;
    bool operator==(const ReplaceTrianglesAndMarkers&) const = default;
};
struct ReplaceAllLayers {
    VertexArray markers;
    VertexArray grid;
    VertexArray triangles;
    bool operator==(const ReplaceAllLayers&) const = default;
};

using DrawCommand = std::variant<ClearMarkers, ReplaceGrid, ReplaceMarkers, ReplaceTrianglesClearMarkers,
                                 ReplaceTrianglesAndMarkers, ReplaceAllLayers>;

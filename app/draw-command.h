#pragma once

#include <memory>
#include <variant>

#include "editor/types.h"

// What the editor task asks of the render loop: replace or empty the vertex
// data of one or more layers. Each array is complete for its layer and is not
// changed after the command is built.

// The triangle layer's array as commands carry it: shared with the editor,
// which builds the next layer from it, so that a triangle added copies the
// layer once; like every payload, never changed once made.
struct TriangleVertices {
    // No triangles: one empty array shared by all, since the editor makes
    // such a value for every layer it builds before filling it.
    TriangleVertices();
    TriangleVertices(VertexArray vertices);

    std::shared_ptr<const VertexArray> vertices;
    // The layer these were made from, when they are all of its floats and
    // more or the beginning of its floats. Kept by the editor only for the
    // render loop, which holds that layer: told so, it need not compare the
    // two float by float (app/layer-follows.h), and a completed triangle costs
    // the one copy of the layer the editor makes and no more.
    std::weak_ptr<const VertexArray> madeFrom;

    bool operator==(const TriangleVertices& other) const;
};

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
    TriangleVertices triangles;
    bool operator==(const ReplaceTrianglesClearMarkers&) const = default;
};
struct ReplaceTrianglesAndMarkers {
    VertexArray markers;
    TriangleVertices triangles;
    bool operator==(const ReplaceTrianglesAndMarkers&) const = default;
};
struct ReplaceAllLayers {
    VertexArray markers;
    VertexArray grid;
    TriangleVertices triangles;
    bool operator==(const ReplaceAllLayers&) const = default;
};

using DrawCommand = std::variant<ClearMarkers, ReplaceGrid, ReplaceMarkers, ReplaceTrianglesClearMarkers,
                                 ReplaceTrianglesAndMarkers, ReplaceAllLayers>;

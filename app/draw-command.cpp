/*
 * Builds and compares the shared triangle arrays that draw commands carry.
 */
#include "app/draw-command.h"

#include <utility>

TriangleVertices::TriangleVertices()
{
    static const std::shared_ptr<const VertexArray> NONE = std::make_shared<const VertexArray>();
    vertices = NONE;
}

TriangleVertices::TriangleVertices(VertexArray vertices)
    : vertices(std::make_shared<const VertexArray>(std::move(vertices)))
{}

bool TriangleVertices::operator==(const TriangleVertices& other) const
{
    // madeFrom takes no part; one shared array equals itself unread, and null equals only null.
    return vertices == other.vertices || (vertices && other.vertices && *vertices == *other.vertices);
}

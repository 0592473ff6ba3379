#include "app/layer-follows.h"

#include <cstring>

bool extendsArray(const VertexArray& previous, const VertexArray& next)
{
    return next.size() >= previous.size() &&
           (previous.empty() || std::memcmp(previous.data(), next.data(), previous.size() * sizeof(float)) == 0);
}

Follows follows(const TriangleVertices& previous, const TriangleVertices& next)
{
    const VertexArray& before = *previous.vertices;
    const VertexArray& after = *next.vertices;
    // Owners compared, not addresses: previous is held, so it is the very
    // array next was made from, whatever was freed and made since.
    const bool madeFromPrevious =
        !next.madeFrom.owner_before(previous.vertices) && !previous.vertices.owner_before(next.madeFrom);
    if (previous.vertices == next.vertices || madeFromPrevious) {
        return after.size() >= before.size() ? Follows::Extends : Follows::TakesBack;
    }
    if (extendsArray(before, after)) {
        return Follows::Extends;
    }
    return extendsArray(after, before) ? Follows::TakesBack : Follows::Replaces;
}

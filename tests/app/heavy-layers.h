#pragma once

#include "editor/types.h"

// Whole-viewport triangles (clipped to it), enough for frames to go through
// an offscreen picture at any size, ahead of the triangles given.
inline VertexArray heavy(const VertexArray& triangles = {})
{
    VertexArray out;
    for (int i = 0; i < 8; ++i) {
        out.insert(out.end(), {-1, -1, 3, -1, -1, 3});
    }
    out.insert(out.end(), triangles.begin(), triangles.end());
    return out;
}

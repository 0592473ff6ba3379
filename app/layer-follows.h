#pragma once

#include "app/draw-command.h"

// How the render loop tells what a command's triangle layer does to the one
// it holds, so that a triangle added uploads only its own floats.

// How next's floats follow previous's.
enum class Follows {
    Extends,   // next begins with every float of previous, bit for bit
    TakesBack, // previous begins with every float of next, and is longer
    Replaces,
};
Follows follows(const TriangleVertices& previous, const TriangleVertices& next);

// Whether next begins with every float of previous, bit for bit.
bool extendsArray(const VertexArray& previous, const VertexArray& next);

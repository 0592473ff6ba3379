#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include "editor/types.h"

// The first line of a drawing text that is not a triangle, counted from 1.
struct InvalidLine {
    std::size_t number = 0;
    bool operator==(const InvalidLine&) const = default;
};

// The triangles in text order (the first line becomes the head), or the first
// line that is not a triangle, in which case nothing of the text is kept.
using ReadResult = std::variant<TriangleList, InvalidLine>;

// One line "x X1 y Y1 x X2 y Y2 x X3 y Y3\n" per triangle, newest first; the
// empty drawing gives the empty text.
std::string drawingText(const TriangleList& triangles);

// Tokens may be separated by any run of space and codes 9 to 13, numbers take
// every form parseReal accepts, and a last line without "\n" still counts.
ReadResult readDrawingText(std::string_view text);

// "line N is not a valid triangle"
std::string describe(const InvalidLine& invalid);

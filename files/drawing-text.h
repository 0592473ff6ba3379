#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "editor/types.h"
#include "files/number-text.h"
#include "files/pieces.h"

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

// The same text, handed to consume in pieces of pieceSize bytes (the last
// one shorter) without ever holding more than one; false when consume
// refused a piece.
bool writeDrawingText(const TriangleList& triangles, const PieceSink& consume, std::size_t pieceSize = TEXT_PIECE);

// Tokens may be separated by any run of space and codes 9 to 13, numbers take
// every form parseReal accepts, and a last line without "\n" still counts.
ReadResult readDrawingText(std::string_view text);

// Reads a drawing text that arrives in pieces, as from a file: each line is
// judged as its characters come, so the first invalid one is known at once
// (a control character other than the blanks never belongs to a line, a NUL
// included), and of a number cut by a piece only what can still change its
// value is held: the reader takes the same room however long a line is. The
// same text gives the same result as readDrawingText, however it is cut.
struct DrawingTextReader {
    std::vector<Triangle> triangles; // from the valid lines so far
    std::optional<InvalidLine> invalid;
    std::size_t lineNumber = 0; // of the line being read
    bool inLine = false;        // some of its characters have come
    int tokens = 0;             // its complete tokens
    bool inToken = false;
    RealScan number; // the part of a number that came in earlier pieces
    float numbers[6] = {};
};

// Takes the next piece; false once a line is invalid, after which the rest
// of the text need not be read.
bool feedDrawingText(DrawingTextReader& reader, std::string_view piece);

// The end of the text: the triangles in text order, or the first invalid line.
ReadResult finishDrawingText(DrawingTextReader& reader);

// "line N is not a valid triangle"
std::string describe(const InvalidLine& invalid);

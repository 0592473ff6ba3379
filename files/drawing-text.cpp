/*
 * Writes a drawing as one line per triangle and reads it back, both a piece at a time. The
 * reader's whole place is kept in DrawingTextReader, so a line, or even a number, may be cut
 * between two pieces. feedDrawingText takes the characters, endToken and endLine close what they
 * end, and finishDrawingText must come last to close what is still open and hand over the list.
 * The first invalid line stops the reading and becomes the result.
 */
#include "files/drawing-text.h"

#include <cstring>
#include <optional>

#include "files/number-text.h"

namespace {

// "x " and five of " y " / " x ", six numbers, the line feed.
constexpr std::size_t MAX_LINE = 2 + 5 * 3 + 6 * MAX_REAL_TEXT + 1;

// N counts the literal's closing NUL, which is not copied: " y " has N = 4 and moves out by 3.
template <std::size_t N>
char* put(char* out, const char (&text)[N])
{
    std::memcpy(out, text, N - 1);
    return out + N - 1;
}

// out needs room for MAX_LINE characters. No NUL is written; the returned end gives the length.
char* writeLine(char* out, const Triangle& t)
{
    out = put(out, "x ");
    out = writeReal(out, t.first.x);
    out = put(out, " y ");
    out = writeReal(out, t.first.y);
    out = put(out, " x ");
    out = writeReal(out, t.second.x);
    out = put(out, " y ");
    out = writeReal(out, t.second.y);
    out = put(out, " x ");
    out = writeReal(out, t.third.x);
    out = put(out, " y ");
    out = writeReal(out, t.third.y);
    *out++ = '\n';
    return out;
}

// Space and codes 9 to 13 separate tokens; the line feed also ends the line.
bool endsToken(char c) { return c == ' ' || static_cast<unsigned char>(c - '\t') <= '\r' - '\t'; }

// The other control characters, NUL among them, are in no line of a text.
bool foreignToText(char c)
{
    // Where char is signed, bytes from 0x80 up are negative and would pass for control characters
    // without the cast.
    const auto code = static_cast<unsigned char>(c);
    return (code < ' ' && !endsToken(c)) || code == 0x7f;
}

} // namespace

std::string drawingText(const TriangleList& triangles)
{
    // The streamed writer into memory, so that the text has one writer; room
    // for the longest lines first, so that the text is never copied to grow.
    std::string text;
    text.reserve(triangles.size() * MAX_LINE);
    writeDrawingText(triangles, [&](std::string_view piece) {
        text.append(piece);
        return true;
    });
    return text;
}

bool writeDrawingText(const TriangleList& triangles, const PieceSink& consume, std::size_t pieceSize)
{
    PieceWriter writer(consume, pieceSize);
    char line[MAX_LINE];
    for (const Triangle& t : triangles) {
        if (!writer.put(std::string_view(line, static_cast<std::size_t>(writeLine(line, t) - line)))) {
            return false;
        }
    }
    return writer.finish();
}

ReadResult readDrawingText(std::string_view text)
{
    DrawingTextReader reader;
    feedDrawingText(reader, text);
    return finishDrawingText(reader);
}

namespace {

void fail(DrawingTextReader& reader) { reader.invalid = InvalidLine{reader.lineNumber}; }

// tokens counts the finished tokens of the line, 12 when complete: a marker comes next at even
// counts, a number at odd ones. The number after 7 tokens goes to numbers[7 / 2], which is
// numbers[3].
bool atMarker(const DrawingTextReader& reader) { return reader.tokens % 2 == 0; }

void takeNumber(DrawingTextReader& reader, std::optional<float> value)
{
    if (!value) {
        fail(reader);
        return;
    }
    reader.numbers[reader.tokens / 2] = *value;
    ++reader.tokens;
}

void endToken(DrawingTextReader& reader)
{
    // With no token open nothing happens, so a run of separators counts as one.
    if (!reader.inToken) {
        return;
    }
    reader.inToken = false;
    if (atMarker(reader)) {
        ++reader.tokens;
        return;
    }
    takeNumber(reader, finishReal(reader.number));
    reader.number = RealScan{};
}

void endLine(DrawingTextReader& reader)
{
    reader.inLine = false;
    // A blank line ends with 0 tokens and so is invalid too.
    if (reader.tokens != 12) {
        fail(reader);
        return;
    }
    const float* n = reader.numbers;
    reader.triangles.push_back({{n[0], n[1]}, {n[2], n[3]}, {n[4], n[5]}});
    reader.tokens = 0;
}

} // namespace

bool feedDrawingText(DrawingTextReader& reader, std::string_view piece)
{
    const char* p = piece.data();
    const char* const end = p + piece.size();
    while (p != end && !reader.invalid) {
        // A line is counted at its first character, so a final line feed does not open another,
        // empty line.
        if (!reader.inLine) {
            reader.inLine = true;
            ++reader.lineNumber;
        }
        const char c = *p;
        if (endsToken(c)) {
            endToken(reader);
            if (c == '\n' && !reader.invalid) {
                endLine(reader);
            }
            ++p;
            continue;
        }
        if (!reader.inToken) {
            if (reader.tokens == 12) {
                fail(reader);
                break;
            }
            reader.inToken = true;
            if (atMarker(reader)) {
                // A marker is one character: "x" or "y" by turns.
                if (c != (reader.tokens % 4 == 0 ? 'x' : 'y')) {
                    fail(reader);
                    break;
                }
                ++p;
                continue;
            }
        } else if (atMarker(reader)) {
            // A second character directly after a marker, as in "x1".
            fail(reader);
            break;
        }
        const char* tokenEnd = p;
        while (tokenEnd != end && !endsToken(*tokenEnd) && !foreignToText(*tokenEnd)) {
            ++tokenEnd;
        }
        if (tokenEnd != end && foreignToText(*tokenEnd)) {
            fail(reader);
            break;
        }
        const std::string_view text(p, static_cast<std::size_t>(tokenEnd - p));
        // A number that touches the end of the piece may go on in the next, so it is gathered by
        // scanReal instead. Once that has begun, part is no longer START and the rest goes there
        // too.
        if (reader.number.part == RealScan::Part::START && tokenEnd != end) {
            // The whole number lies in this piece: read it where it stands.
            reader.inToken = false;
            takeNumber(reader, parseReal(text));
        } else {
            scanReal(reader.number, text);
        }
        p = tokenEnd;
    }
    return !reader.invalid;
}

ReadResult finishDrawingText(DrawingTextReader& reader)
{
    // The last line may lack its line feed: its open token is closed first, so that endLine counts
    // it.
    if (!reader.invalid) {
        endToken(reader);
    }
    if (!reader.invalid && reader.inLine) {
        endLine(reader);
    }
    if (reader.invalid) {
        return *reader.invalid;
    }
    return TriangleList(reader.triangles.begin(), reader.triangles.end());
}

std::string describe(const InvalidLine& invalid)
{
    return "line " + std::to_string(invalid.number) + " is not a valid triangle";
}

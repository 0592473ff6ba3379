#include "files/export-text.h"

#include <cmath>
#include <cstring>
#include <string_view>

#include "files/drawing-file.h"
#include "files/number-text.h"

namespace {

constexpr std::string_view HEADER = "structure LowerCaseZ =\nstruct\n";

// Ends on "#[" without a line break: the first vertex continues that line.
constexpr std::string_view PRELUDE =
    "  fun lerp (startX, startY, drawWidth, drawHeight, windowWidth, windowHeight, r, g, b) : Real32.real vector =\n"
    "    let\n"
    "       val startX = Real32.fromInt startX\n"
    "       val startY = Real32.fromInt startY\n"
    "       val endY = windowHeight - startY\n"
    "       val startY = windowHeight - (startY + drawHeight)\n"
    "       val endX = startX + drawWidth\n"
    "       val windowHeight = windowHeight / 2.0\n"
    "       val windowWidth = windowWidth / 2.0\n"
    "    in\n"
    "       #[";

// The "]" closes the vector opened by PRELUDE, the first "end" its let, and the last the struct in
// HEADER.
constexpr std::string_view FOOTER = "    ]\n  end\nend";

// The text around the two uses of a weight w: start * (1 - w) + end * w, so 0 gives the start edge
// and 1 the end edge. PRELUDE has halved the window size by then, so the division and the "- 1.0"
// map 0..full size to -1..1.
struct Axis {
    std::string_view start; // "      (((startX * (1.0 - "
    std::string_view end;   // ")) + (endX * "
    std::string_view tail;  // ")) / windowWidth) - 1.0"
};

constexpr Axis X_AXIS{"      (((startX * (1.0 - ", ")) + (endX * ", ")) / windowWidth) - 1.0"};
// PRELUDE flips the box: with windowHeight 100, startY 10 and drawHeight 20, endY is 90 and startY
// becomes 70, so weight 0 gives 70 / 50 - 1 = 0.4 and weight 1 gives 0.8.
constexpr Axis Y_AXIS{"      (((startY * (1.0 - ", ")) + (endY * ", ")) / windowHeight) - 1.0"};

constexpr std::string_view AFTER_X = ",\n";
constexpr std::string_view AFTER_Y = ", r, g, b,\n";
// No comma here, since SML allows none before the closing "]".
constexpr std::string_view AFTER_LAST_Y = ", r, g, b\n";

// A finite literal may gain ".0"; "(~1.0 / 0.0)" is shorter than that.
constexpr std::size_t MAX_LITERAL = MAX_REAL_TEXT + 2;
// Y is the longer case: "windowHeight" exceeds "windowWidth" by one character, and AFTER_Y is
// longer than AFTER_X. The literal counts twice because it is written twice.
constexpr std::size_t MAX_COORDINATE =
    Y_AXIS.start.size() + Y_AXIS.end.size() + Y_AXIS.tail.size() + 2 * MAX_LITERAL + AFTER_Y.size();
constexpr std::size_t MAX_BLOCK = 6 * MAX_COORDINATE;

char* put(char* out, std::string_view text)
{
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
}

char* writeLiteral(char* out, float weight)
{
    // A loaded drawing may hold NaN and infinite coordinates, and Standard
    // ML has no literal for either: these quotients give them under the
    // IEEE arithmetic its reals follow, so the export still compiles and
    // yields the same values.
    if (std::isnan(weight)) {
        return put(out, "(0.0 / 0.0)");
    }
    if (std::isinf(weight)) {
        return put(out, weight > 0.0f ? "(1.0 / 0.0)" : "(~1.0 / 0.0)");
    }
    char* start = out;
    out = writeReal(out, weight);
    // "1E3" and "1.5E5" are real literals already; only a bare integer is not.
    std::string_view text(start, static_cast<std::size_t>(out - start));
    if (text.find_first_of(".E") == std::string_view::npos) {
        out = put(out, ".0");
    }
    return out;
}

char* writeCoordinate(char* out, const Axis& axis, float v, std::string_view after)
{
    // Maps -1..1 to 0..1: v = 0.5 gives 1.5 / 2 = 0.75. A NaN or infinite v stays so and becomes
    // an expression in writeLiteral.
    float weight = (v + 1.0f) / 2.0f;
    char literal[MAX_LITERAL];
    std::string_view s(literal, static_cast<std::size_t>(writeLiteral(literal, weight) - literal));
    out = put(out, axis.start);
    out = put(out, s);
    out = put(out, axis.end);
    out = put(out, s);
    out = put(out, axis.tail);
    return put(out, after);
}

char* writeBlock(char* out, const Triangle& t, bool last)
{
    out = writeCoordinate(out, X_AXIS, t.first.x, AFTER_X);
    out = writeCoordinate(out, Y_AXIS, t.first.y, AFTER_Y);
    out = writeCoordinate(out, X_AXIS, t.second.x, AFTER_X);
    out = writeCoordinate(out, Y_AXIS, t.second.y, AFTER_Y);
    out = writeCoordinate(out, X_AXIS, t.third.x, AFTER_X);
    return writeCoordinate(out, Y_AXIS, t.third.y, last ? AFTER_LAST_Y : AFTER_Y);
}

} // namespace

std::string exportText(const TriangleList& triangles)
{
    // The streamed writer into memory, so that the text has one writer; room
    // for the longest blocks first, so that the text is never copied to grow.
    std::string text;
    text.reserve(HEADER.size() + PRELUDE.size() + triangles.size() * MAX_BLOCK + FOOTER.size());
    writeExportText(triangles, [&](std::string_view piece) {
        text.append(piece);
        return true;
    });
    return text;
}

bool writeExportText(const TriangleList& triangles, const PieceSink& consume, std::size_t pieceSize)
{
    PieceWriter writer(consume, pieceSize);
    if (!writer.put(HEADER) || !writer.put(PRELUDE)) {
        return false;
    }
    char block[MAX_BLOCK];
    // An empty drawing skips the loop and leaves an empty vector between PRELUDE and FOOTER.
    for (auto it = triangles.begin(); it != triangles.end();) {
        const Triangle& t = *it;
        // Advancing before the block is written shows whether t is the last triangle, which
        // decides its final comma; t must therefore be taken first.
        bool last = ++it == triangles.end();
        if (!writer.put(std::string_view(block, static_cast<std::size_t>(writeBlock(block, t, last) - block)))) {
            return false;
        }
    }
    return writer.put(FOOTER) && writer.finish();
}

std::string sourceLiteral(float weight)
{
    char literal[MAX_LITERAL];
    return std::string(literal, writeLiteral(literal, weight));
}

std::optional<FileError> writeSourceExport(const std::string& path, const TriangleList& triangles,
                                           const std::function<bool()>& giveUp)
{
    return writeTextFile(path, writeExportText, triangles, giveUp);
}

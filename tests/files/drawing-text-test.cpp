/*
 * Exercises the drawing text format in both directions: triangles to lines of x and y tokens, and
 * text back to either a TriangleList or an InvalidLine holding a line number. Two case tables
 * state what whole texts must give, and the cutting test feeds the same tables again in pieces.
 * That test takes the result of reading the whole text as its reference, so it proves agreement,
 * while the table tests prove the values. A piecewise read goes through one DrawingTextReader:
 * feed the pieces in order, then finish for the result. Drawings are mostly compared through
 * bitsOf, since a NaN is unequal to itself under floating-point comparison.
 */
#include "files/drawing-text.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "drawings.h"
#include "failing-allocation.h"
#include "test-support.h"

using testsupport::bitsOf;
using testsupport::fixture;
using testsupport::joinedPieces;

namespace {

const Triangle SQUARE_CORNER{{-1.0f, 1.0f}, {1.0f, 1.0f}, {1.0f, -1.0f}};
const char* const SQUARE_CORNER_LINE = "x ~1 y 1 x 1 y 1 x 1 y ~1\n";

TEST(DrawingText, WritesTheFixtureFilesByteForByte)
{
    EXPECT_EQ(drawingText(drawings::EMPTY), "");
    // The fixture is compared as well as the literal, so a change to the writer and a change to
    // the stored file both show up here.
    EXPECT_EQ(drawingText(drawings::EMPTY), fixture("empty.tsl"));
    EXPECT_EQ(drawingText(drawings::ONE_TRIANGLE), SQUARE_CORNER_LINE);
    EXPECT_EQ(drawingText(drawings::ONE_TRIANGLE), fixture("one-triangle.tsl"));
    EXPECT_EQ(drawingText(drawings::AWKWARD), fixture("awkward.tsl"));
}

TEST(DrawingText, ReadsTheFixtureFilesBackInFileOrder)
{
    // Negative zero is written as 0 and comes back positive.
    Triangle newest = drawings::AWKWARD.front();
    newest.first.y = 0.0f;
    // Only the first triangle is replaced; rest() keeps the others in their order, so the list
    // still matches the file line by line.
    const TriangleList awkwardRead = drawings::AWKWARD.rest().pushFront(newest);

    for (const auto& [name, expected] :
         {std::pair{"empty.tsl", drawings::EMPTY}, std::pair{"one-triangle.tsl", drawings::ONE_TRIANGLE},
          std::pair{"awkward.tsl", awkwardRead}}) {
        ReadResult read = readDrawingText(fixture(name));
        // A fatal assertion is needed here, because std::get throws when the variant holds the
        // other alternative. It also ends the test, so later cases do not run after such a
        // failure.
        ASSERT_TRUE(std::holds_alternative<TriangleList>(read)) << name;
        EXPECT_EQ(bitsOf(std::get<TriangleList>(read)), bitsOf(expected)) << name;
    }
}

struct LenientCase {
    const char* what;
    std::string text;
    std::vector<Triangle> expected; // head first
};

std::vector<LenientCase> lenientCases()
{
    const Triangle other{{0.5f, -0.5f}, {0.0f, 0.25f}, {-0.75f, 0.125f}};
    const Triangle outside{{5.0f, -7.0f}, {drawings::NOT_A_NUMBER, drawings::INF}, {-drawings::INF, 1e10f}};
    // Numbers take their longest valid prefix: 1e and 1E~ lack exponent digits and read as 1,
    // 10E-1 is 1 and -.1e+1 is -1. Letters, commas and bytes such as 0xff may trail a number, but
    // the invalid cases show that control characters may not. Both ~ and - are accepted as a minus
    // sign.
    return {
        {"empty text", "", {}},
        {"the writer's line", SQUARE_CORNER_LINE, {SQUARE_CORNER}},
        {"last line without line feed", "x ~1 y 1 x 1 y 1 x 1 y ~1", {SQUARE_CORNER}},
        {"second line without line feed",
         std::string(SQUARE_CORNER_LINE) + "x 0.5 y ~0.5 x 0 y 0.25 x ~0.75 y 0.125",
         {SQUARE_CORNER, other}},
        {"lines keep file order",
         "x 0.5 y ~0.5 x 0 y 0.25 x ~0.75 y 0.125\n" + std::string(SQUARE_CORNER_LINE),
         {other, SQUARE_CORNER}},
        {"carriage return line feed",
         "x ~1 y 1 x 1 y 1 x 1 y ~1\r\nx 0.5 y ~0.5 x 0 y 0.25 x ~0.75 y 0.125\r\n",
         {SQUARE_CORNER, other}},
        {"tabs and runs of spaces", "x\t~1 y    1\tx 1  y 1 \t x 1 y ~1\n", {SQUARE_CORNER}},
        {"vertical tab and form feed", "x\v~1\fy 1 x 1 y 1 x 1 y ~1\n", {SQUARE_CORNER}},
        {"leading and trailing spaces", "   x ~1 y 1 x 1 y 1 x 1 y ~1  \t \n", {SQUARE_CORNER}},
        {"other number forms", "x -1 y +1 x 1e0 y 10E-1 x 1.0 y -.1e+1\n", {SQUARE_CORNER}},
        {"exponent with leading zeros", "x ~1E00 y 1 x 1 y 1 x 1 y ~1E~00\n", {SQUARE_CORNER}},
        {"longest numeric prefix", "x ~1abc y 1. x 1e y 1E~ x 1x y ~1y\n", {SQUARE_CORNER}},
        {"characters after a number", "x ~1, y 1, x 1, y 1, x 1, y ~1\n", {SQUARE_CORNER}},
        {"printable bytes after a number", "x ~1\xc3\xa9 y 1\xff x 1 y 1 x 1 y ~1\n", {SQUARE_CORNER}},
        {"values outside the square", "x 5 y ~7 x nan y inf x ~inf y 1E10\n", {outside}},
        {"infinity and NaN in any case", "x 5 y ~7 x NaN y INFINITY x -Inf y 1e10\n", {outside}},
    };
}

TEST(DrawingText, ReaderIsLenient)
{
    for (const LenientCase& c : lenientCases()) {
        ReadResult read = readDrawingText(c.text);
        ASSERT_TRUE(std::holds_alternative<TriangleList>(read)) << c.what;
        EXPECT_EQ(bitsOf(std::get<TriangleList>(read)), bitsOf(TriangleList(c.expected.begin(), c.expected.end())))
            << c.what;
    }
}

struct InvalidCase {
    const char* what;
    std::string text;
    std::size_t line;
};

std::vector<InvalidCase> invalidCases()
{
    const std::string good = SQUARE_CORNER_LINE;
    return {
        {"a lone line feed", "\n", 1},
        {"trailing blank line", good + "\n", 2},
        {"blank line in the middle", good + "\n" + good, 2},
        {"blank line first", "\n" + good, 1},
        {"whitespace only", " \t \r\n" + good, 1},
        {"whitespace only, no line feed", good + "   ", 2},
        {"carriage return only", good + "\r", 2},
        {"upper-case X", "X ~1 y 1 x 1 y 1 x 1 y ~1\n", 1},
        {"upper-case Y", "x ~1 Y 1 x 1 y 1 x 1 y ~1\n", 1},
        {"thirteenth token", "x ~1 y 1 x 1 y 1 x 1 y ~1 x\n", 1},
        {"thirteenth token, a number", "x ~1 y 1 x 1 y 1 x 1 y ~1 0\n", 1},
        {"missing last number", "x ~1 y 1 x 1 y 1 x 1 y\n", 1},
        {"missing number in the middle", "x ~1 y x 1 y 1 x 1 y ~1\n", 1},
        {"x and y swapped", "y ~1 x 1 y 1 x 1 y 1 x ~1\n", 1},
        {"marker where a number belongs", "x x y 1 x 1 y 1 x 1 y ~1 y\n", 1},
        {"marker glued to its number", "x~1 y 1 x 1 y 1 x 1 y ~1\n", 1},
        {"longer marker", "xx ~1 y 1 x 1 y 1 x 1 y ~1\n", 1},
        {"not a number", "x ~1 y 1 x abc y 1 x 1 y ~1\n", 1},
        {"lone sign", "x ~ y 1 x 1 y 1 x 1 y ~1\n", 1},
        {"lone point", "x . y 1 x 1 y 1 x 1 y ~1\n", 1},
        {"third line bad after two good", good + good + "x 1 y 1\n" + good, 3},
        {"bad last line without line feed", good + "x 1", 2},
        {"a NUL after a number", good + std::string("x ~1\0 y 1 x 1 y 1 x 1 y ~1\n", 27), 2},
        {"a NUL between tokens", std::string("x ~1 \0y 1 x 1 y 1 x 1 y ~1\n", 27), 1},
        {"a NUL after a marker", std::string("x\0~1 y 1 x 1 y 1 x 1 y ~1\n", 26), 1},
        {"a NUL after the last token", std::string("x ~1 y 1 x 1 y 1 x 1 y ~1\0\n", 27), 1},
        {"an escape where letters may follow a number", "x ~1\x1b[2K y 1 x 1 y 1 x 1 y ~1\n", 1},
        {"a delete after a number", "x ~1 y 1\x7f x 1 y 1 x 1 y ~1\n", 1},
    };
}

TEST(DrawingText, ReaderRejectsAnyInvalidLineAndKeepsNothing)
{
    for (const InvalidCase& c : invalidCases()) {
        ReadResult read = readDrawingText(c.text);
        // One bad line replaces the whole result: even with two good lines before it, the variant
        // holds the InvalidLine and no triangles.
        ASSERT_TRUE(std::holds_alternative<InvalidLine>(read)) << c.what;
        EXPECT_EQ(std::get<InvalidLine>(read).number, c.line) << c.what;
    }
    EXPECT_EQ(describe(InvalidLine{3}), "line 3 is not a valid triangle");
}

TEST(DrawingText, SaveThenLoadGivesTheSameDrawingBitForBit)
{
    // Random bit patterns cover subnormals, huge values and both infinities.
    std::mt19937 random(20240601);
    std::vector<Triangle> triangles;
    auto anyFloat = [&] {
        float v;
        do {
            // Negative zero is drawn again, because the writer turns it into 0 and its sign bit
            // could not survive the round trip. Comparing with 0.0f alone would also discard
            // positive zero, hence the signbit test.
            v = std::bit_cast<float>(static_cast<std::uint32_t>(random()));
        } while (v == 0.0f && std::signbit(v));
        return v;
    };
    for (int i = 0; i < 20000; ++i) {
        triangles.push_back({{anyFloat(), anyFloat()}, {anyFloat(), anyFloat()}, {anyFloat(), anyFloat()}});
    }
    // Added by hand so that infinities, a NaN, zero and fractions with no exact binary form are
    // covered whatever the random draw gives.
    triangles.push_back(
        {{drawings::INF, -drawings::INF}, {drawings::NOT_A_NUMBER, 0.0f}, {1.0f / 3.0f, -13.0f / 15.0f}});
    TriangleList drawing(triangles.begin(), triangles.end());

    ReadResult read = readDrawingText(drawingText(drawing));
    ASSERT_TRUE(std::holds_alternative<TriangleList>(read));
    EXPECT_EQ(bitsOf(std::get<TriangleList>(read)), bitsOf(drawing));
    EXPECT_EQ(std::get<TriangleList>(read).front(), drawing.front());
}

// Reads text cut into the pieces that start at the given offsets.
ReadResult readInPieces(const std::string& text, const std::vector<std::size_t>& cuts)
{
    // Cuts must be ascending and no larger than the text size. A smaller cut after a larger one
    // would wrap the unsigned cut - from, and substr would then hand over the text to its end. For
    // "x ~1" with cuts 1 and 3 the pieces are "x", " ~" and "1"; with no cuts the whole text is
    // one piece.
    DrawingTextReader reader;
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
        // The returned bool is ignored on purpose of the comparison: feeding goes on after a
        // refusal, and the result must still name the first invalid line.
        feedDrawingText(reader, std::string_view(text).substr(from, cut - from));
        from = cut;
    }
    feedDrawingText(reader, std::string_view(text).substr(from));
    return finishDrawingText(reader);
}

std::vector<std::uint32_t> bitsOrLine(const ReadResult& read)
{
    // Folds both outcomes into one comparable vector: InvalidLine{3} becomes {0xdead, 3}, and a
    // drawing becomes its bits. This lets a test compare two reads without knowing which outcome
    // to expect.
    if (const InvalidLine* invalid = std::get_if<InvalidLine>(&read)) {
        return {0xdeadu, static_cast<std::uint32_t>(invalid->number)};
    }
    return bitsOf(std::get<TriangleList>(read));
}

// A file is read in pieces of a fixed size, so a token or a line ending may
// fall on any cut.
TEST(DrawingText, ReadingInPiecesGivesTheSameResultWhereverTheTextIsCut)
{
    std::vector<std::string> texts;
    for (const LenientCase& c : lenientCases()) {
        texts.push_back(c.text);
    }
    for (const InvalidCase& c : invalidCases()) {
        texts.push_back(c.text);
    }
    // Random texts of the format's own characters reach odd corners.
    std::mt19937 random(7);
    // Repeated characters act as weights: x and y each fill 3 of the 20 places and the space 2,
    // which makes marker-like text more frequent than an even draw would.
    const std::string alphabet = "xyxyxy  \n\t\r1.5e~-+nX";
    for (int i = 0; i < 3000; ++i) {
        std::string text;
        const int length = std::uniform_int_distribution<int>(0, 60)(random);
        for (int k = 0; k < length; ++k) {
            // The upper bound of the distribution is inclusive, hence size() - 1.
            text += alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(random)];
        }
        texts.push_back(text);
    }
    texts.push_back(std::string(SQUARE_CORNER_LINE) + "x 0.5 y ~0.5 x 0 y 0.25 x ~0.75 y 0.125\n");
    // Each form of number, so that every state a number cut short can be in
    // is met at a cut.
    texts.push_back("x inf y NaN x ~INFINITY y nan x +inf y ~in\n");
    // Incomplete exponents such as 1e+ and 1e--5 matter here because the reader cannot tell at a
    // cut after the e whether an exponent will follow.
    texts.push_back("x 5.e3 y .5 x ~.5e1 y 1e+ x 1E~ y 1e--5\n");
    // Covers exponents far beyond the range of float in both directions, along with leading zeros
    // and a second point. Only agreement with the uncut read is asked for.
    texts.push_back("x 1.5.3 y 0.000001e~3 x 1e999 y ~1e~999 x ~0 y 00012.50e+0002\n");
    // The first number lies just above the midpoint between 1 and the next float, decided by a
    // digit after 150 zeros. The second is 1e-61 times 1e59, or 0.01, so its digits alone would
    // underflow a float and must be combined with the exponent first.
    texts.push_back("x 1.000000059604644775390625" + std::string(150, '0') + "1 y 0." + std::string(60, '0') +
                    "1e59 x 1 y 1 x 1 y 1\n");

    for (const std::string& text : texts) {
        const std::vector<std::uint32_t> whole = bitsOrLine(readDrawingText(text));
        std::vector<std::size_t> everyByte;
        // Starting at 1 and stopping below size() keeps both pieces non-empty. For a three-byte
        // text this reads with cut 1, then cut 2, and the collected cuts 1 and 2 then feed it one
        // byte at a time.
        for (std::size_t cut = 1; cut < text.size(); ++cut) {
            EXPECT_EQ(bitsOrLine(readInPieces(text, {cut})), whole) << "cut at " << cut << " of \"" << text << "\"";
            everyByte.push_back(cut);
        }
        EXPECT_EQ(bitsOrLine(readInPieces(text, everyByte)), whole) << "byte by byte: \"" << text << "\"";
    }
}

TEST(DrawingText, PieceReaderStopsAtTheFirstInvalidLine)
{
    DrawingTextReader reader;
    EXPECT_TRUE(feedDrawingText(reader, SQUARE_CORNER_LINE));
    EXPECT_TRUE(feedDrawingText(reader, "x 1 y"));
    // Known as soon as the wrong character comes, before its line ends.
    EXPECT_FALSE(feedDrawingText(reader, " 1 q"));
    // A refusal is lasting: this piece would continue a valid line, yet it is refused too, and its
    // line feed does not move the reported number on from 2.
    EXPECT_FALSE(feedDrawingText(reader, " y 1 x 1 y 1\n"));
    EXPECT_EQ(finishDrawingText(reader), ReadResult(InvalidLine{2}));
}

// One line of ten megabytes is judged like any other: a long run of blanks,
// a number of ten million digits, or garbage after a valid start.
TEST(DrawingText, LinesOfTenMegabytesAreJudgedWhole)
{
    constexpr std::size_t TEN_MB = 10 * 1024 * 1024;
    const std::string spaces(TEN_MB, ' ');
    const std::string zeros(TEN_MB, '0');
    struct Case {
        const char* what;
        std::string text;
        // An empty vector would mean a valid drawing without triangles, so invalid input needs the
        // separate nullopt.
        std::optional<std::vector<Triangle>> expected; // nothing: line 1 is invalid
    };
    // 1.000000059604644775390625 is exactly 1 + 2^-24, midway between 1 and the next float, 1 +
    // 2^-23. A tie goes to the even neighbour, 1, while a single 1 after 10,485,760 zeros tips it
    // upward. A reader that dropped late digits would give 1 for both.
    const std::vector<Case> cases = {
        {"blanks between tokens", "x ~1" + spaces + "y 1 x 1 y 1 x 1 y ~1" + spaces + "\n", {{SQUARE_CORNER}}},
        // Just above halfway between 1 and the next float: rounds up, which
        // only the last of the digits decides.
        {"a number of ten million digits",
         "x 1.000000059604644775390625" + zeros + "1 y 1 x 1 y 1 x 1 y ~1",
         {{Triangle{{std::nextafter(1.0f, 2.0f), 1.0f}, {1.0f, 1.0f}, {1.0f, -1.0f}}}}},
        {"exactly halfway, so even",
         "x 1.000000059604644775390625" + zeros + " y 1 x 1 y 1 x 1 y ~1",
         {{Triangle{{1.0f, 1.0f}, {1.0f, 1.0f}, {1.0f, -1.0f}}}}},
        {"garbage after twelve tokens", "x ~1 y 1 x 1 y 1 x 1 y ~1" + spaces + "q\n", std::nullopt},
        {"garbage glued to a marker", "x ~1 y" + zeros + " 1 x 1 y 1 x 1 y ~1\n", std::nullopt},
    };
    for (const Case& c : cases) {
        // 4093 is odd, so its cuts drift against the power-of-two ones of 64 KiB. With the full
        // size as the piece, the loop below adds no cut and the text arrives in one call.
        for (std::size_t piece : {std::size_t{64 * 1024}, std::size_t{4093}, c.text.size()}) {
            std::vector<std::size_t> cuts;
            for (std::size_t cut = piece; cut < c.text.size(); cut += piece) {
                cuts.push_back(cut);
            }
            const ReadResult read = readInPieces(c.text, cuts);
            if (c.expected) {
                ASSERT_TRUE(std::holds_alternative<TriangleList>(read)) << c.what;
                EXPECT_EQ(bitsOf(std::get<TriangleList>(read)),
                          bitsOf(TriangleList(c.expected->begin(), c.expected->end())))
                    << c.what;
            } else {
                EXPECT_EQ(read, ReadResult(InvalidLine{1})) << c.what;
            }
        }
    }
}

// What a reader holds does not grow with a number's length: a run of a
// hundred megabytes of digits, or of a sparse file's NULs, costs no
// allocation while it is read.
TEST(DrawingText, ALongRunInOneTokenIsReadWithoutTakingMemory)
{
    constexpr std::size_t PIECE = 64 * 1024;
    struct Case {
        const char* what;
        char fill;
        std::string rest;
        ReadResult expected;
    };
    const std::vector<Case> cases = {
        {"digits after a point", '0', "1 y 1 x 1 y 1 x 1 y ~1\n", ReadResult(drawings::ONE_TRIANGLE)},
        {"NULs after a number", '\0', "", ReadResult(InvalidLine{1})},
    };
    for (const Case& c : cases) {
        DrawingTextReader reader;
        // Fed before allocations are made to fail, so only the long run itself is measured.
        feedDrawingText(reader, "x ~1.");
        // Built ahead of the failing stretch as well, since this string needs heap memory of its
        // own.
        const std::string piece(PIECE, c.fill);
        bool taken = true;
        testsupport::failAllocationAfter(0);
        // 1600 pieces of 64 KiB make 104,857,600 bytes. The NUL case leaves the loop as soon as a
        // piece is refused.
        for (int i = 0; i < 1600 && taken; ++i) {
            try {
                taken = feedDrawingText(reader, piece);
            } catch (const std::bad_alloc&) {
                taken = false;
            }
        }
        // Saved before the reset, and checked only after it, because reporting a failed
        // expectation may itself allocate.
        const bool allocated = testsupport::allocationFailed();
        testsupport::failAllocationAfter(-1);
        EXPECT_FALSE(allocated) << c.what;
        // Comes after the reset because completing a line may need memory for its triangle. The
        // digit case ends as -1.000…01, far closer to -1 than to any other float, so it must equal
        // ONE_TRIANGLE.
        feedDrawingText(reader, c.rest);
        EXPECT_EQ(bitsOrLine(finishDrawingText(reader)), bitsOrLine(c.expected)) << c.what;
    }
}

// Cut into pieces of any size, down to a single byte and across line and
// token boundaries, the streamed text is the whole text byte for byte.
TEST(DrawingText, StreamedTextIsTheWholeTextInPiecesOfTheSizeAskedFor)
{
    testsupport::expectPiecesMakeTheWholeText(writeDrawingText, drawingText, ".tsl");
}

TEST(DrawingText, StreamedWritingStopsAtTheFirstRefusedPiece)
{
    testsupport::expectWritingStopsAtTheFirstRefusedPiece(writeDrawingText);
}

} // namespace

/*
 * Pins down the Standard ML source that a drawing is exported as. Whole texts are compared with
 * fixture files, and separate tests hold single rules: how an empty vector closes, where commas
 * stand and how a weight is spelled. The streamed writer is held to the same text in pieces, and
 * must stop once a piece is refused.
 */
#include "files/export-text.h"

#include <vector>

#include <gtest/gtest.h>

#include "drawings.h"
#include "test-support.h"

using testsupport::fixture;
using testsupport::joinedPieces;

namespace {

TEST(ExportText, WritesTheFixtureFilesByteForByte)
{
    EXPECT_EQ(exportText(drawings::EMPTY), fixture("empty.sml"));
    EXPECT_EQ(exportText(drawings::ONE_TRIANGLE), fixture("one-triangle.sml"));
    EXPECT_EQ(exportText(drawings::AWKWARD), fixture("awkward.sml"));
}

TEST(ExportText, EmptyVectorClosesOnThePreludesLastLine)
{
    const std::string text = exportText(drawings::EMPTY);
    EXPECT_TRUE(text.starts_with("structure LowerCaseZ =\nstruct\n  fun lerp ("));
    // With no triangle the bracket closes on the line that opens it; otherwise it gets a line of
    // its own.
    EXPECT_TRUE(text.ends_with("\n    in\n       #[    ]\n  end\nend"));
}

TEST(ExportText, OnlyTheOldestTriangleEndsWithoutAComma)
{
    const TriangleList drawing = drawings::ONE_TRIANGLE.pushFront({{0.0f, 0.0f}, {0.0f, 0.0f}, {0.0f, 0.0f}});
    const std::string text = exportText(drawing);
    auto count = [&](std::string_view piece) {
        // Matches are counted without overlap. The piece must not be empty, or the search would
        // never move on.
        std::size_t n = 0;
        for (std::size_t pos = 0; (pos = text.find(piece, pos)) != std::string::npos; pos += piece.size()) {
            ++n;
        }
        return n;
    };
    // Two triangles of three corners give six endings in r, g, b: five with a comma and the last
    // without.
    const std::size_t withComma = count(", r, g, b,\n");
    const std::size_t withoutComma = count(", r, g, b\n");
    EXPECT_EQ(withComma, 5u);
    EXPECT_EQ(withoutComma, 1u);
    // The newest triangle comes first: its weights are all 0.5.
    EXPECT_NE(text.find("#[      (((startX * (1.0 - 0.5)) + (endX * 0.5)) / windowWidth) - 1.0,\n"), std::string::npos);
    EXPECT_TRUE(
        text.ends_with("(((startY * (1.0 - 0.0)) + (endY * 0.0)) / windowHeight) - 1.0, r, g, b\n    ]\n  end\nend"));
}

TEST(ExportText, SourceLiteralsAreRealLiteralsOrExpressions)
{
    // Weights keep at most twelve significant digits. Size alone does not choose the form: 1000
    // becomes 1E3, but 1500 stays 1500.0. NaN and the infinities have no literal in the language,
    // so divisions by zero stand for them.
    const std::vector<std::pair<float, const char*>> cases = {
        {0.0f, "0.0"},
        {-0.0f, "0.0"},
        {1.0f, "1.0"},
        {-1.0f, "~1.0"},
        {0.5f, "0.5"},
        {-0.75f, "~0.75"},
        {1.0f / 15.0f, "0.0666666701436"},
        {100.0f, "100.0"},
        {1500.0f, "1500.0"},
        {1000.0f, "1E3"},
        {-1000.0f, "~1E3"},
        {150000.0f, "1.5E5"},
        {1e10f, "1E10"},
        {0.00015f, "1.50000007125E~4"},
        {0.0001f, "9.99999974738E~5"},
        {3e38f, "3.0000000055E38"},
        {drawings::NOT_A_NUMBER, "(0.0 / 0.0)"},
        {drawings::INF, "(1.0 / 0.0)"},
        {-drawings::INF, "(~1.0 / 0.0)"},
    };
    for (const auto& [weight, literal] : cases) {
        EXPECT_EQ(sourceLiteral(weight), literal) << weight;
    }
}

// Cut into pieces of any size, down to a single byte and across line and
// token boundaries, the streamed text is the whole text byte for byte.
TEST(ExportText, StreamedTextIsTheWholeTextInPiecesOfTheSizeAskedFor)
{
    testsupport::expectPiecesMakeTheWholeText(writeExportText, exportText, ".sml");
}

TEST(ExportText, StreamedWritingStopsAtTheFirstRefusedPiece)
{
    testsupport::expectWritingStopsAtTheFirstRefusedPiece(writeExportText);
}

} // namespace

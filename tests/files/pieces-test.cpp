#include "files/pieces.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The writer is made from a lambda, a temporary sink it must keep for itself;
// it cuts what is put into pieces of the size asked, hands each over as soon
// as it is full, and drops everything once the sink has refused one.
TEST(PieceWriter, CutsTheTextIntoPiecesForTheSinkItWasMadeWith)
{
    struct Case {
        std::vector<std::string> puts;
        std::size_t size;
        std::size_t refusedPiece; // the first piece the sink refuses, counted from 1; 0 for none
        std::vector<std::string> pieces;
        bool whole;
    };
    const std::vector<Case> cases = {
        {{"ab", "cdefg", "", "hij"}, 4, 0, {"abcd", "efgh", "ij"}, true},
        {{"abc", "d"}, 4, 0, {"abcd"}, true},
        {{"xyz"}, 1, 0, {"x", "y", "z"}, true},
        {{}, 4, 0, {}, true},
        {{"abcdefghij", "k"}, 4, 2, {"abcd", "efgh"}, false},
        {{"abcdef"}, 4, 2, {"abcd", "ef"}, false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        std::vector<std::string> pieces;
        PieceWriter writer(
            [&](std::string_view piece) {
                pieces.emplace_back(piece);
                return pieces.size() != c.refusedPiece;
            },
            c.size);
        bool accepted = true;
        for (const std::string& text : c.puts) {
            accepted = writer.put(text) && accepted;
        }
        EXPECT_EQ(writer.finish(), c.whole) << "case " << i;
        if (!c.whole) {
            EXPECT_FALSE(writer.put("more more")) << "case " << i;
        }
        EXPECT_EQ(pieces, c.pieces) << "case " << i;
        EXPECT_TRUE(accepted || !c.whole) << "case " << i;
    }
}

} // namespace

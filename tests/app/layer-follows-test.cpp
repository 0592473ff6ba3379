#include "app/layer-follows.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// previous is the layer the render loop holds; next the one a command
// brings. A claim of having been made from some other layer than the one
// held is no claim at all: the floats are compared.
TEST(Follows, AddedAndTakenBackTrianglesAreToldByTheLayerMadeFromOrElseByTheFloats)
{
    const VertexArray two(12, 0.5f);
    VertexArray three = two;
    three.insert(three.end(), 6, 0.25f);
    const VertexArray one(two.begin(), two.begin() + 6);
    const TriangleVertices held(two);
    auto madeFrom = [](VertexArray floats, const TriangleVertices& from) {
        TriangleVertices made(std::move(floats));
        made.madeFrom = from.vertices;
        return made;
    };
    const TriangleVertices other(two);
    struct Case {
        std::string name;
        TriangleVertices next;
        Follows expected;
    };
    const std::vector<Case> cases{
        {"the very layer held", held, Follows::Extends},
        {"a triangle added to it", madeFrom(three, held), Follows::Extends},
        {"its last triangle taken back", madeFrom(one, held), Follows::TakesBack},
        {"the same floats, made anew", TriangleVertices(two), Follows::Extends},
        {"a triangle added, made anew", TriangleVertices(three), Follows::Extends},
        {"the last taken back, made anew", TriangleVertices(one), Follows::TakesBack},
        {"other floats", TriangleVertices(VertexArray(12, 0.75f)), Follows::Replaces},
        {"other floats made from another layer", madeFrom(VertexArray(18, 0.75f), other), Follows::Replaces},
        {"nothing", TriangleVertices(), Follows::TakesBack},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(follows(held, c.next), c.expected) << c.name;
    }
    EXPECT_EQ(follows(TriangleVertices(), held), Follows::Extends);
}

} // namespace

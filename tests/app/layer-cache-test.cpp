// The cache's pure decisions: what counts as an extended array, and how
// large the next slice is.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/layer-cache.h"

namespace {

using namespace std::chrono_literals;

// The comparison has to be by bits, not by ==. Zero equals negative zero under == yet must not
// count as the same, and a not-a-number never equals itself yet must.
TEST(LayerCache, AnArrayExtendsAnotherOnlyIfItBeginsWithItsExactFloats)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        VertexArray previous;
        VertexArray next;
        bool extends;
    };
    const std::vector<Case> cases{
        {"both empty", {}, {}, true},
        {"from empty", {}, {1, 2, 3}, true},
        {"the same", {1, 2, 3}, {1, 2, 3}, true},
        {"one triangle more", {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, true},
        {"shorter", {1, 2, 3, 4}, {1, 2, 3}, false},
        {"to empty", {1}, {}, false},
        {"the first float differs", {1, 2, 3}, {9, 2, 3, 4}, false},
        {"the last float of the old part differs", {1, 2, 3}, {1, 2, 4, 4}, false},
        {"zero against negative zero", {0.0f, 1}, {-0.0f, 1, 2}, false},
        {"the same not-a-number", {nan, 1}, {nan, 1, 2}, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(extendsArray(c.previous, c.next), c.extends) << c.name;
    }
}

// The next size is last * SLICE_TIME / took, held between half and twice the last size and then
// within MIN_SLICE_TRIANGLES and MAX_SLICE_TRIANGLES. 100 triangles in 5/4 of the time give 80; 64
// in a tenth would give 640 but stop at 128.
TEST(LayerCache, SlicesAimAtTheirTimeAtMostTwofoldPerFrameWithinBounds)
{
    struct Case {
        int last;
        std::chrono::nanoseconds took;
        int next;
    };
    // A time of 0ns must give the twofold step and not a division by zero. The last three rows
    // show that the fixed bounds win over halving and doubling.
    const std::vector<Case> cases{
        {64, SLICE_TIME, 64},
        {100, SLICE_TIME * 5 / 4, 80},
        {64, SLICE_TIME / 2, 128},
        {64, SLICE_TIME / 10, 128},
        {64, 0ns, 128},
        {64, SLICE_TIME * 2, 32},
        {64, 10s, 32},
        {MIN_SLICE_TRIANGLES, 10s, MIN_SLICE_TRIANGLES},
        {MAX_SLICE_TRIANGLES, 1ns, MAX_SLICE_TRIANGLES},
        {MAX_SLICE_TRIANGLES / 2 + 1, 1ns, MAX_SLICE_TRIANGLES},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(nextSliceTriangles(c.last, c.took), c.next) << c.last << " in " << c.took.count() << " ns";
    }
}

} // namespace

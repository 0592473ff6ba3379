// The scene's pure decisions: what counts as an extended array, which
// triangles the next slice holds and how large it may be, when frames go
// through a picture and when a redraw shows its progress.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "app/scene.h"

namespace {

using namespace std::chrono_literals;

TEST(Scene, AnArrayExtendsAnotherOnlyIfItBeginsWithItsExactFloats)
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

TEST(Scene, SlicesAimAtTheirTimeAtMostTwofoldEachWithinBounds)
{
    const double mega = 1 << 20;
    struct Case {
        double last;
        double spent;
        std::chrono::nanoseconds took;
        double next;
    };
    const std::vector<Case> cases{
        {mega, mega, SLICE_TIME, mega},
        {mega, mega, SLICE_TIME * 5 / 4, mega * 0.8},
        {mega, mega, SLICE_TIME / 2, 2 * mega},
        {mega, mega, SLICE_TIME / 10, 2 * mega},
        {mega, mega, 0ns, 2 * mega},
        {mega, mega, SLICE_TIME * 2, mega / 2},
        {mega, mega, 10s, mega / 2},
        // A last slice cut short by the end of the layer says little.
        {mega, mega / 100, SLICE_TIME, mega / 2},
        {TRIANGLE_SETUP_PIXELS, TRIANGLE_SETUP_PIXELS, 10s, TRIANGLE_SETUP_PIXELS},
        {MAX_SLICE_PIXELS, MAX_SLICE_PIXELS, 1ns, MAX_SLICE_PIXELS},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(nextSlicePixels(c.last, c.spent, c.took), c.next)
            << c.last << " " << c.spent << " in " << c.took.count() << " ns";
    }
}

TEST(Scene, SlicesAimLongerUnlessInputHasComeSinceTheRedrawBeganAndNotLongAgo)
{
    const SceneClock::time_point input = SceneClock::time_point{} + 5s;
    const SceneClock::time_point before = input - 1ms;
    EXPECT_EQ(sliceTime(input, before, input), SLICE_TIME);
    EXPECT_EQ(sliceTime(input, input, input), SLICE_TIME);
    EXPECT_EQ(sliceTime(input, before, input + QUIET_INPUT - 1ms), SLICE_TIME);
    EXPECT_EQ(sliceTime(input, before, input + QUIET_INPUT), QUIET_SLICE_TIME);
    // The key that began the redraw came before it.
    EXPECT_EQ(sliceTime(input, input + 1ms, input + 2ms), QUIET_SLICE_TIME);
    EXPECT_EQ(sliceTime(SceneClock::time_point{}, before, input), QUIET_SLICE_TIME);
    // Input that comes while a quiet slice is drawn brings the next down to
    // half of it at once, and the one after to the usual aim.
    const double mega = 1 << 20;
    EXPECT_DOUBLE_EQ(nextSlicePixels(mega, mega, QUIET_SLICE_TIME, QUIET_SLICE_TIME), mega);
    EXPECT_DOUBLE_EQ(nextSlicePixels(mega, mega, SLICE_TIME, QUIET_SLICE_TIME), 2 * mega);
    EXPECT_DOUBLE_EQ(nextSlicePixels(2 * mega, 2 * mega, QUIET_SLICE_TIME, SLICE_TIME), mega);
}

TEST(Scene, ASliceHoldsTheTrianglesWhosePixelsFitAtLeastOneAndCostsAtMostTheViewportEach)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // At 200 x 100 a clip-space unit square is 5,000 pixels.
    const VertexArray layer{
        0,  0,  1,     0,  0,  1,     // 2,500 pixels
        0,  0,  1,     0,  0,  1,     // 2,500
        -1, -1, 1,     -1, -1, 1,     // 10,000
        0,  0,  -inf,  0,  0,  1,     // not finite: the viewport's 20,000
        0,  0,  nan,   0,  0,  1,     // 20,000
        -9, -9, 9,     -9, -9, 9,     // 810,000 but clipped: 20,000
        0,  0,  0.01f, 0,  0,  0.01f, // 0.25
    };
    const double setup = TRIANGLE_SETUP_PIXELS;
    struct Case {
        const char* name;
        int first;
        int end;
        double pixels;
        Slice slice;
    };
    const std::vector<Case> cases{
        {"two small ones fit", 0, 7, 5000 + 2 * setup, {2, 5000 + 2 * setup}},
        {"just short of the third", 0, 7, 15000 + 3 * setup - 1, {2, 5000 + 2 * setup}},
        {"at least one, however large", 2, 7, 1, {1, 10000 + setup}},
        {"not finite costs the viewport", 3, 5, 1e9, {2, 40000 + 2 * setup}},
        {"clipped to the viewport", 5, 6, 1e9, {1, 20000 + setup}},
        {"ends at end", 0, 3, 1e9, {3, 15000 + 3 * setup}},
        {"nothing left", 7, 7, 1e9, {0, 0}},
        {"tiny ones cost their setup", 6, 7, 1e9, {1, 0.25 + setup}},
    };
    for (const Case& c : cases) {
        const Slice slice = sliceFrom(layer, c.first, c.end, c.pixels, 200, 100);
        EXPECT_EQ(slice.triangles, c.slice.triangles) << c.name;
        EXPECT_NEAR(slice.pixels, c.slice.pixels, 0.01) << c.name;
    }

    VertexArray many;
    for (int i = 0; i < MAX_SLICE_TRIANGLES + 10; ++i) {
        many.insert(many.end(), {0, 0, 0, 0, 0, 0});
    }
    EXPECT_EQ(sliceFrom(many, 0, MAX_SLICE_TRIANGLES + 10, 1e12, 200, 100).triangles, MAX_SLICE_TRIANGLES);
}

TEST(Scene, FramesGoThroughAPictureAboveOneThresholdAndLeaveItOnlyBelowTheLowerOne)
{
    static_assert(PLAIN_BELOW_VIEWPORTS < CACHE_FROM_VIEWPORTS);
    const double viewport = 1000.0 * 900.0;
    const double from = CACHE_FROM_VIEWPORTS;
    const double below = PLAIN_BELOW_VIEWPORTS;
    const double between = (from + below) / 2;
    struct Case {
        Drawing current;
        double viewports;
        Drawing next;
    };
    const std::vector<Case> cases{
        {Drawing::Plain, 0.0, Drawing::Plain},
        {Drawing::Plain, 0.2, Drawing::Plain}, // a glyph of tens of triangles
        {Drawing::Plain, between, Drawing::Plain},
        {Drawing::Plain, from, Drawing::Plain},
        {Drawing::Plain, from * 1.01, Drawing::Cached},
        {Drawing::Cached, from, Drawing::Cached},
        {Drawing::Cached, between, Drawing::Cached},
        {Drawing::Cached, below, Drawing::Cached},
        {Drawing::Cached, below * 0.99, Drawing::Plain},
        {Drawing::Cached, 0.0, Drawing::Plain},
        {Drawing::Plain, 1e9, Drawing::Cached},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(chooseDrawing(c.current, c.viewports * viewport, 1000, 900), c.next)
            << (c.current == Drawing::Plain ? "plain" : "cached") << " at " << c.viewports << " viewports";
    }
    // A window of no size counts as one pixel, without dividing by zero.
    EXPECT_EQ(chooseDrawing(Drawing::Plain, from + 1, 0, 0), Drawing::Cached);
    EXPECT_EQ(chooseDrawing(Drawing::Plain, from - 1, 0, 0), Drawing::Plain);
}

TEST(Scene, ARedrawShowsProgressOnlyAfterItsFirstQuarterSecondAtMostOnceASecondAndNotWhenAboutToEnd)
{
    const SceneClock::time_point start{};
    const std::chrono::nanoseconds long_ = 10s;
    struct Case {
        std::chrono::milliseconds now;
        std::optional<std::chrono::milliseconds> shown;
        std::chrono::nanoseconds left;
        bool due;
        std::chrono::milliseconds took{0}; // by the progress frame shown last
    };
    const std::vector<Case> cases{
        {0ms, std::nullopt, long_, false},
        {PROGRESS_AFTER - 1ms, std::nullopt, long_, false},
        {PROGRESS_AFTER, std::nullopt, long_, true},
        {10s, std::nullopt, long_, true},
        {PROGRESS_AFTER + 10ms, PROGRESS_AFTER, long_, false},
        {PROGRESS_AFTER + PROGRESS_EVERY - 1ms, PROGRESS_AFTER, long_, false},
        {PROGRESS_AFTER + PROGRESS_EVERY, PROGRESS_AFTER, long_, true},
        // A frame shown for a command before the quarter second does not
        // make the redraw's progress due.
        {100ms, 50ms, long_, false},
        {PROGRESS_AFTER, std::nullopt, PROGRESS_UNLESS_LEFT - 1ms, false},
        {PROGRESS_AFTER, std::nullopt, PROGRESS_UNLESS_LEFT, true},
        {10s, 5s, 0ms, false},
        // Progress frames that cost more than slices leave slices four
        // times their time, so a huge window's redraw still moves on.
        {PROGRESS_AFTER + PROGRESS_EVERY, PROGRESS_AFTER, long_, true, 100ms},
        {PROGRESS_AFTER + 4s - 1ms, PROGRESS_AFTER, long_, false, 1s},
        {PROGRESS_AFTER + 4s, PROGRESS_AFTER, long_, true, 1s},
    };
    for (const Case& c : cases) {
        const auto shown = c.shown ? std::optional(start + *c.shown) : std::nullopt;
        EXPECT_EQ(progressDue(start, shown, c.took, c.left, start + c.now), c.due)
            << c.now.count() << " ms, last shown " << (c.shown ? c.shown->count() : -1) << " taking " << c.took.count()
            << " ms, " << c.left.count() << " ns left";
    }
    EXPECT_EQ(timeToDraw(3e6, 1e6), 3 * SLICE_TIME);
    EXPECT_EQ(timeToDraw(-5, 1e6), 0ns);
    EXPECT_EQ(timeToDraw(1e6, 0), std::chrono::nanoseconds(SLICE_TIME) * 1000000);
}

TEST(Scene, CoveredPixelsAddUpWhatSlicesCost)
{
    const VertexArray layer{0, 0, 1, 0, 0, 1, -1, -1, 1, -1, -1, 1, -9, -9, 9, -9, -9, 9};
    const double setup = TRIANGLE_SETUP_PIXELS;
    EXPECT_DOUBLE_EQ(coveredPixels(layer, 0, 3, 200, 100), 2500 + 10000 + 20000 + 3 * setup);
    EXPECT_DOUBLE_EQ(coveredPixels(layer, 1, 2, 200, 100), 10000 + setup);
    // An end past the layer stops at its last whole triangle.
    EXPECT_DOUBLE_EQ(coveredPixels(layer, 0, 99, 200, 100), coveredPixels(layer, 0, 3, 200, 100));
    EXPECT_DOUBLE_EQ(coveredPixels({1, 2, 3}, 0, 1, 200, 100), 0.0);
    EXPECT_DOUBLE_EQ(sliceFrom(layer, 0, 3, 1e9, 200, 100).pixels, coveredPixels(layer, 0, 3, 200, 100));
}

TEST(Scene, ATrianglesBoxHoldsEveryPixelTheyCanTouchWithOneToSpareWithinTheViewport)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        VertexArray layer;
        int first;
        int end;
        PixelBox box;
    };
    const PixelBox whole{0, 0, 200, 100};
    const std::vector<Case> cases{
        {"a quarter, up to the edges", {0, 0, 1, 0, 0, 1}, 0, 1, {99, 49, 200, 100}},
        {"inside one pixel", {0.001f, 0.001f, 0.002f, 0.001f, 0.001f, 0.002f}, 0, 1, {99, 49, 102, 52}},
        {"up to a pixel's edge", {-1, -1, -0.5f, -1, -1, -0.5f}, 0, 1, {0, 0, 52, 27}},
        {"beyond every edge", {-9, -9, 9, -9, -9, 9}, 0, 1, whole},
        {"wholly left of the viewport", {-5, -5, -4, -5, -5, -4}, 0, 1, {}},
        {"a coordinate not a number", {0, 0, nan, 0, 0, 0.1f}, 0, 1, whole},
        {"an infinite coordinate", {0, 0, 0.1f, 0, 0, std::numeric_limits<float>::infinity()}, 0, 1, whole},
        {"two triangles",
         {-0.5f, -0.5f, -0.4f, -0.5f, -0.5f, -0.4f, 0.5f, 0.5f, 0.6f, 0.5f, 0.5f, 0.6f},
         0,
         2,
         {49, 24, 162, 82}},
        {"only the second",
         {-0.5f, -0.5f, -0.4f, -0.5f, -0.5f, -0.4f, 0.5f, 0.5f, 0.6f, 0.5f, 0.5f, 0.6f},
         1,
         2,
         {149, 74, 162, 82}},
        {"none", {0, 0, 1, 0, 0, 1}, 1, 1, {}},
        {"an end past the layer", {0, 0, 1, 0, 0, 1, 0.5f}, 0, 9, {99, 49, 200, 100}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(trianglesBox(c.layer, c.first, c.end, 200, 100), c.box) << c.name;
    }

    const PixelBox a{1, 2, 3, 4};
    const PixelBox b{10, 0, 20, 3};
    EXPECT_EQ(joinBoxes(a, b), (PixelBox{1, 0, 20, 4}));
    EXPECT_EQ(joinBoxes(b, a), (PixelBox{1, 0, 20, 4}));
    EXPECT_EQ(joinBoxes(PixelBox{}, a), a);
    EXPECT_EQ(joinBoxes(a, PixelBox{}), a);
    // A box without width holds nothing, wherever it lies.
    EXPECT_EQ(joinBoxes(PixelBox{50, 50, 50, 60}, a), a);
}

// A grid line is two triangles of one box; lines that cross keep a box
// each, and a box inside another adds nothing.
TEST(Scene, DistinctBoxesKeepOneBoxPerLineAndNoneInsideAnother)
{
    const VertexArray layer{// a vertical line from x -0.5 to -0.375, as two triangles
                            -0.5f, -1, -0.375f, -1, -0.5f, 1, -0.375f, -1, -0.375f, 1, -0.5f, 1,
                            // a horizontal line crossing it
                            -1, 0, 1, 0, -1, 0.125f, 1, 0, 1, 0.125f, -1, 0.125f,
                            // a small triangle inside the vertical line's box, then one off the viewport
                            -0.45f, 0.5f, -0.44f, 0.5f, -0.45f, 0.6f, -5, -5, -4, -5, -5, -4};
    const std::vector<PixelBox> expected{{49, 0, 64, 100}, {0, 49, 200, 58}};
    EXPECT_EQ(distinctBoxes(layer, 0, 6, 200, 100), expected);
    // The small one first: the line's box then replaces it.
    const VertexArray smallFirst(layer.begin() + 24, layer.begin() + 30);
    VertexArray both = smallFirst;
    both.insert(both.end(), layer.begin(), layer.begin() + 12);
    EXPECT_EQ(distinctBoxes(both, 0, 3, 200, 100), std::vector<PixelBox>{expected[0]});
    EXPECT_EQ(distinctBoxes(layer, 5, 6, 200, 100), std::vector<PixelBox>{});
}

TEST(Scene, PixelsWithinBoxesCountEachTrianglesSetupPerBoxAndItsBoxsPartInEach)
{
    // Triangles whose boxes are {99, 49, 200, 100} and the whole viewport.
    const VertexArray layer{0, 0, 1, 0, 0, 1, -9, -9, 9, -9, -9, 9};
    const double setup = TRIANGLE_SETUP_PIXELS;
    const std::vector<PixelBox> boxes{{0, 0, 100, 50}, {150, 0, 160, 100}};
    // The first meets the first box in its corner pixel and the second in
    // 10 x 51 pixels; the second fills both.
    const double all = 4 * setup + 1 + 10 * 51 + 100 * 50 + 10 * 100;
    EXPECT_DOUBLE_EQ(pixelsWithin(layer, 2, boxes, 200, 100, 1e9), all);
    EXPECT_DOUBLE_EQ(pixelsWithin(layer, 1, boxes, 200, 100, 1e9), 2 * setup + 1 + 10 * 51);
    // A thin triangle across a box costs its area there, not its box's part.
    const VertexArray thin{-1, -1, 1, 1, 1, 0.98f};
    const double thinArea = coveredPixels(thin, 0, 1, 200, 100) - setup;
    EXPECT_LT(thinArea, 101.0);
    EXPECT_DOUBLE_EQ(pixelsWithin(thin, 1, {{0, 0, 200, 100}}, 200, 100, 1e9), setup + thinArea);
    EXPECT_DOUBLE_EQ(pixelsWithin(layer, 2, {}, 200, 100, 1e9), 0.0);
    // Counting stops once past the limit: what it returns is past it too.
    EXPECT_GT(pixelsWithin(layer, 2, boxes, 200, 100, 4 * setup), 4 * setup);
}

} // namespace

// The scene's pure decisions: what counts as an extended array, which
// triangles the next slice holds and how large it may be, when frames go
// through a picture, when a redraw shows its progress, what a frame shows
// in each phase and what a command changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "app/layer-follows.h"
#include "app/scene-decisions.h"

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
        const Slice slice = sliceFrom(layer, c.first, c.end, c.pixels, Viewport{200, 100});
        EXPECT_EQ(slice.triangles, c.slice.triangles) << c.name;
        EXPECT_NEAR(slice.pixels, c.slice.pixels, 0.01) << c.name;
    }

    VertexArray many;
    for (int i = 0; i < MAX_SLICE_TRIANGLES + 10; ++i) {
        many.insert(many.end(), {0, 0, 0, 0, 0, 0});
    }
    EXPECT_EQ(sliceFrom(many, 0, MAX_SLICE_TRIANGLES + 10, 1e12, Viewport{200, 100}).triangles, MAX_SLICE_TRIANGLES);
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
        EXPECT_EQ(chooseDrawing(c.current, c.viewports * viewport, Viewport{1000, 900}), c.next)
            << (c.current == Drawing::Plain ? "plain" : "cached") << " at " << c.viewports << " viewports";
    }
    // A window of no size counts as one pixel, without dividing by zero.
    EXPECT_EQ(chooseDrawing(Drawing::Plain, from + 1, Viewport{0, 0}), Drawing::Cached);
    EXPECT_EQ(chooseDrawing(Drawing::Plain, from - 1, Viewport{0, 0}), Drawing::Plain);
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
    EXPECT_DOUBLE_EQ(coveredPixels(layer, 0, 3, Viewport{200, 100}), 2500 + 10000 + 20000 + 3 * setup);
    EXPECT_DOUBLE_EQ(coveredPixels(layer, 1, 2, Viewport{200, 100}), 10000 + setup);
    // An end past the layer stops at its last whole triangle.
    EXPECT_DOUBLE_EQ(coveredPixels(layer, 0, 99, Viewport{200, 100}), coveredPixels(layer, 0, 3, Viewport{200, 100}));
    EXPECT_DOUBLE_EQ(coveredPixels({1, 2, 3}, 0, 1, Viewport{200, 100}), 0.0);
    EXPECT_DOUBLE_EQ(sliceFrom(layer, 0, 3, 1e9, Viewport{200, 100}).pixels,
                     coveredPixels(layer, 0, 3, Viewport{200, 100}));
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
        EXPECT_EQ(trianglesBox(c.layer, c.first, c.end, Viewport{200, 100}), c.box) << c.name;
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
    EXPECT_EQ(distinctBoxes(layer, 0, 6, Viewport{200, 100}), expected);
    // The small one first: the line's box then replaces it.
    const VertexArray smallFirst(layer.begin() + 24, layer.begin() + 30);
    VertexArray both = smallFirst;
    both.insert(both.end(), layer.begin(), layer.begin() + 12);
    EXPECT_EQ(distinctBoxes(both, 0, 3, Viewport{200, 100}), std::vector<PixelBox>{expected[0]});
    EXPECT_EQ(distinctBoxes(layer, 5, 6, Viewport{200, 100}), std::vector<PixelBox>{});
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
    EXPECT_DOUBLE_EQ(pixelsWithin(layer, 2, boxes, Viewport{200, 100}, 1e9), all);
    EXPECT_DOUBLE_EQ(pixelsWithin(layer, 1, boxes, Viewport{200, 100}, 1e9), 2 * setup + 1 + 10 * 51);
    // A thin triangle across a box costs its area there, not its box's part.
    const VertexArray thin{-1, -1, 1, 1, 1, 0.98f};
    const double thinArea = coveredPixels(thin, 0, 1, Viewport{200, 100}) - setup;
    EXPECT_LT(thinArea, 101.0);
    EXPECT_DOUBLE_EQ(pixelsWithin(thin, 1, {{0, 0, 200, 100}}, Viewport{200, 100}, 1e9), setup + thinArea);
    EXPECT_DOUBLE_EQ(pixelsWithin(layer, 2, {}, Viewport{200, 100}, 1e9), 0.0);
    // Counting stops once past the limit: what it returns is past it too.
    EXPECT_GT(pixelsWithin(layer, 2, boxes, Viewport{200, 100}, 4 * setup), 4 * setup);
}

// A redraw begun at 0 with its first slices drawn, holding held triangles,
// with left slices' worth of pixels still to draw.
Redraw redrawAt(int held, double left, int end = 1000000)
{
    Redraw redraw;
    redraw.stage = RedrawingWhole{held, end};
    redraw.pixelsLeft = left * FIRST_SLICE_PIXELS;
    return redraw;
}

const SceneClock::time_point ZERO{};

TEST(ScenePhases, ARedrawThatWillEndWithinAQuarterSecondShowsNoProgress)
{
    const double slice = FIRST_SLICE_PIXELS;
    const double sliceMs = static_cast<double>(SLICE_TIME.count());
    struct Case {
        const char* name;
        double slicesLeft;
        std::chrono::milliseconds now;
        bool progress;
    };
    const std::vector<Case> cases{
        {"ends within 250 ms", PROGRESS_UNLESS_LEFT.count() / sliceMs - 1, 2s, false},
        {"ends just after 250 ms", PROGRESS_UNLESS_LEFT.count() / sliceMs + 1, 2s, true},
        {"long, but begun only now", 1000, 100ms, false},
        {"nothing left", 0, 10s, false},
    };
    for (const Case& c : cases) {
        const Phase phase = RedrawBehind{redrawAt(10, c.slicesLeft), WholeFront{}};
        EXPECT_EQ(frameSource(phase, slice, ZERO + c.now) == FrameSource::NewProgress, c.progress) << c.name;
        EXPECT_EQ(frameDue(phase, false, slice, ZERO + c.now, false), c.progress) << c.name;
    }
}

TEST(ScenePhases, InputDuringARedrawShortensTheNextSlice)
{
    const SceneClock::time_point began = ZERO + 10s;
    const double pixels = 4 * FIRST_SLICE_PIXELS;
    // The last slice took the quiet aim, with or without input since.
    const auto next = [&](SceneClock::time_point lastInput, SceneClock::time_point now) {
        return nextSlicePixels(pixels, pixels, QUIET_SLICE_TIME, sliceTime(lastInput, began, now));
    };
    const double quiet = next(began - 1ms, began + 2s);
    EXPECT_DOUBLE_EQ(quiet, pixels) << "no input: slices stay as long";
    EXPECT_LT(next(began + 1s, began + 1s + 50ms), quiet) << "a key during the redraw";
    EXPECT_LT(next(began + 1s, began + 1s + QUIET_INPUT - 1ms), quiet) << "a key not long ago";
    EXPECT_DOUBLE_EQ(next(began + 1s, began + 1s + QUIET_INPUT), quiet) << "a key long ago";
}

// What the window shows is ordered: the last whole picture, then progress
// of the newest redraw, then its whole picture. Replaced redraws follow one
// another here, each drawing the same triangles in the same order.
TEST(ScenePhases, ANewerRedrawsProgressNeverShowsAnOlderOnesPicture)
{
    const double slice = FIRST_SLICE_PIXELS;
    Phase phase = RedrawBehind{redrawAt(500, 1000), WholeFront{}};
    phase = frameBegun(phase, frameSource(phase, slice, ZERO + 1s), ZERO + 1s);
    ASSERT_TRUE(std::holds_alternative<ShowingProgress>(phase));
    phase = frameShown(phase, ZERO + 1s + 30ms);
    EXPECT_EQ(std::get<ShowingProgress>(phase).took, 30ms);
    EXPECT_EQ(std::get<ShowingProgress>(phase).held, 500);

    // A newer redraw replaces it: the window keeps the progress it shows
    // until the newer one holds as much, and never shows the front again.
    Redraw newer = redrawAt(0, 1000);
    newer.since = ZERO + 2s;
    newer.stage = RedrawNotBegun{};
    // Its progress is on show from the shown copy, resolved from the back.
    std::get<ShowingProgress>(phase).shown = ShownFrom{PictureRole::Back, PixelBox{}};
    phase = redrawBegun(phase, newer);
    EXPECT_EQ(std::get<RedrawBehind>(phase).meanwhile, ShownMeanwhile{EarlierProgress{500}});
    struct Step {
        int held;
        std::chrono::milliseconds now;
        FrameSource shows;
    };
    const std::vector<Step> steps{
        {0, 2s + 10ms, FrameSource::ShownCopy},
        {100, 3s, FrameSource::ShownCopy},
        {499, 9s, FrameSource::ShownCopy},
        {500, 2s + PROGRESS_AFTER - 1ms, FrameSource::ShownCopy},
        {500, 2s + PROGRESS_AFTER, FrameSource::NewProgress},
    };
    for (const Step& step : steps) {
        std::get<RedrawBehind>(phase).redraw.stage = RedrawingWhole{step.held, 1000000};
        EXPECT_EQ(frameSource(phase, slice, ZERO + step.now), step.shows) << step.held << " held";
        // A frame for the markers alone comes at once all the same.
        EXPECT_TRUE(frameDue(phase, true, slice, ZERO + step.now, false));
    }
    // Without the shown copy the window keeps what it shows until the newer
    // redraw's own progress, and the front never comes back either.
    const Phase showing = ShowingProgress{redrawAt(500, 1000), ZERO + 1s, 500, 0ns, std::nullopt};
    const Phase uncopied = redrawBegun(showing, newer);
    EXPECT_EQ(std::get<RedrawBehind>(uncopied).meanwhile, ShownMeanwhile{NothingShown{}});
    EXPECT_FALSE(frameDue(uncopied, true, slice, ZERO + 2s + 10ms, false));
}

TEST(ScenePhases, AfterARedrawBegunTheNextShownPictureIsNoOlderThanTheLast)
{
    const double slice = FIRST_SLICE_PIXELS;
    struct Case {
        const char* name;
        Phase before;
        std::vector<FrameSource> allowed;
    };
    const std::vector<Case> cases{
        {"a whole picture shown", PictureWhole{}, {FrameSource::Front, FrameSource::NewProgress}},
        {"a redraw behind it",
         RedrawBehind{redrawAt(5, 1000), WholeFront{}},
         {FrameSource::Front, FrameSource::NewProgress}},
        {"progress shown",
         ShowingProgress{redrawAt(5, 1000), ZERO + 1s, 5, 0ns, std::nullopt},
         {FrameSource::ShownCopy, FrameSource::NewProgress}},
        {"the grid drawn plainly",
         RedrawBehind{redrawAt(5, 1000), PlainFront{3}},
         {FrameSource::PlainFront, FrameSource::NewProgress}},
    };
    for (const Case& c : cases) {
        Redraw next = redrawAt(0, 1000);
        next.stage = RedrawNotBegun{};
        next.since = ZERO + 2s;
        Phase before = c.before;
        if (ShownCopy* shown = shownCopyOf(before)) {
            *shown = ShownFrom{PictureRole::Back, PixelBox{}};
        }
        Phase phase = redrawBegun(before, next);
        for (const int held : {0, 5, 50}) {
            std::get<RedrawBehind>(phase).redraw.stage = RedrawingWhole{held, 1000000};
            for (const std::chrono::milliseconds now : {2s + 1ms, 3000ms, 5000ms}) {
                const FrameSource shows = frameSource(phase, slice, ZERO + now);
                EXPECT_NE(std::find(c.allowed.begin(), c.allowed.end(), shows), c.allowed.end())
                    << c.name << ", " << held << " held at " << now.count() << " ms";
            }
        }
    }
}

TEST(ScenePhases, ProgressHeldBackWhileAnAnswerIsAwaitedButNotAFrameForACommand)
{
    const Phase phase = RedrawBehind{redrawAt(5, 1000), WholeFront{}};
    const double slice = FIRST_SLICE_PIXELS;
    EXPECT_TRUE(frameDue(phase, false, slice, ZERO + 5s, false));
    EXPECT_FALSE(frameDue(phase, false, slice, ZERO + 5s, true));
    EXPECT_TRUE(frameDue(phase, true, slice, ZERO + 5s, true));
    // At a new size nothing is shown until the redraw has progress to show.
    const Phase resized = RedrawBehind{redrawAt(5, 1000), NothingShown{}};
    EXPECT_FALSE(frameDue(resized, true, slice, ZERO + 100ms, false));
    EXPECT_TRUE(frameDue(resized, false, slice, ZERO + 5s, false));
    // Plain frames and whole pictures show what was asked for, no more.
    for (const Phase& p : {Phase{DrawnPlainly{}}, Phase{PictureWhole{}}, Phase{NoPicture{{10, 10}}}}) {
        EXPECT_FALSE(frameDue(p, false, slice, ZERO + 5s, false));
        EXPECT_TRUE(frameDue(p, true, slice, ZERO + 5s, true));
    }
}

TEST(ScenePhases, NoPictureIsTriedAgainOnlyAtAnotherSize)
{
    const Phase failed = NoPicture{{1000, 900}};
    EXPECT_FALSE(pictureAllowed(failed, false, Viewport{1000, 900}));
    EXPECT_TRUE(pictureAllowed(failed, false, Viewport{700, 560}));
    EXPECT_EQ(drawingOf(failed), Drawing::Plain);
    EXPECT_FALSE(pictureAllowed(PictureWhole{}, true, Viewport{1000, 900}));
    EXPECT_FALSE(pictureAllowed(PictureWhole{}, false, Viewport{0, 900}));
}

TEST(SceneCommands, ACommandChangesThePictureUnlessItOnlyAddsTrianglesOrShowsTheGrid)
{
    const VertexArray one{0, 0, 1, 0, 0, 1};
    const VertexArray two{0, 0, 1, 0, 0, 1, -1, -1, 0, -1, -1, 0};
    const VertexArray grid{0, 0, 0.1f, 0, 0, 0.1f};
    const double slice = FIRST_SLICE_PIXELS;
    struct Case {
        const char* name;
        std::optional<VertexArray> gridBefore;
        VertexArray trianglesBefore;
        DrawCommand command;
        double slicePixels;
        PictureChange picture;
        bool pictureChanged;
        int unchangedFloats;
    };
    using enum PictureChange;
    const std::vector<Case> cases{
        {"a triangle added", grid, one, ReplaceTrianglesClearMarkers{two}, slice, Extended, false, 6},
        {"added, costing more than a slice", grid, one, ReplaceTrianglesClearMarkers{two}, 1.0, TrianglesReplaced, true,
         6},
        {"a triangle taken back", grid, two, ReplaceTrianglesClearMarkers{one}, slice, TakenBack, true, 6},
        {"the same triangles", grid, two, ReplaceTrianglesClearMarkers{two}, slice, Extended, false, 12},
        {"a new array", grid, one, ReplaceTrianglesClearMarkers{VertexArray{1, 1, 0, 0, 0, 1}}, slice,
         TrianglesReplaced, true, 0},
        {"the grid hidden", grid, one, ReplaceGrid{{}}, slice, GridHidden, true, 0},
        {"the grid shown again", VertexArray{}, one, ReplaceGrid{grid}, slice, GridShown, false, 0},
        {"the grid first given", std::nullopt, one, ReplaceGrid{grid}, slice, Replaced, true, 0},
        {"the grid laid out anew with the triangles", grid, one,
         ReplaceAllLayers{{}, VertexArray{0, 0, 0.2f, 0, 0, 0.2f}, two}, slice, Replaced, true, 6},
        {"the grid hidden with the triangles", grid, one, ReplaceAllLayers{{}, {}, one}, slice, Replaced, true, 6},
        {"markers only", grid, one, ReplaceMarkers{{1, 2, 3, 4, 5}}, slice, MarkersOnly, false, 0},
    };
    for (const Case& c : cases) {
        const double before = coveredPixels(c.trianglesBefore, 0, 9, Viewport{200, 100});
        const HeldLayers held{{}, c.gridBefore, c.trianglesBefore, {}, before};
        const CommandChange change = commandChange(held, c.command, Viewport{200, 100}, c.slicePixels);
        EXPECT_EQ(change.picture, c.picture) << c.name;
        EXPECT_EQ(redrawsPicture(change.picture), c.pictureChanged) << c.name;
        EXPECT_EQ(change.unchangedTriangleFloats, c.unchangedFloats) << c.name;
        const Brought brought = broughtBy(c.command);
        const VertexArray& after = brought.triangles != nullptr ? *brought.triangles->vertices : c.trianglesBefore;
        EXPECT_DOUBLE_EQ(change.pixels, coveredPixels(after, 0, 9, Viewport{200, 100})) << c.name;
    }
    const HeldLayers held{{}, grid, one, {}, 0};
    EXPECT_TRUE(commandChange(held, ReplaceMarkers{{1}}, Viewport{200, 100}, slice).markersChanged);
    EXPECT_FALSE(commandChange(held, ClearMarkers{}, Viewport{200, 100}, slice).markersChanged);
}

TEST(SceneCommands, WhatIsTakenAwayIsRepaintedTheCheapestWay)
{
    const double viewport = 1000.0 * 900.0;
    const double slice = FIRST_SLICE_PIXELS;
    const double whole = 20 * viewport;
    struct Case {
        double boxPixels;
        Repaint way;
    };
    const std::vector<Case> cases{
        {0, Repaint::AtOnce},
        {slice, Repaint::AtOnce},
        {slice + 1, Repaint::BoxesInSlices},
        {whole - PICTURE_COPY_VIEWPORTS * viewport - 1, Repaint::BoxesInSlices},
        {whole - PICTURE_COPY_VIEWPORTS * viewport, Repaint::Whole},
        {whole * 2, Repaint::Whole},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(repaintWay(c.boxPixels, slice, whole, viewport), c.way) << c.boxPixels;
    }
}

} // namespace

namespace {

// What applying a command does with the pictures, from the phase, what the
// command changes and how frames draw after it.
TEST(SceneCommands, WhatIsDoneWithThePicturesFollowsFromTheChangeAndHowFramesDraw)
{
    using enum PictureChange;
    struct Case {
        const char* name;
        PictureChange change;
        Drawing next;
        std::optional<Repaint> way; // as found for the boxes, if they were
        bool markersChanged;
        PictureWork work;
        bool frameWanted; // when none was wanted before
    };
    const std::vector<Case> cases{
        {"a completed triangle is drawn on the pictures at once", Extended, Drawing::Cached, std::nullopt, true,
         PictureWork::DrawnOn, true},
        {"the grid shown again, drawn on them at once", GridShown, Drawing::Cached, std::nullopt, false,
         PictureWork::DrawnOn, true},
        {"a new cursor on a picture", MarkersOnly, Drawing::Cached, std::nullopt, true, PictureWork::DrawnOn, true},
        {"a triangle taken back, its box within a slice", TakenBack, Drawing::Cached, Repaint::AtOnce, true,
         PictureWork::RepaintedAtOnce, true},
        {"the grid hidden, its boxes cheaper than the whole", GridHidden, Drawing::Cached, Repaint::BoxesInSlices,
         false, PictureWork::RedrawnInBoxes, false},
        {"the grid hidden, the boxes dearer", GridHidden, Drawing::Cached, Repaint::Whole, false, PictureWork::Redrawn,
         false},
        {"a load, no boxes: the window waits for the whole", TrianglesReplaced, Drawing::Cached, std::nullopt, false,
         PictureWork::Redrawn, false},
        {"a load with new markers: a frame for them", TrianglesReplaced, Drawing::Cached, std::nullopt, true,
         PictureWork::Redrawn, true},
        {"plain frames draw whatever came", Replaced, Drawing::Plain, std::nullopt, false, PictureWork::DrawnPlainly,
         true},
    };
    for (const Case& c : cases) {
        const PictureWork work = pictureWork(c.change, c.next, c.way);
        EXPECT_EQ(work, c.work) << c.name;
        EXPECT_EQ(frameWantedAfter(work, false, c.markersChanged), c.frameWanted) << c.name;
        EXPECT_TRUE(frameWantedAfter(work, true, c.markersChanged)) << c.name << ": a frame wanted stays wanted";
    }
}

// Boxes are looked for only on a whole picture that stays one; the front
// is drawn from the layers before they change when plain frames are left
// or a plainly drawn front is about to change, except while the grid alone
// is drawn plainly.
TEST(SceneCommands, TheFrontIsMadeFromTheLayersBeforeTheyChangeOnlyWhenPlainFramesAreLeft)
{
    using enum PictureChange;
    const Phase plainFrontFrom7 = RedrawBehind{Redraw{}, PlainFront{7}};
    struct Case {
        const char* name;
        Phase phase;
        PictureChange change;
        Drawing next;
        int before;
        bool boxes;
        std::optional<int> front;
        bool gridAlone;
    };
    const std::vector<Case> cases{
        {"a whole picture, the grid hidden", PictureWhole{}, GridHidden, Drawing::Cached, 5, true, std::nullopt, false},
        {"a whole picture, a triangle added", PictureWhole{}, Extended, Drawing::Cached, 5, false, std::nullopt, false},
        {"a whole picture, left for plain frames", PictureWhole{}, TakenBack, Drawing::Plain, 5, false, std::nullopt,
         false},
        {"during a redraw", RedrawBehind{Redraw{}, WholeFront{}}, GridHidden, Drawing::Cached, 5, false, std::nullopt,
         false},
        {"plain frames left", DrawnPlainly{}, Replaced, Drawing::Cached, 5, false, 0, false},
        {"plain frames kept", DrawnPlainly{}, Replaced, Drawing::Plain, 5, false, std::nullopt, false},
        {"a large load on an empty canvas", DrawnPlainly{}, TrianglesReplaced, Drawing::Cached, 0, false, std::nullopt,
         true},
        {"a large load on a canvas with triangles", DrawnPlainly{}, TrianglesReplaced, Drawing::Cached, 3, false, 0,
         false},
        {"a plainly drawn front about to change", plainFrontFrom7, TakenBack, Drawing::Cached, 9, false, 7, false},
        {"a plainly drawn front only extended", plainFrontFrom7, Extended, Drawing::Cached, 9, false, std::nullopt,
         false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(boxesWorthFinding(c.phase, c.change, c.next), c.boxes) << c.name;
        EXPECT_EQ(frontFromLayers(c.phase, c.change, c.next, c.before), c.front) << c.name;
        EXPECT_EQ(gridStaysPlain(c.phase, c.change, c.before), c.gridAlone) << c.name;
    }
    EXPECT_EQ(drawingAfter(DrawnPlainly{}, false, Viewport{100, 100}, 5 * 100 * 100), Drawing::Cached);
    EXPECT_EQ(drawingAfter(DrawnPlainly{}, true, Viewport{100, 100}, 5 * 100 * 100), Drawing::Plain)
        << "plain frames only";
    EXPECT_EQ(drawingAfter(NoPicture{{100, 100}}, false, Viewport{100, 100}, 5 * 100 * 100), Drawing::Plain)
        << "none here";
    EXPECT_EQ(drawingAfter(PictureWhole{}, false, Viewport{100, 100}, 3 * 100 * 100), Drawing::Cached)
        << "between the lines";
}

} // namespace

// The render loop's own decisions, as tables: no window and no GL.
#include "app/render-loop-step.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

const SceneClock::time_point T0{std::chrono::seconds(100)};

const Dispatched NONE{0, 0, 0};
const Dispatched A_PRESS{1, 1, 0};
const Dispatched A_RELEASE{1, 0, 1};
const Dispatched A_MOVE{1, 0, 0};

// The model after input read at at, counted from NONE.
LoopModel afterInput(LoopModel model, const Dispatched& came, bool sliceLeft, SceneClock::time_point at)
{
    return step(std::move(model), InputRead{NONE, came, sliceLeft, at}).model;
}

// Input read while a redraw has slices left waits for the editor's answer
// before the next slice: 20 ms for a press, 5 ms for other input. A press
// lengthens a shorter wait, other input never lengthens one, and with no
// slice left nothing is awaited.
TEST(RenderLoopStep, InputDuringARedrawWaitsForTheEditorsAnswerAtMostItsTime)
{
    struct Case {
        const char* name;
        std::optional<SceneClock::time_point> awaitedBefore;
        Dispatched came;
        bool sliceLeft;
        std::optional<SceneClock::time_point> awaitedAfter;
        bool inputCame;
    };
    const std::vector<Case> cases{
        {"a key press", std::nullopt, A_PRESS, true, T0 + 20ms, true},
        {"a pointer move", std::nullopt, A_MOVE, true, T0 + 5ms, true},
        {"a release: a wait, but slices stay long", std::nullopt, A_RELEASE, true, T0 + 5ms, false},
        {"nothing", std::nullopt, NONE, true, std::nullopt, false},
        {"no redraw", std::nullopt, A_PRESS, false, std::nullopt, true},
        {"a press lengthens a shorter wait", T0 + 2ms, A_PRESS, true, T0 + 20ms, true},
        {"a press never shortens a longer one", T0 + 30ms, A_PRESS, true, T0 + 30ms, true},
        {"a move never lengthens a wait", T0 + 2ms, A_MOVE, true, T0 + 2ms, true},
        {"a move after an ended wait starts none", T0 - 1ms, A_MOVE, true, T0 - 1ms, true},
    };
    for (const Case& c : cases) {
        LoopModel model;
        model.answerBy = c.awaitedBefore;
        const LoopStep next = step(model, InputRead{NONE, c.came, c.sliceLeft, T0});
        EXPECT_EQ(next.model.answerBy, c.awaitedAfter) << c.name;
        const std::vector<LoopOp> ops = c.inputCame ? std::vector<LoopOp>{InputCame{T0}} : std::vector<LoopOp>{};
        EXPECT_EQ(next.ops, ops) << c.name;
    }
}

TEST(RenderLoopStep, AKeyDuringARedrawWaitsAtMostTwentyMillisecondsThenTheSlicesGoOn)
{
    const LoopModel waiting = afterInput(LoopModel{}, A_PRESS, true, T0);
    struct Case {
        const char* name;
        SceneClock::duration at;
        bool frameDue;
        bool sliceLeft;
        LoopWork work;
    };
    const std::vector<Case> cases{
        {"at once", 0ms, false, true, WaitForAnswer{20ms}},
        {"later", 15ms, false, true, WaitForAnswer{5ms}},
        {"a frame due comes first", 15ms, true, true, DrawFrame{}},
        {"at 20 ms the slices go on", 20ms, false, true, DrawSlice{}},
        {"past it with no slice left", 25ms, false, false, NoWork{}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(nextWork(waiting, c.frameDue, c.sliceLeft, T0 + c.at), c.work) << c.name;
    }
    EXPECT_TRUE(answerAwaited(waiting, T0 + 19ms));
    EXPECT_FALSE(answerAwaited(waiting, T0 + 20ms));
    // A command or a slice ends the wait at once.
    for (const LoopEvent& event : {LoopEvent{CommandTaken{}}, LoopEvent{SliceDrawn{}}}) {
        const LoopStep next = step(waiting, event);
        EXPECT_EQ(next.model.answerBy, std::nullopt);
        EXPECT_TRUE(next.ops.empty());
        EXPECT_EQ(nextWork(next.model, false, true, T0 + 1ms), LoopWork{DrawSlice{}});
    }
}

TEST(RenderLoopStep, EventsArePolledWhileWorkIsLeftAndWaitedForOtherwise)
{
    struct Case {
        bool sliceLeft;
        bool frameDue;
        bool sizeOwed;
        EventRead read;
    };
    // A size owed with nothing else to do must not wait for an event that
    // may never come: the window would keep its last frame at another size.
    const Case cases[] = {
        {true, false, false, EventRead::Poll},         {false, true, false, EventRead::Poll},
        {true, true, false, EventRead::Poll},          {false, false, false, EventRead::Wait},
        {false, false, true, EventRead::WaitToResend}, {true, false, true, EventRead::Poll},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(eventRead(c.sliceLeft, c.frameDue, c.sizeOwed), c.read) << c.sliceLeft << c.frameDue << c.sizeOwed;
    }
    EXPECT_EQ(nextWork(LoopModel{}, false, false, T0), LoopWork{NoWork{}});
}

// A size the window has left is let go by the window system at the second
// frame after the change, which is then drawn whole; after a large size the
// renderer's batches are reused once, at the frame after that.
TEST(RenderLoopStep, AResizeOwesAWholeSecondFrameAndAwayFromALargeSizeReusesTheBatchesOnceAfterIt)
{
    const DrawnArea small{1000, 900};
    const DrawnArea large{4000, 3000};
    struct Case {
        const char* name;
        DrawnArea from;
        std::vector<DrawnArea> sizes; // read one after the other before the frames
        std::vector<std::vector<LoopOp>> frames;
    };
    const std::vector<Case> cases{
        {"no change", small, {small}, {{}, {}}},
        {"to another small size", small, {DrawnArea{800, 600}}, {{WantFrame{}}, {}, {}}},
        {"to a large size", small, {large}, {{WantFrame{}}, {}, {}}},
        {"away from a large size", large, {small}, {{WantFrame{}}, {ReuseBatches{}}, {}}},
        {"through a large size", small, {large, small}, {{WantFrame{}}, {ReuseBatches{}}, {}}},
        {"just under the large size", DrawnArea{2000, 1999}, {small}, {{WantFrame{}}, {}, {}}},
        {"just at it", DrawnArea{2000, 2000}, {small}, {{WantFrame{}}, {ReuseBatches{}}, {}}},
    };
    for (const Case& c : cases) {
        LoopModel model{c.from, NothingOwed{}, std::nullopt};
        for (const DrawnArea& size : c.sizes) {
            LoopStep read = step(model, SizeRead{size});
            EXPECT_TRUE(read.ops.empty()) << c.name;
            model = read.model;
        }
        EXPECT_EQ(model.area, c.sizes.back()) << c.name;
        for (std::size_t f = 0; f < c.frames.size(); ++f) {
            LoopStep shown = step(model, FrameShown{});
            EXPECT_EQ(shown.ops, c.frames[f]) << c.name << ", frame " << f + 1;
            model = shown.model;
        }
        EXPECT_EQ(model.resizeDebt, ResizeDebt{NothingOwed{}}) << c.name;
    }
}

// A resize during the frames owed by one before it keeps what the first still owes.
TEST(RenderLoopStep, AResizeBeforeTheOwedFramesKeepsTheReuseOwed)
{
    LoopModel model{DrawnArea{4000, 3000}, NothingOwed{}, std::nullopt};
    model = step(model, SizeRead{DrawnArea{1000, 900}}).model;
    model = step(model, SizeRead{DrawnArea{800, 600}}).model;
    EXPECT_EQ(model.resizeDebt, ResizeDebt{SecondFrameOwed{true}});
    model = step(model, FrameShown{}).model;
    EXPECT_EQ(model.resizeDebt, ResizeDebt{BatchesToReuse{}});
    model = step(model, SizeRead{DrawnArea{700, 500}}).model;
    EXPECT_EQ(model.resizeDebt, ResizeDebt{SecondFrameOwed{true}});
}

} // namespace

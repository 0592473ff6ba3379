// The render side's step, as tables: what it decides for each event and
// what it asks GL to do, with no window and no GL. A fake carries out the
// ops that report, as GL would report them.
#include "app/render-model.h"
#include "heavy-layers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

const SceneClock::time_point T0{std::chrono::seconds(100)};
const DrawnArea AREA{200, 100};

const Dispatched NONE{0, 0, 0};
const Dispatched A_PRESS{1, 1, 0};
const Dispatched A_RELEASE{1, 0, 1};
const Dispatched A_MOVE{1, 0, 0};

const VertexArray SMALL{0, 0, 0.1f, 0, 0, 0.1f};
const VertexArray GRID{-1, -1, 1, -1, -1, -0.99f};

// Carries out what the step asks as GL would, every picture ready unless
// storage is refused, each slice taking sliceTook; records every op.
struct FakeGl {
    Readiness storage = Readiness::Ready;
    std::optional<LayerCounts> layersTaken; // what GL took of an upload, if not all
    bool frameFinishes = true;
    std::chrono::nanoseconds sliceTook = 5ms;
    SceneClock::time_point now = T0;
    std::vector<RenderOp> ops;

    std::optional<RenderEvent> report(RenderOp& op)
    {
        if (auto* ready = std::get_if<ReadyPicture>(&op)) {
            return PictureReadied{ready->role, storage, std::move(ready->waiting)};
        }
        if (std::holds_alternative<Upload>(op) && layersTaken) {
            return LayersLost{*layersTaken, now};
        }
        if (const auto* frame = std::get_if<PlainFrame>(&op); frame != nullptr && !frameFinishes) {
            return FrameUnfinished{now};
        }
        if (const auto* slice = std::get_if<FinishSlice>(&op)) {
            return SliceDrawn{slice->pixels, sliceTook, now};
        }
        if (std::holds_alternative<Present>(op)) {
            return FrameShown{now};
        }
        return std::nullopt;
    }

    RenderModel take(RenderModel model, RenderEvent event)
    {
        std::optional<RenderEvent> next = std::move(event);
        while (next) {
            RenderStep step = renderStep(std::move(model), std::move(*next));
            model = std::move(step.model);
            next.reset();
            for (RenderOp& op : step.ops) {
                next = report(op);
                ops.push_back(std::move(op));
                if (next) {
                    break;
                }
            }
        }
        return model;
    }
};

template <typename Op>
std::vector<Op> opsOf(const std::vector<RenderOp>& ops)
{
    std::vector<Op> found;
    for (const RenderOp& op : ops) {
        if (const auto* o = std::get_if<Op>(&op)) {
            found.push_back(*o);
        }
    }
    return found;
}

// A drawing that frames show from a whole picture at AREA: heavy triangles
// loaded, redrawn to the end and shown.
RenderModel cachedDrawing(FakeGl& gl, const VertexArray& triangles = heavy())
{
    RenderModel model = makeRenderModel(0, AREA, false);
    model = gl.take(std::move(model), CommandTaken{ReplaceAllLayers{{}, GRID, triangles}, gl.now});
    for (int i = 0; i < 100 && (sliceLeft(model) || frameDue(model, gl.now)); ++i) {
        model = gl.take(std::move(model), PassIdle{gl.now});
    }
    gl.ops.clear();
    return model;
}

RenderModel withRedraw(RenderModel model)
{
    Redraw redraw;
    redraw.stage = RedrawingWhole{0, 1000};
    model.phase = RedrawBehind{redraw, WholeFront{}, ShownStale{}};
    return model;
}

TEST(RenderStep, ADrawingLoadedIsShownFromItsFrontOnceItsPictureIsWhole)
{
    FakeGl gl;
    const RenderModel model = cachedDrawing(gl);
    EXPECT_TRUE(std::holds_alternative<PictureWhole>(model.phase));
    EXPECT_EQ(model.layers.counts, (LayerCounts{3, 24, 0}));
    EXPECT_FALSE(frameDue(model, gl.now));
    EXPECT_EQ(eventRead(model, gl.now, false), EventRead{WaitForEvents{}});
}

// The triangle layer is one colour, so a triangle added is drawn on the
// pictures at once, and the shown copy lags the front only within its box.
TEST(RenderStep, ACompletedTriangleInACachedPictureIsDrawnOnItAtOnce)
{
    FakeGl gl;
    RenderModel model = cachedDrawing(gl);
    model.phase = PictureWhole{ShownFrom{PictureRole::Front, PixelBox{}}};
    model = gl.take(std::move(model), CommandTaken{ReplaceTrianglesAndMarkers{{}, heavy(SMALL)}, gl.now});
    EXPECT_EQ(opsOf<Upload>(gl.ops), (std::vector<Upload>{{false, true, true, 48}}));
    EXPECT_EQ(opsOf<DrawOnPicture>(gl.ops),
              (std::vector<DrawOnPicture>{{PictureRole::Front, TrianglesOf{8, 9}, std::nullopt}}));
    EXPECT_TRUE(opsOf<ReadyPicture>(gl.ops).empty()) << "no slice, no storage made";
    EXPECT_EQ(model.phase, (Phase{PictureWhole{ShownFrom{PictureRole::Front, PixelBox{99, 49, 112, 57}}}}));
    EXPECT_TRUE(frameDue(model, gl.now));

    // The frame resolves only the box into the copy before showing it.
    gl.ops.clear();
    model = gl.take(std::move(model), PassIdle{gl.now});
    EXPECT_EQ(opsOf<CopyPicture>(gl.ops),
              (std::vector<CopyPicture>{{PictureRole::Front, PictureRole::Shown, PixelBox{99, 49, 112, 57}}}));
    EXPECT_EQ(opsOf<ShowPicture>(gl.ops), std::vector<ShowPicture>{{PictureRole::Shown}});
}

// Input read while a redraw has slices left waits for the editor's answer
// before the next slice: 20 ms for a press, 5 ms for other input. A press
// lengthens a shorter wait, other input never lengthens one, and with no
// slice left nothing is awaited.
TEST(RenderStep, InputDuringARedrawWaitsForTheEditorsAnswerAtMostItsTime)
{
    struct Case {
        const char* name;
        std::optional<SceneClock::time_point> awaitedBefore;
        Dispatched came;
        bool redrawing;
        std::optional<SceneClock::time_point> awaitedAfter;
        bool slicesShorten;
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
        RenderModel model = makeRenderModel(0, AREA, false);
        model.frame = FrameCurrent{};
        if (c.redrawing) {
            model = withRedraw(std::move(model));
        }
        model.answerBy = c.awaitedBefore;
        const RenderStep next = renderStep(model, WindowRead{AREA, c.came, false, T0});
        EXPECT_EQ(next.model.answerBy, c.awaitedAfter) << c.name;
        EXPECT_EQ(next.model.lastInput, c.slicesShorten ? T0 : SceneClock::time_point{}) << c.name;
        EXPECT_TRUE(next.ops.empty()) << c.name;
    }
}

TEST(RenderStep, AKeyDuringARedrawWaitsAtMostTwentyMillisecondsForTheEditorsAnswer)
{
    RenderModel waiting = withRedraw(makeRenderModel(0, AREA, false));
    waiting.frame = FrameCurrent{};
    waiting = renderStep(waiting, WindowRead{AREA, A_PRESS, false, T0}).model;
    struct Case {
        const char* name;
        SceneClock::duration at;
        bool sliceDrawn;
        EventRead read;
    };
    const std::vector<Case> cases{
        {"at once", 0ms, false, WaitUntil{T0 + 20ms}},
        {"later", 15ms, false, WaitUntil{T0 + 20ms}},
        {"at 20 ms the slices go on", 20ms, true, PollEvents{}},
    };
    for (const Case& c : cases) {
        const RenderStep pass = renderStep(waiting, PassIdle{T0 + c.at});
        EXPECT_EQ(opsOf<ReadyPicture>(pass.ops).size(), c.sliceDrawn ? 1U : 0U) << c.name;
        EXPECT_EQ(eventRead(pass.model, T0 + c.at, false), c.read) << c.name;
    }
    // A frame due comes first; a command or a slice ends the wait at once.
    RenderModel wanted = waiting;
    wanted.frame = FrameWanted{};
    EXPECT_EQ(opsOf<ReadyPicture>(renderStep(wanted, PassIdle{T0 + 1ms}).ops).front().role, PictureRole::Shown);
    for (RenderEvent event :
         {RenderEvent{CommandTaken{ClearMarkers{}, T0 + 1ms}}, RenderEvent{SliceDrawn{100.0, 1ms, T0 + 1ms}}}) {
        const RenderStep next = renderStep(waiting, std::move(event));
        EXPECT_EQ(next.model.answerBy, std::nullopt);
        EXPECT_EQ(eventRead(next.model, T0 + 1ms, false), EventRead{PollEvents{}});
    }
}

TEST(RenderStep, EventsArePolledWhileWorkIsLeftAndWaitedForOtherwise)
{
    struct Case {
        const char* name;
        bool redrawing;
        bool frameWanted;
        std::optional<SceneClock::duration> putOff;
        bool sizeOwed;
        EventRead read;
    };
    // A size owed with nothing else to do must not wait for an event that
    // may never come: the window would keep its last frame at another size.
    const std::vector<Case> cases{
        {"a slice left", true, false, std::nullopt, false, PollEvents{}},
        {"a frame due", false, true, std::nullopt, false, PollEvents{}},
        {"nothing to do", false, false, std::nullopt, false, WaitForEvents{}},
        {"a size owed", false, false, std::nullopt, true, WaitUntil{T0 + SIZE_RESEND}},
        {"a slice left and a size owed", true, false, std::nullopt, true, PollEvents{}},
        {"a frame put off", false, true, 60ms, false, WaitUntil{T0 + 60ms}},
        {"a frame put off until now", false, true, 0ms, false, PollEvents{}},
    };
    for (const Case& c : cases) {
        RenderModel model = makeRenderModel(0, AREA, false);
        if (c.redrawing) {
            model = withRedraw(std::move(model));
        }
        model.frame = c.putOff        ? FrameNeed{FramePutOff{T0 + *c.putOff}}
                      : c.frameWanted ? FrameNeed{FrameWanted{}}
                                      : FrameNeed{FrameCurrent{}};
        EXPECT_EQ(eventRead(model, T0, c.sizeOwed), c.read) << c.name;
    }
}

// A size the window has left is let go by the window system at the second
// frame after the change, which is then drawn whole; after a large size the
// renderer's batches are reused once, at the frame after that.
TEST(RenderStep, AResizeAwayFromALargeSizeReusesTheBatchesOnceAfterTheSecondFrame)
{
    const DrawnArea small{1000, 900};
    const DrawnArea large{4000, 3000};
    struct Frame {
        bool wantedAfter;
        bool batchesReused;
    };
    struct Case {
        const char* name;
        DrawnArea from;
        std::vector<DrawnArea> sizes; // read one after the other before the frames
        std::vector<Frame> frames;
    };
    const std::vector<Case> cases{
        {"no change", small, {small}, {{false, false}, {false, false}}},
        {"to another small size", small, {DrawnArea{800, 600}}, {{true, false}, {false, false}, {false, false}}},
        {"to a large size", small, {large}, {{true, false}, {false, false}, {false, false}}},
        {"away from a large size", large, {small}, {{true, false}, {false, true}, {false, false}}},
        {"through a large size", small, {large, small}, {{true, false}, {false, true}, {false, false}}},
        {"just under the large size", DrawnArea{2000, 1999}, {small}, {{true, false}, {false, false}}},
        {"just at it", DrawnArea{2000, 2000}, {small}, {{true, false}, {false, true}, {false, false}}},
    };
    for (const Case& c : cases) {
        RenderModel model = makeRenderModel(0, c.from, true);
        for (const DrawnArea& size : c.sizes) {
            model = renderStep(std::move(model), WindowRead{size, NONE, false, T0}).model;
        }
        EXPECT_EQ(model.area, c.sizes.back()) << c.name;
        for (std::size_t f = 0; f < c.frames.size(); ++f) {
            model.frame = FrameCurrent{};
            const RenderStep shown = renderStep(model, FrameShown{T0});
            EXPECT_EQ(shown.model.frame != FrameNeed{FrameCurrent{}}, c.frames[f].wantedAfter)
                << c.name << ", frame " << f + 1;
            EXPECT_EQ(opsOf<ReuseBatches>(shown.ops).size(), c.frames[f].batchesReused ? 1U : 0U)
                << c.name << ", frame " << f + 1;
            model = shown.model;
        }
        EXPECT_EQ(model.resizeDebt, ResizeDebt{NothingOwed{}}) << c.name;
    }
    // A resize during the frames owed by one before it keeps what the first still owes.
    RenderModel model = makeRenderModel(0, large, true);
    model = renderStep(model, WindowRead{small, NONE, false, T0}).model;
    model = renderStep(model, WindowRead{DrawnArea{800, 600}, NONE, false, T0}).model;
    EXPECT_EQ(model.resizeDebt, ResizeDebt{SecondFrameOwed{true}});
    model = renderStep(model, FrameShown{T0}).model;
    EXPECT_EQ(model.resizeDebt, ResizeDebt{BatchesToReuse{}});
    model = renderStep(model, WindowRead{DrawnArea{700, 500}, NONE, false, T0}).model;
    EXPECT_EQ(model.resizeDebt, ResizeDebt{SecondFrameOwed{true}});
}

// A new size frees the pictures of the old one and redraws the drawing
// whole at the new one, unseen until it has something to show.
TEST(RenderStep, ANewSizeFreesThePicturesAndRedrawsThemThere)
{
    FakeGl gl;
    RenderModel model = cachedDrawing(gl);
    const RenderStep resized = renderStep(model, WindowRead{DrawnArea{180, 90}, NONE, false, gl.now});
    EXPECT_EQ(resized.ops, std::vector<RenderOp>{FreePictures{}});
    const auto* redraw = std::get_if<RedrawBehind>(&resized.model.phase);
    ASSERT_NE(redraw, nullptr);
    EXPECT_EQ(redraw->meanwhile, ShownMeanwhile{NothingShown{}});
    EXPECT_EQ(redraw->redraw.stage, RedrawStage{RedrawNotBegun{}});
    EXPECT_FALSE(frameDue(resized.model, gl.now)) << "nothing at this size to show yet";
    // The same size with another lower edge lays nothing out again.
    EXPECT_TRUE(renderStep(model, WindowRead{DrawnArea{200, 100, 20, true}, NONE, false, gl.now}).ops.empty());
}

// Without storage for a picture at a size, frames draw every layer there,
// in pieces, and it is said once a run; a frame without room to finish is
// put off FRAME_RETRY, or until input comes.
TEST(RenderStep, WithoutStorageFramesDrawTheLayersInPiecesSaidOnceAndPutOffWithoutRoom)
{
    FakeGl gl;
    RenderModel model = cachedDrawing(gl);
    gl.storage = Readiness::NoStorage;
    // Triangles replaced are redrawn on the back, which finds no storage.
    const VertexArray more = heavy(SMALL);
    const VertexArray replaced(more.begin() + TRIANGLE_FLOATS, more.end());
    model = gl.take(std::move(model), CommandTaken{ReplaceTrianglesAndMarkers{{}, replaced}, gl.now});
    model = gl.take(std::move(model), PassIdle{gl.now});
    EXPECT_EQ(model.phase, (Phase{NoPicture{Viewport{200, 100}}}));
    EXPECT_EQ(opsOf<SayNoPicture>(gl.ops), (std::vector<SayNoPicture>{SayNoPicture{Viewport{200, 100}}}));
    EXPECT_EQ(opsOf<ReleaseReserve>(gl.ops).size(), 1U);

    gl.ops.clear();
    model = gl.take(std::move(model), PassIdle{gl.now});
    EXPECT_EQ(opsOf<PlainFrame>(gl.ops), (std::vector<PlainFrame>{PlainFrame{0, true}}));

    gl.frameFinishes = false;
    model.frame = FrameWanted{};
    model = gl.take(std::move(model), PassIdle{gl.now});
    EXPECT_EQ(model.frame, FrameNeed{FramePutOff{gl.now + FRAME_RETRY}});
    EXPECT_FALSE(frameDue(model, gl.now + FRAME_RETRY - 1ms));
    EXPECT_TRUE(frameDue(model, gl.now + FRAME_RETRY));
    EXPECT_EQ(eventRead(model, gl.now, false), EventRead{WaitUntil{gl.now + FRAME_RETRY}});
    EXPECT_TRUE(frameDue(renderStep(model, WindowRead{AREA, A_MOVE, false, gl.now}).model, gl.now))
        << "input tries the frame again at once";

    // Another size without storage is not said again.
    gl.ops.clear();
    model = gl.take(std::move(model), WindowRead{DrawnArea{190, 100}, NONE, false, gl.now});
    model = gl.take(std::move(model), PassIdle{gl.now});
    EXPECT_TRUE(std::holds_alternative<NoPicture>(model.phase));
    EXPECT_TRUE(opsOf<SayNoPicture>(gl.ops).empty());
}

// Where GL takes fewer vertices than a command's arrays hold, the counts
// are what it holds, and the picture is drawn again from them, so that
// frames from it show what plain frames would.
TEST(RenderStep, LayersGlCouldNotHoldAreDrawnAgainAsGlHoldsThem)
{
    FakeGl gl;
    RenderModel model = cachedDrawing(gl);
    gl.layersTaken = LayerCounts{3, 0, 0};
    model = gl.take(std::move(model), CommandTaken{ReplaceTrianglesAndMarkers{{}, heavy(SMALL)}, gl.now});
    EXPECT_EQ(model.layers.counts, (LayerCounts{3, 0, 0}));
    EXPECT_TRUE(opsOf<DrawOnPicture>(gl.ops).empty()) << "nothing drawn once the upload came short";
    const auto* redraw = std::get_if<RedrawBehind>(&model.phase);
    ASSERT_NE(redraw, nullptr);
    EXPECT_EQ(redraw->redraw.stage, RedrawStage{RedrawNotBegun{}});
    EXPECT_EQ(model.frame, FrameNeed{FrameWanted{}});
}

// A redraw's slices are aimed at SLICE_TIME each from what the last one
// cost and took; the last makes the back the front, and a frame shows it.
TEST(RenderStep, ARedrawsSlicesFollowTheirCostAndTheLastMakesTheBackTheFront)
{
    FakeGl gl;
    gl.sliceTook = 160ms;
    RenderModel model = makeRenderModel(0, AREA, false);
    model.slicePixels = 50000;
    model = gl.take(std::move(model), CommandTaken{ReplaceAllLayers{{}, GRID, heavy()}, gl.now});
    model.frame = FrameCurrent{};
    gl.ops.clear();
    model = gl.take(std::move(model), PassIdle{gl.now});
    const auto draws = opsOf<DrawOnPicture>(gl.ops);
    ASSERT_EQ(draws.size(), 2U);
    EXPECT_EQ(draws[0], (DrawOnPicture{PictureRole::Back, PictureOf{0, 0, std::nullopt}, std::nullopt}));
    EXPECT_EQ(draws[1], (DrawOnPicture{PictureRole::Back, TrianglesOf{0, 2}, std::nullopt}));
    EXPECT_DOUBLE_EQ(model.slicePixels, 25000.0) << "halved at most, for four times the time aimed at";
    int slices = 1;
    while (sliceLeft(model) && slices < 100) {
        model = gl.take(std::move(model), PassIdle{gl.now});
        ++slices;
    }
    EXPECT_EQ(slices, 7) << "the clear and two triangles, then one a slice";
    EXPECT_EQ(opsOf<SwapFrontAndBack>(gl.ops).size(), 1U);
    EXPECT_EQ(model.phase, (Phase{PictureWhole{}}));
    EXPECT_TRUE(frameDue(model, gl.now));
}

} // namespace

// The window's buffers are checked on the first frames at a size where
// address space is short, and once seen stale, on every frame, made again
// at once and then each time after twice the wait before, the frames
// between put off, until they fit; it is said once a run.
TEST(RenderStep, WindowBuffersSeenStaleAreMadeAgainLessAndLessOftenUntilTheyFit)
{
    const auto presentOf = [](const RenderModel& model) {
        RenderModel drawing = model;
        drawing.frame = FrameWanted{};
        const std::vector<Present> presents = opsOf<Present>(renderStep(drawing, PassIdle{T0}).ops);
        return presents.empty() ? std::optional<BufferCheck>{} : presents.back().check;
    };
    RenderModel model = makeRenderModel(0, AREA, true);
    EXPECT_EQ(presentOf(model), BufferCheck::WhereShort);
    model = renderStep(model, FrameShown{T0, BuffersSeen::NotChecked}).model;
    EXPECT_EQ(presentOf(model), BufferCheck::Never) << "room to spare at this size";
    model = renderStep(model, WindowRead{DrawnArea{300, 200}, NONE, false, T0}).model;
    EXPECT_EQ(presentOf(model), BufferCheck::WhereShort) << "a new size";
    EXPECT_EQ(presentOf(renderStep(model, WindowRead{DrawnArea{300, 200, 10, true}, NONE, false, T0}).model),
              BufferCheck::Never)
        << "a window larger than GL draws";

    struct Shown {
        std::chrono::milliseconds at;
        BuffersSeen seen;
        bool remade;
        FrameNeed frameAfter;
    };
    const std::vector<Shown> frames{
        {0ms, BuffersSeen::Stale, true, FrameWanted{}},   {5ms, BuffersSeen::Stale, false, FramePutOff{T0 + 100ms}},
        {100ms, BuffersSeen::Stale, true, FrameWanted{}}, {150ms, BuffersSeen::Stale, false, FramePutOff{T0 + 300ms}},
        {300ms, BuffersSeen::Stale, true, FrameWanted{}}, {310ms, BuffersSeen::Fit, false, FrameWanted{}},
    };
    std::size_t said = 0;
    for (const Shown& frame : frames) {
        model.frame = FrameCurrent{};
        const RenderStep shown = renderStep(model, FrameShown{T0 + frame.at, frame.seen});
        const std::vector<RemakeWindowBuffers> remade = opsOf<RemakeWindowBuffers>(shown.ops);
        EXPECT_EQ(remade.size(), frame.remade ? 1U : 0U) << frame.at.count() << " ms";
        EXPECT_EQ(shown.model.frame, frame.frameAfter) << frame.at.count() << " ms";
        said += opsOf<SayOutOfMemory>(shown.ops).size();
        model = shown.model;
        if (frame.seen == BuffersSeen::Stale) {
            EXPECT_EQ(presentOf(model), BufferCheck::Always) << frame.at.count() << " ms";
        }
    }
    EXPECT_EQ(said, 1U);
    EXPECT_EQ(presentOf(model), BufferCheck::Never) << "the buffers fit";
    // Stale again at another size: the reserve is given back for them, unsaid.
    model = renderStep(model, WindowRead{DrawnArea{310, 200}, NONE, false, T0}).model;
    const RenderStep again = renderStep(model, FrameShown{T0, BuffersSeen::Stale});
    EXPECT_TRUE(opsOf<SayOutOfMemory>(again.ops).empty());
    EXPECT_EQ(opsOf<ReleaseReserve>(again.ops).size(), 1U);
    model = again.model;

    // The wait stops growing at its most.
    model.windowBuffers = BuffersStale{20, T0};
    model = renderStep(model, FrameShown{T0, BuffersSeen::Stale}).model;
    EXPECT_EQ(model.windowBuffers, (WindowBuffers{BuffersStale{21, T0 + REMAKE_WAIT_MOST}}));
}

// The input handlers in their slots, with a real GL context for the viewport.
#include <gtest/gtest.h>

#include <glad/gl.h>

#include <array>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "app/input-dispatch.h"
#include "bridge/gles3-export.h"
#include "bridge/glfw-export.h"
#include "bridge/glfw-input.h"
#include "failing-allocation.h"
#include "tessella-window.h"

namespace {

// SetUp fills these slots and TearDown empties them, so a new handler index has to be added here
// too. Left out, its slot would get no handler and its events would reach no queue.
constexpr std::array ALL_SLOTS{MOUSE_MOVE_HANDLER, MOUSE_CLICK_HANDLER, FRAMEBUFFER_SIZE_HANDLER, KEY_HANDLER,
                               WINDOW_SIZE_HANDLER};

// Shares one window and GL context across the suite, while each test gets its own queue and
// handlers. The slots, the window scale and the event counters live outside the fixture, so tests
// either reset them or compare differences.
class Handlers : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        setenv("DISPLAY", e2e::sharedDisplay().name().c_str(), 1);
        setenv("LP_NUM_THREADS", "1", 1);
        ASSERT_NE(bridge::init(), 0);
        window = bridge::createWindow(300, 200, "handlers under test");
        ASSERT_NE(window, nullptr);
        bridge::makeContextCurrent(window);
        ASSERT_NE(bridge::loadGlad(), 0);
    }

    static void TearDownTestSuite() { bridge::terminate(); }

    // The handlers are made anew for each test, since they put their messages in that test's own
    // queue.
    void SetUp() override
    {
        InputHandlers handlers = makeInputHandlers(inputQueue);
        for (HandlerIndex index : ALL_SLOTS) {
            installHandler(index, handlers[index]);
        }
        // The scale outlives a test, so it is put back here. With window and framebuffer both 300
        // x 200, cursor positions pass unscaled until a test changes one of the sizes.
        setWindowScale(WindowScale{300, 200, 300, 200});
    }

    // The queue goes away with the fixture, so the slots are emptied first; a handler left in
    // place would put its next message in a destroyed queue.
    void TearDown() override
    {
        for (HandlerIndex index : ALL_SLOTS) {
            installHandler(index, nullptr);
        }
    }

    // Asks GL itself rather than the program's own record, so a size that was noted but not
    // applied shows up. GL writes four integers for this query: x, y, width and height.
    static std::array<GLint, 4> viewport()
    {
        std::array<GLint, 4> box{};
        glGetIntegerv(GL_VIEWPORT, box.data());
        return box;
    }

    Queue<EditorMessage> inputQueue;
    inline static GLFWwindow* window = nullptr;
};

// Eight events go in and five messages come out, in the order of the events. The move comes ahead
// of the size changes, so it is still unscaled. The final empty take shows that the right button,
// Ctrl+Shift+Y and the window size added nothing.
TEST_F(Handlers, EachEntryPointReachesItsHandlerAndPutsOneMessage)
{
    onMouseMove(10.5f, 20.25f);
    onMouseClick(bridge::LEFT_MOUSE_BUTTON, bridge::PRESS);
    onMouseClick(1, bridge::PRESS); // right: nothing
    onMouseClick(bridge::LEFT_MOUSE_BUTTON, bridge::RELEASE);
    onKey(bridge::KEY_Z, 44, bridge::PRESS, 2);
    onKey(bridge::KEY_Y, 29, bridge::PRESS, 3); // Ctrl+Shift+Y: nothing
    onFramebufferSize(640, 480);
    onWindowSize(640, 480); // nothing for the editor

    const std::vector<EditorMessage> expected{MouseMove{10.5f, 20.25f}, MouseDown{}, MouseUp{}, Undo{},
                                              Resize{640, 480}};
    for (const EditorMessage& message : expected) {
        EXPECT_EQ(inputQueue.tryTake(), message);
    }
    EXPECT_EQ(inputQueue.tryTake(), std::nullopt);
}

// The render loop waits longer for the answer to a press than to other
// input, and keeps slices long while only releases come.
TEST_F(Handlers, APressOrAReleaseOfAKeyOrAButtonCountsAsOneAndNothingElseDoes)
{
    // The two numbers are how far the press and release counters should move for one event.
    struct Case {
        const char* name;
        std::function<void()> event;
        unsigned presses;
        unsigned releases;
    };
    // The counts follow the input and not the messages: the unbound key counts as a press though
    // it sends nothing, and a key repeat counts as a press too.
    const std::vector<Case> cases{
        {"key press", [] { onKey(bridge::KEY_G, 0, bridge::PRESS, 0); }, 1, 0},
        {"key repeat", [] { onKey(bridge::KEY_UP, 0, bridge::REPEAT, 0); }, 1, 0},
        {"key release", [] { onKey(bridge::KEY_G, 0, bridge::RELEASE, 0); }, 0, 1},
        {"unbound key press", [] { onKey(bridge::KEY_Y, 29, bridge::PRESS, 3); }, 1, 0},
        {"button press", [] { onMouseClick(bridge::LEFT_MOUSE_BUTTON, bridge::PRESS); }, 1, 0},
        {"button release", [] { onMouseClick(bridge::LEFT_MOUSE_BUTTON, bridge::RELEASE); }, 0, 1},
        {"pointer move", [] { onMouseMove(1.0f, 2.0f); }, 0, 0},
        {"resize", [] { onFramebufferSize(300, 200); }, 0, 0},
        {"window resize", [] { onWindowSize(300, 200); }, 0, 0},
    };
    for (const Case& c : cases) {
        // The counters run on from case to case and are not set back, so the differences are
        // compared. Each case must add exactly one to the events, whatever it adds to the other
        // two.
        const Dispatched before = dispatchedEvents();
        c.event();
        const Dispatched after = dispatchedEvents();
        EXPECT_EQ(after.events - before.events, 1u) << c.name;
        EXPECT_EQ(after.presses - before.presses, c.presses) << c.name;
        EXPECT_EQ(after.releases - before.releases, c.releases) << c.name;
    }
    // With its slot empty the key event must leave all the counters alone, as no handler takes it.
    // The next SetUp fills the slot again.
    installHandler(KEY_HANDLER, nullptr);
    const Dispatched before = dispatchedEvents();
    onKey(bridge::KEY_G, 0, bridge::PRESS, 0);
    EXPECT_EQ(dispatchedEvents(), before) << "an event no handler takes";
}

TEST_F(Handlers, AFramebufferResizeMovesTheViewportAtOnce)
{
    // The viewport is read before the message is taken, so it must have moved within the call
    // itself, without waiting for the editor.
    onFramebufferSize(123, 45);
    EXPECT_EQ(viewport(), (std::array<GLint, 4>{0, 0, 123, 45}));
    EXPECT_EQ(inputQueue.tryTake(), EditorMessage{(Resize{123, 45})});
    // An empty framebuffer is a valid size and must reach GL as 0 x 0 rather than be skipped,
    // which would leave 123 x 45 in place.
    onFramebufferSize(0, 0);
    EXPECT_EQ(viewport(), (std::array<GLint, 4>{0, 0, 0, 0}));
}

// Whichever allocation of an event's handling fails, the event is dropped
// whole with one line, nothing is thrown back into the window system's C
// code, and the next event goes through. Each round fails one allocation
// further in, until one goes through without a failure.
TEST_F(Handlers, AnEventThatFindsNoMemoryIsDroppedWithOneLineAndTheNextGoesThrough)
{
    // The message is what the event should put in the queue in the round where no allocation
    // fails.
    struct Case {
        const char* name;
        std::function<void()> event;
        EditorMessage message;
    };
    const std::vector<Case> cases{
        {"key", [] { onKey(bridge::KEY_Z, 44, bridge::PRESS, 2); }, Undo{}},
        {"button", [] { onMouseClick(bridge::LEFT_MOUSE_BUTTON, bridge::PRESS); }, MouseDown{}},
        {"pointer", [] { onMouseMove(10.5f, 20.25f); }, MouseMove{10.5f, 20.25f}},
        {"resize", [] { onFramebufferSize(640, 480); }, Resize{640, 480}},
    };
    for (const Case& c : cases) {
        // Declared outside the loop because its last value is checked afterwards. An event that
        // allocates twice fails in rounds 0 and 1 and goes through in round 2, which leaves 2
        // here.
        long failing = 0;
        for (; failing < 100; ++failing) {
            // Each round starts from a known size with its message taken off the queue. It also
            // settles the 640 x 480 that a failed resize in the round before still owes.
            onFramebufferSize(300, 200);
            inputQueue.tryTake();
            SCOPED_TRACE(std::string(c.name) + ", allocation " + std::to_string(failing));
            // Capture starts before the failure is armed and is read after it is disarmed, so that
            // the capture's own allocations are neither counted nor made to fail.
            testing::internal::CaptureStderr();
            testsupport::failAllocationAfter(failing);
            bool thrown = false;
            // An exception is caught and noted here, so that the failure is still disarmed and the
            // capture still ended before the test reports it.
            try {
                c.event();
            } catch (...) {
                thrown = true;
            }
            const bool failed = testsupport::allocationFailed();
            testsupport::failAllocationAfter(-1);
            const std::string errors = testing::internal::GetCapturedStderr();
            EXPECT_FALSE(thrown);
            // The armed failure was not reached, so the event made no more than `failing`
            // allocations and every one of them has been tried. It must now behave as usual: no
            // output and its one message.
            if (!failed) {
                EXPECT_EQ(errors, "");
                EXPECT_EQ(inputQueue.tryTake(), c.message);
                break;
            }
            EXPECT_EQ(errors, "tessella: out of memory: std::bad_alloc\n");
            EXPECT_EQ(inputQueue.tryTake(), std::nullopt);
            // For the resize case this shows that nothing was half done: the area, the viewport
            // and the queue all stay at the old size together.
            EXPECT_EQ(currentDrawnArea(), (DrawnArea{300, 200, 0, false})) << "the editor lays out another size";
            EXPECT_EQ(viewport(), (std::array<GLint, 4>{0, 0, 300, 200}))
                << "drawn at a size the editor never heard of";
            onKey(bridge::KEY_G, 34, bridge::PRESS, 0);
            EXPECT_EQ(inputQueue.tryTake(), EditorMessage{ToggleGrid{}}) << "the next event";
        }
        // Zero means the very first round met no failure, so the checks for a dropped event never
        // ran.
        EXPECT_GT(failing, 0) << c.name << ": nothing allocated, so the test proved little";
        EXPECT_LT(failing, 100) << c.name << ": allocations never stopped failing";
    }
}

// A size that finds no memory is owed, not dropped: the window keeps that
// size, and the editor and the render loop would otherwise lay the canvas
// out for the one before until the next resize. Sent again, it goes through
// once memory is there, without another line while it is not.
TEST_F(Handlers, ASizeThatFindsNoMemoryIsOwedUntilItGoesThrough)
{
    // Starts from a size that went through, so that nothing is owed and the first send has to do
    // nothing.
    onFramebufferSize(300, 200);
    inputQueue.tryTake();
    sendOwedSize();
    EXPECT_EQ(inputQueue.tryTake(), std::nullopt) << "nothing owed";

    testing::internal::CaptureStderr();
    testsupport::failAllocationAfter(0);
    onFramebufferSize(640, 480);
    // Armed again so that the retry fails as well. Two failures in a row must still give a single
    // line, since the render loop may retry many times while memory is short.
    testsupport::failAllocationAfter(0);
    sendOwedSize();
    testsupport::failAllocationAfter(-1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "tessella: out of memory: std::bad_alloc\n");
    EXPECT_EQ(inputQueue.tryTake(), std::nullopt);
    EXPECT_EQ(currentDrawnArea(), (DrawnArea{300, 200, 0, false}));

    // Memory is there again, so the owed size goes through whole: the message and the drawn area
    // change together, and the debt is cleared.
    sendOwedSize();
    EXPECT_EQ(inputQueue.tryTake(), EditorMessage{(Resize{640, 480})});
    EXPECT_EQ(currentDrawnArea(), (DrawnArea{640, 480, 0, false}));
    sendOwedSize();
    EXPECT_EQ(inputQueue.tryTake(), std::nullopt) << "sent once";

    // A later size that goes through pays the debt.
    testing::internal::CaptureStderr();
    testsupport::failAllocationAfter(0);
    onFramebufferSize(500, 400);
    testsupport::failAllocationAfter(-1);
    testing::internal::GetCapturedStderr();
    // The newer 300 x 200 replaces the owed 500 x 400. Were the old debt kept, the send below
    // would lay the canvas out for a size the window no longer has.
    onFramebufferSize(300, 200);
    EXPECT_EQ(inputQueue.tryTake(), EditorMessage{(Resize{300, 200})});
    sendOwedSize();
    EXPECT_EQ(inputQueue.tryTake(), std::nullopt);
}

// A window moved to an output of another scale gets a framebuffer of
// another size and keeps its window size; a resize changes both.
TEST_F(Handlers, CursorPositionsGoOnInFramebufferPixelsByTheLatestSizesOfBoth)
{
    // The steps build on each other: each one changes the sizes left by the one before, so their
    // order matters.
    struct Step {
        const char* name;
        std::function<void()> sizes;
        MouseMove expected; // of the cursor at (10.5, 20.25)
    };
    // Each axis is multiplied by framebuffer over window size. After the resize to 1000 x 800 over
    // 500 x 400 the factor is 2, giving 21 and 40.5; at 1500 x 1200 over the same window it is 3,
    // giving 31.5 and 60.75.
    const std::vector<Step> steps{
        {"as created", [] {}, {10.5f, 20.25f}},
        {"to an output of scale 2", [] { onFramebufferSize(600, 400); }, {21.0f, 40.5f}},
        {"resized there", [] { onFramebufferSize(1000, 800), onWindowSize(500, 400); }, {21.0f, 40.5f}},
        {"back to scale 1", [] { onFramebufferSize(500, 400); }, {10.5f, 20.25f}},
        {"to scale 3", [] { onFramebufferSize(1500, 1200); }, {31.5f, 60.75f}},
        {"resized to equal sizes", [] { onWindowSize(1500, 1200); }, {10.5f, 20.25f}},
    };
    for (const Step& step : steps) {
        step.sizes();
        // Takes off the resize messages, so that the next message is the cursor's.
        while (inputQueue.tryTake()) {
        }
        onMouseMove(10.5f, 20.25f);
        EXPECT_EQ(inputQueue.tryTake(), EditorMessage{step.expected}) << step.name;
    }
    // The area drawn is clamped to the largest viewport; the cursor still
    // covers the whole framebuffer.
    GLint largest[2] = {0, 0};
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, largest);
    // The framebuffer is twice the window on both axes, so the cursor doubles to 21 and 40.5.
    // Scaled by the clamped width instead, x would stay at 10.5.
    onWindowSize(largest[0], 100);
    onFramebufferSize(2 * largest[0], 200);
    while (inputQueue.tryTake()) {
    }
    onMouseMove(10.5f, 20.25f);
    EXPECT_EQ(inputQueue.tryTake(), EditorMessage{(MouseMove{21.0f, 40.5f})});
}

// With its handler in place this key sends ToggleGrid, so an empty queue shows that the slot made
// the difference.
TEST_F(Handlers, AnEmptySlotIgnoresItsEvent)
{
    installHandler(KEY_HANDLER, nullptr);
    onKey(bridge::KEY_G, 0, bridge::PRESS, 0);
    EXPECT_EQ(inputQueue.tryTake(), std::nullopt);
}

// Calls the callbacks directly with the arguments GLFW would pass. Floats near 1e10 lie 1024
// apart, so the added 1.0 is lost and 1e10f arrives. The click carries Ctrl and Shift, yet still
// gives a plain MouseDown.
TEST_F(Handlers, TheBridgeNarrowsCursorDoublesToTheNearestFloatAndDropsButtonModifiers)
{
    // 0.1 has no exact float; the nearest is what arrives.
    bridge::mouseMoveCallback(window, 0.1, 1e10 + 1.0);
    EXPECT_EQ(inputQueue.tryTake(), EditorMessage{(MouseMove{0.1f, 1e10f})});
    bridge::mouseMoveCallback(window, 640.0, 512.0);
    EXPECT_EQ(inputQueue.tryTake(), EditorMessage{(MouseMove{640.0f, 512.0f})});
    bridge::mouseClickCallback(window, bridge::LEFT_MOUSE_BUTTON, bridge::PRESS, 2 | 1);
    EXPECT_EQ(inputQueue.tryTake(), EditorMessage{MouseDown{}});
    bridge::keyCallback(window, bridge::KEY_G, 34, bridge::PRESS, 0);
    EXPECT_EQ(inputQueue.tryTake(), EditorMessage{ToggleGrid{}});
}

// The limit is asked of GL, as it differs between drivers. GL counts y from the bottom, so a
// framebuffer 100 rows too high gets a viewport starting at y 100: the top edge stays in view and
// the lowest rows are left out. Too much width is cut at the right, with x still 0.
TEST_F(Handlers, AFramebufferBeyondTheLargestViewportIsDrawnAndLaidOutAtTheLargestAlongItsTop)
{
    GLint largest[2] = {0, 0};
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, largest);
    ASSERT_GT(largest[0], 0);
    onFramebufferSize(largest[0] + 616, 45);
    EXPECT_EQ(viewport(), (std::array<GLint, 4>{0, 0, largest[0], 45}));
    EXPECT_EQ(inputQueue.tryTake(), EditorMessage{(Resize{largest[0], 45})});
    EXPECT_EQ(currentDrawnArea(), (DrawnArea{largest[0], 45, 0, true}));
    onFramebufferSize(300, largest[1] + 100);
    EXPECT_EQ(viewport(), (std::array<GLint, 4>{0, 100, 300, largest[1]}));
    EXPECT_EQ(inputQueue.tryTake(), EditorMessage{(Resize{300, largest[1]})});
    onFramebufferSize(300, 200);
    EXPECT_EQ(currentDrawnArea(), (DrawnArea{300, 200, 0, false}));
}

TEST(DrawnArea, IsTheFramebufferWithinTheLargestViewportAlongItsTopEdge)
{
    struct Case {
        int width;
        int height;
        int maxWidth;
        int maxHeight;
        DrawnArea area;
    };
    // A height of 17000 against 16384 leaves 616 rows below the area, while too much width moves
    // nothing. Exactly the limit is not marked as cut, a negative width becomes 0 without the
    // mark, and a limit of 0 sets no bound.
    const std::vector<Case> cases{
        {1000, 900, 16384, 16384, {1000, 900, 0, false}},
        {17000, 900, 16384, 16384, {16384, 900, 0, true}},
        {1000, 17000, 16384, 16384, {1000, 16384, 616, true}},
        {16384, 16384, 16384, 16384, {16384, 16384, 0, false}},
        {0, 0, 16384, 16384, {0, 0, 0, false}},
        {-5, 10, 16384, 16384, {0, 10, 0, false}},
        {500, 400, 0, 0, {500, 400, 0, false}}, // no limit known
    };
    for (const Case& c : cases) {
        EXPECT_EQ(drawnAreaOf(c.width, c.height, c.maxWidth, c.maxHeight), c.area) << c.width << " x " << c.height;
    }
}

} // namespace

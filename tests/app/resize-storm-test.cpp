// The render loop, the input handlers and the editor task together in one
// real window, resized in a burst while the editor's resizes run out of
// memory: at the end the canvas is laid out for the size the window has.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>
#include <variant>

#include "app/editor-task.h"
#include "app/input-dispatch.h"
#include "app/render-loop.h"
#include "bridge/glfw-export.h"
#include "bridge/glfw-input.h"
#include "editor/layout.h"
#include "editor/state.h"
#include "failing-allocation.h"
#include "gl-test-window.h"
#include "tessella-window.h"

using namespace std::chrono_literals;

namespace {

// Runs three threads around one real window. A driver thread resizes it over its own X connection,
// and the size callbacks put messages on the input queue. The editor thread turns those into draw
// commands, and each push to the draw queue wakes the render loop on the main thread. The shutdown
// runs in a chain: the driver asks the window to close, the loop returns, the input queue is
// closed, and the editor thread ends.
constexpr const char* TITLE = "resize storm under test";

// The first try of each resize fails an allocation inside the editor's own
// update; the task tries it again, as it would once memory came back.
std::optional<Resize> failedOnce;
Transition firstTryOfEachResizeFails(const EditorState& state, const EditorMessage& message)
{
    const auto* size = std::get_if<Resize>(&message);
    // Only the latest failed size is kept, so the retry of that size compares equal and goes
    // through, while a different size fails afresh.
    if (size == nullptr || failedOnce == *size) {
        return update(state, message);
    }
    // Set before the update can throw; otherwise the retry would be failed again, without end.
    failedOnce = *size;
    testsupport::failAllocationAfter(2);
    try {
        Transition next = update(state, message);
        testsupport::failAllocationAfter(-1);
        return next;
    } catch (...) {
        // Disarmed on this path too, or a later allocation outside the update would fail. The
        // rethrow lets the task see the failure.
        testsupport::failAllocationAfter(-1);
        throw;
    }
}

// Whether the frame shows the grid's columns where the layout for its own
// size puts them.
bool laidOutForItsSize(const e2e::Image& frame)
{
    const GridLayout layout = computeGridPositions(frame.width, frame.height);
    // Halfway between the first two row lines, so that no horizontal line is sampled in place of a
    // column.
    const int row = static_cast<int>((layout.rowYs[0] + layout.rowYs[1]) / 2);
    for (int i = 1; i < 15; ++i) {
        const int x = static_cast<int>(layout.columnXs[i]);
        // A column line may fall on either side of its truncated position, so one dark pixel of
        // the two is enough.
        if (!e2e::isDark(frame.at(x, row)) && !e2e::isDark(frame.at(x - 1, row))) {
            return false;
        }
        // White beside the line rules out a frame that is simply dark there.
        if (!e2e::isWhite(frame.at(x + 8, row))) {
            return false;
        }
    }
    return true;
}

TEST(ResizeStorm, ABurstOfResizesWhileTheEditorRunsOutOfMemoryEndsLaidOutForTheWindowsSize)
{
    GLFWwindow* window = openGlTestWindow(TITLE);
    ASSERT_NE(window, nullptr);
    // The same 200 x 100 as the drawn area and window scale set below, so that all sides start out
    // agreeing.
    const EditorState initial = update(initialEditorState(), Resize{200, 100}).state;
    const VertexArray grid = buildGridVertices(initial.rowYs, initial.columnXs, initial.width, initial.height);
    auto layers = createLayers(grid);
    ASSERT_TRUE(std::holds_alternative<RenderLayers>(layers));

    LoopWake wake(bridge::postEmptyEvent);
    Queue<EditorMessage> inputQueue;
    Queue<DrawCommand> drawQueue([&wake] { wake.wake(); });
    Queue<FileRequest> fileQueue;
    setDrawnArea(DrawnArea{200, 100});
    setWindowScale(WindowScale{200, 100, 200, 100});
    const InputHandlers handlers = makeInputHandlers(inputQueue);
    installHandler(FRAMEBUFFER_SIZE_HANDLER, handlers[FRAMEBUFFER_SIZE_HANDLER]);
    bridge::setFramebufferSizeCallback(window);
    installHandler(WINDOW_SIZE_HANDLER, handlers[WINDOW_SIZE_HANDLER]);
    bridge::setWindowSizeCallback(window);

    EditorState final;
    testing::internal::CaptureStderr();
    std::thread editor(
        [&] { final = runEditorTask(initial, inputQueue, drawQueue, fileQueue, firstTryOfEachResizeFails); });
    bool laidOut = false;
    std::thread driver([&] {
        e2e::XClient x(e2e::sharedDisplay().name());
        if (x.findWindow(TITLE, 5s)) {
            for (int i = 0; i < 40; ++i) {
                // Sizes jump both ways: i = 9 gives 1023 x 649, i = 10 gives 220 x 710.
                x.resize(150 + (i * 97) % 900, 100 + (i * 61) % 700);
                std::this_thread::sleep_for(5ms);
            }
            x.resize(640, 480);
            const auto end = std::chrono::steady_clock::now() + 10s;
            while (!laidOut && std::chrono::steady_clock::now() < end) {
                const e2e::Image frame = x.capture();
                // The size is checked as well, since a frame left from the burst can be rightly
                // laid out for its own size.
                laidOut = frame.width == 640 && frame.height == 480 && laidOutForItsSize(frame);
                std::this_thread::sleep_for(20ms);
            }
        }
        // Sent even when the wait timed out, because the main thread stays in the render loop
        // until the window closes.
        x.requestClose();
    });
    runRenderLoop(window, std::get<RenderLayers>(layers), drawQueue, static_cast<int>(grid.size()), wake, false);
    // After this join laidOut can be read without a lock.
    driver.join();
    // Closed before the join, which would otherwise wait on an editor still waiting for input.
    inputQueue.close();
    editor.join();
    const std::string said = testing::internal::GetCapturedStderr();
    // The handlers were made over inputQueue, which ends with this test.
    installHandler(FRAMEBUFFER_SIZE_HANDLER, nullptr);
    installHandler(WINDOW_SIZE_HANDLER, nullptr);

    // Without this check the test could pass with no allocation having failed.
    EXPECT_NE(said.find("tessella: out of memory"), std::string::npos) << "no resize ran out of memory";
    EXPECT_EQ(std::pair(final.width, final.height), std::pair(640, 480)) << "the editor's layout";
    EXPECT_EQ(currentDrawnArea(), (DrawnArea{640, 480})) << "the render loop's size";
    EXPECT_TRUE(laidOut) << "the canvas is not laid out for the window's size";
}

} // namespace

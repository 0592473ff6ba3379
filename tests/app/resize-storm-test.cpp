// The render loop, the input handlers and the editor task together in one
// real window, resized in a burst while the editor's resizes run out of
// memory: at the end the canvas is laid out for the size the window has.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <variant>
#include <vector>

#include "app/editor-task.h"
#include "app/input-dispatch.h"
#include "app/memory-reserve.h"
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

// The first try of each resize fails an allocation inside the editor's own
// update; the task tries it again, as it would once memory came back.
std::optional<Resize> failedOnce;
Transition firstTryOfEachResizeFails(const EditorState& state, const EditorMessage& message)
{
    const auto* size = std::get_if<Resize>(&message);
    if (size == nullptr || failedOnce == *size) {
        return update(state, message);
    }
    failedOnce = *size;
    testsupport::failAllocationAfter(2);
    try {
        Transition next = update(state, message);
        testsupport::failAllocationAfter(-1);
        return next;
    } catch (...) {
        testsupport::failAllocationAfter(-1);
        throw;
    }
}

// Whether the frame shows the grid's columns where the layout for its own
// size puts them.
bool laidOutForItsSize(const e2e::Image& frame)
{
    const GridLayout layout = computeGridPositions(frame.width, frame.height);
    const int row = static_cast<int>((layout.rowYs[0] + layout.rowYs[1]) / 2);
    for (int i = 1; i < 15; ++i) {
        const int x = static_cast<int>(layout.columnXs[i]);
        if (!e2e::isDark(frame.at(x, row)) && !e2e::isDark(frame.at(x - 1, row))) {
            return false;
        }
        if (!e2e::isWhite(frame.at(x + 8, row))) {
            return false;
        }
    }
    return true;
}

struct StormEnd {
    EditorState editor;
    DrawnArea area;
    std::string said;
};

// The program's three tasks in one real window of this title, the
// editor's updates made by step; burst resizes the window from the X connection given, then
// returns once the end it waits for is shown, after which the window is
// asked to close.
StormEnd stormInWindow(const char* title, EditorUpdate step, const std::function<void(e2e::XClient&)>& burst)
{
    GLFWwindow* window = openGlTestWindow(title);
    EXPECT_NE(window, nullptr);
    if (window == nullptr) {
        return {};
    }
    bridge::watchWindow(window);
    const EditorState initial = update(initialEditorState(), Resize{200, 100}).state;
    const VertexArray grid = buildGridVertices(initial.rowYs, initial.columnXs, initial.width, initial.height);
    auto layers = createLayers(grid);
    EXPECT_TRUE(std::holds_alternative<RenderLayers>(layers));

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

    StormEnd end;
    testing::internal::CaptureStderr();
    std::thread editor([&] { end.editor = runEditorTask(initial, inputQueue, drawQueue, fileQueue, step); });
    std::thread driver([&] {
        e2e::XClient x(e2e::sharedDisplay().name());
        if (x.findWindow(title, 5s)) {
            burst(x);
        }
        x.requestClose();
    });
    runRenderLoop(window, std::get<RenderLayers>(layers), drawQueue, static_cast<int>(grid.size()), wake, false);
    driver.join();
    inputQueue.close();
    editor.join();
    end.said = testing::internal::GetCapturedStderr();
    end.area = currentDrawnArea();
    installHandler(FRAMEBUFFER_SIZE_HANDLER, nullptr);
    installHandler(WINDOW_SIZE_HANDLER, nullptr);
    return end;
}

// Waits up to 10 s for the window to show the canvas laid out at this size.
bool shownLaidOutAt(e2e::XClient& x, int width, int height)
{
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end) {
        const e2e::Image frame = x.capture();
        if (frame.width == width && frame.height == height && laidOutForItsSize(frame)) {
            return true;
        }
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

void burstOfResizes(e2e::XClient& x)
{
    for (int i = 0; i < 40; ++i) {
        x.resize(150 + (i * 97) % 900, 100 + (i * 61) % 700);
        std::this_thread::sleep_for(5ms);
    }
}

std::size_t addressSpaceUsed()
{
    const std::string status = e2e::readFile("/proc/self/status");
    const std::size_t at = status.find("VmSize:");
    return at == std::string::npos ? 0 : static_cast<std::size_t>(std::atol(status.c_str() + at + 7)) * 1024;
}

TEST(ResizeStorm, ABurstOfResizesWhileTheEditorRunsOutOfMemoryEndsLaidOutForTheWindowsSize)
{
    bool laidOut = false;
    const StormEnd end =
        stormInWindow("a storm while the editor runs short", firstTryOfEachResizeFails, [&](e2e::XClient& x) {
            burstOfResizes(x);
            x.resize(640, 480);
            laidOut = shownLaidOutAt(x, 640, 480);
        });
    EXPECT_NE(end.said.find("tessella: out of memory"), std::string::npos) << "no resize ran out of memory";
    EXPECT_EQ(std::pair(end.editor.width, end.editor.height), std::pair(640, 480)) << "the editor's layout";
    EXPECT_EQ(end.area, (DrawnArea{640, 480})) << "the render loop's size";
    EXPECT_TRUE(laidOut) << "the canvas is not laid out for the window's size";
}

// Each round's last resize lands while the GL driver has room for the
// window's single-sample buffers at the new size but not for its
// four-sample ones: it keeps drawing at the old size, until the window is
// nudged once there is room again. How much the program frees once the
// limit is set varies, and with it whether the driver runs short: of four
// rounds, some do.
TEST(ResizeStorm, ABurstOfResizesWhileTheDriverRunsOutOfMemoryEndsDrawnAtTheWindowsSize)
{
    const std::vector<std::pair<int, int>> sizes{{1200, 1000}, {1100, 950}, {1000, 900}, {1150, 980}};
    std::vector<std::pair<int, int>> notDrawn;
    const StormEnd end = stormInWindow("a storm while the driver runs short", update, [&](e2e::XClient& x) {
        burstOfResizes(x);
        for (const auto& [width, height] : sizes) {
            // At rest at a small size, so that little is freed once the
            // limit is set, and without the reserve, which the first
            // allocation to fail would give back.
            x.resize(300, 200);
            if (!shownLaidOutAt(x, 300, 200)) {
                notDrawn.emplace_back(300, 200);
                return;
            }
            std::this_thread::sleep_for(300ms);
            releaseMemoryReserve();
            rlimit before{};
            getrlimit(RLIMIT_AS, &before);
            const rlimit tight{addressSpaceUsed() + std::size_t{11} * width * height, before.rlim_max};
            setrlimit(RLIMIT_AS, &tight);
            x.resize(width, height);
            std::this_thread::sleep_for(500ms);
            setrlimit(RLIMIT_AS, &before);
            if (!shownLaidOutAt(x, width, height)) {
                notDrawn.emplace_back(width, height);
            }
        }
    });
    EXPECT_NE(end.said.find("tessella: out of memory: the window's buffers"), std::string::npos)
        << "the driver never ran short";
    EXPECT_EQ(std::pair(end.editor.width, end.editor.height), sizes.back()) << "the editor's layout";
    EXPECT_TRUE(notDrawn.empty()) << "not drawn at " << notDrawn[0].first << " x " << notDrawn[0].second;
}

} // namespace

// The scene when memory runs out on the main thread, against a real GL
// context: its allocations made to fail in turn.
#include <gtest/gtest.h>

#include <glad/gl.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

#include "app/memory-reserve.h"
#include "app/render-layers.h"
#include "bridge/gles3-export.h"
#include "bridge/glfw-export.h"
#include "failing-allocation.h"
#include "failing-storage.h"
#include "gl-test-window.h"
#include "scene-driver.h"
#include "tessella-window.h"

using namespace std::chrono_literals;

namespace {

constexpr const char* TITLE = "scene memory under test";

class SceneMemory : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        window = openGlTestWindow(TITLE);
        ASSERT_NE(window, nullptr);
    }

    static void TearDownTestSuite() { bridge::terminate(); }

    static RenderLayers layers(const VertexArray& grid = {}) { return std::get<RenderLayers>(createLayers(grid)); }

    static GLFWwindow* window;
};

GLFWwindow* SceneMemory::window = nullptr;

// Triangles over the whole viewport: a few make frames go through pictures.
VertexArray heavy(int count)
{
    VertexArray out;
    for (int i = 0; i < count; ++i) {
        out.insert(out.end(), {-1, -1, 3, -1, -1, 3});
    }
    return out;
}

// One thin grid line, and triangles that make frames go through pictures
// with a small one among them.
VertexArray gridLine() { return {0.5f, -1, 0.52f, -1, 0.5f, 1, 0.52f, -1, 0.52f, 1, 0.5f, 1}; }
VertexArray heavyAndSmall()
{
    VertexArray triangles = heavy(20);
    triangles.insert(triangles.end(), {0.3f, -0.6f, 0.9f, -0.5f, 0.6f, 0.4f});
    return triangles;
}

// A grid line taken away is repainted in its boxes, which takes memory;
// with each allocation of the command failing in turn, the whole picture
// is redrawn instead, and the picture is the same.
TEST_F(SceneMemory, AnAllocationThatFailsInACommandRedrawsThePictureWhole)
{
    bridge::viewport(200, 100);
    const VertexArray grid = gridLine();
    const VertexArray triangles = heavyAndSmall();
    const RenderLayers made = layers(grid);
    const auto shown = [](Scene& scene) {
        finishSlices(scene);
        drawDueFrame(scene);
        std::vector<std::uint8_t> pixels(4 * 200 * 100);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, scene.gl.pictures->shown.framebuffer);
        glReadPixels(0, 0, 200, 100, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return pixels;
    };
    const auto loaded = [&](const VertexArray& g) {
        Scene scene = makeScene(made, static_cast<int>(grid.size()), 200, 100, false);
        DrawCommand load = ReplaceAllLayers{{}, g, triangles};
        applyCommand(scene, std::move(load));
        finishSlices(scene);
        return scene;
    };
    Scene without = loaded({});
    const std::vector<std::uint8_t> expected = shown(without);
    // Once through first, so that the renderer has built its code for every
    // path: only the scene's own allocations are then made to fail.
    {
        Scene scene = loaded(grid);
        shown(scene);
        DrawCommand hide = ReplaceGrid{{}};
        applyCommand(scene, std::move(hide));
        ASSERT_TRUE(shown(scene) == expected);
    }
    bool failed = true;
    for (long count = 0; failed && count < 1000; ++count) {
        Scene scene = loaded(grid);
        shown(scene);
        DrawCommand hide = ReplaceGrid{{}};
        testing::internal::CaptureStderr();
        testsupport::failAllocationAfter(count);
        applyCommand(scene, std::move(hide));
        failed = testsupport::allocationFailed();
        testsupport::failAllocationAfter(-1);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(shown(scene) == expected) << "allocation " << count << " failing";
        if (failed) {
            EXPECT_NE(said.find("out of memory"), std::string::npos) << count;
        }
    }
    EXPECT_FALSE(failed) << "allocations still failing after 1000";
}

std::vector<std::uint8_t> plainFrame(const Scene& scene)
{
    bridge::viewport(scene.model.area.width, scene.model.area.height);
    drawFrame(scene.gl.layers, scene.model.layers.counts);
    return windowPixels(scene.model.area.width, scene.model.area.height);
}

long linesSaying(const std::string& said, const std::string& what)
{
    long lines = 0;
    for (auto at = said.find(what); at != std::string::npos; at = said.find(what, at + 1)) {
        ++lines;
    }
    return lines;
}

// A drawing loaded, its picture drawn and shown, then the window made
// smaller and the drawing loaded again: the frame then drawn.
void loadAndResize(Scene& scene, DrawCommand& load, DrawCommand& again)
{
    applyCommand(scene, std::move(load));
    finishSlices(scene);
    drawDueFrame(scene);
    fitScene(scene, DrawnArea{180, 90});
    // A resize alone wants no frame where the drawing is plain (a layer lost
    // makes it so): the editor's layout for the size comes with the next
    // command. The frame at the new size is wanted here all the same.
    scene.model.frame = FrameWanted{};
    finishSlices(scene);
    drawDueFrame(scene);
    applyCommand(scene, std::move(again));
    finishSlices(scene);
    drawDueFrame(scene);
}

std::vector<std::uint8_t> loadedAndResized(Scene& scene, const VertexArray& grid, const VertexArray& triangles)
{
    DrawCommand load = ReplaceAllLayers{{}, grid, triangles};
    DrawCommand again = load;
    loadAndResize(scene, load, again);
    return windowPixels(180, 90);
}

// Each storage GL makes, in turn, reported out of memory: a picture not
// made at a size is said once and that size drawn plainly, a shown copy
// not made leaves frames copying the picture until it is tried again, a layer not stored draws
// nothing of it until stored; no frame draws from storage not made, so
// each is the plain frame of what the layers hold.
TEST_F(SceneMemory, StorageThatGlCannotMakeIsNeverDrawnFrom)
{
    const VertexArray grid = gridLine();
    const VertexArray triangles = heavyAndSmall();
    const RenderLayers made = layers();
    std::vector<std::uint8_t> whole;
    {
        Scene scene = makeScene(made, 0, 200, 100, false);
        whole = loadedAndResized(scene, grid, triangles);
        ASSERT_TRUE(scene.gl.pictures.has_value());
        ASSERT_EQ(drawingOf(scene.model.phase), Drawing::Cached);
        ASSERT_TRUE(whole == plainFrame(scene));
    }
    bool failed = true;
    long count = 0;
    for (; failed && count < 100; ++count) {
        Scene scene = makeScene(made, 0, 200, 100, false);
        testing::internal::CaptureStderr();
        testsupport::failStorageAfter(count);
        const std::vector<std::uint8_t> shown = loadedAndResized(scene, grid, triangles);
        failed = testsupport::storageFailed();
        testsupport::failStorageAfter(-1);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "storage " << count << " failing";
        EXPECT_LE(linesSaying(said, "no offscreen picture"), 1) << said;
        EXPECT_TRUE(shown == plainFrame(scene)) << "storage " << count << " failing: " << said;
        if (linesSaying(said, "no GL storage") == 0) {
            EXPECT_TRUE(shown == whole) << "storage " << count << " failing: " << said;
        }
        EXPECT_LE(linesSaying(said, "tessella:"), 1) << said;
    }
    EXPECT_GT(count, 4) << "the pictures, the shown copy and the layers make storage";
    EXPECT_FALSE(failed) << "storage still failing after 100";
}

// The scene's own allocations, failing in turn while a drawing is loaded,
// drawn on its pictures, shown, and drawn again at another size: none
// escapes, what fails is said in the one line, and every frame is the plain
// one. The renderer's allocations are left alone: it cannot take a throw.
TEST_F(SceneMemory, AnAllocationThatFailsWhilePicturesAreMadeAndDrawnLeavesFramesPlain)
{
    const VertexArray triangles = heavy(20);
    const RenderLayers made = layers();
    std::vector<std::uint8_t> whole;
    {
        Scene scene = makeScene(made, 0, 200, 100, false);
        whole = loadedAndResized(scene, {}, triangles);
    }
    bool failed = true;
    long count = 0;
    for (; failed && count < 1000; ++count) {
        Scene scene = makeScene(made, 0, 200, 100, false);
        DrawCommand load = ReplaceAllLayers{{}, {}, triangles};
        DrawCommand again = load;
        testing::internal::CaptureStderr();
        testsupport::failOwnAllocationAfter(count);
        EXPECT_NO_THROW(loadAndResize(scene, load, again)) << "allocation " << count << " failing";
        failed = testsupport::allocationFailed();
        testsupport::failAllocationAfter(-1);
        const std::vector<std::uint8_t> shown = windowPixels(180, 90);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(shown == whole) << "allocation " << count << " failing";
        if (failed) {
            EXPECT_EQ(said, "tessella: out of memory: std::bad_alloc\n") << count;
        }
    }
    EXPECT_GT(count, 1) << "making the pictures allocates";
    EXPECT_FALSE(failed) << "allocations still failing after 1000";
}

// The address space this process has mapped.
rlim_t mappedBytes()
{
    std::ifstream statm("/proc/self/statm");
    rlim_t pages = 0;
    statm >> pages;
    return pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
}

// For its life, an address-space limit of room beyond what is mapped now.
class AddressLimit {
public:
    explicit AddressLimit(rlim_t room)
    {
        getrlimit(RLIMIT_AS, &before);
        rlimit limited = before;
        limited.rlim_cur = mappedBytes() + room;
        set = setrlimit(RLIMIT_AS, &limited) == 0;
    }
    ~AddressLimit() { setrlimit(RLIMIT_AS, &before); }
    AddressLimit(const AddressLimit&) = delete;
    AddressLimit& operator=(const AddressLimit&) = delete;
    bool set = false;

private:
    rlimit before{};
};

// More triangles than a piece holds, each costing its setup only, so that
// frames go through pictures, and a last one drawn after the first piece.
VertexArray manyThenOne()
{
    VertexArray triangles(static_cast<std::size_t>(TRIANGLE_FLOATS) * (PIECE_TRIANGLES + 10), 0.0f);
    triangles.insert(triangles.end(), {0.3f, -0.6f, 0.9f, -0.5f, 0.6f, 0.4f});
    return triangles;
}

// With less address space left than the driver is to keep for itself, no
// picture is drawn on: the reserve is given back, the line said once, and
// frames draw the layers in pieces, the same pixels as at once.
TEST_F(SceneMemory, AddressSpaceTooShortForTheDriverLeavesFramesPlainInPieces)
{
    const RenderLayers made = layers();
    Scene scene = makeScene(made, 0, 200, 100, false);
    const VertexArray triangles = manyThenOne();
    DrawCommand load = ReplaceAllLayers{{}, gridLine(), triangles};
    holdMemoryReserve();
    ASSERT_TRUE(memoryReserveHeld());
    testing::internal::CaptureStderr();
    {
        AddressLimit limit(DRIVER_ROOM_BYTES / 4);
        ASSERT_TRUE(limit.set);
        ASSERT_FALSE(addressRoomFor(DRIVER_ROOM_BYTES));
        applyCommand(scene, std::move(load));
        finishSlices(scene);
        bridge::viewport(200, 100);
        drawDueFrame(scene);
    }
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, "tessella: no offscreen picture can be made at 200 x 100; every frame draws every layer there\n");
    EXPECT_FALSE(memoryReserveHeld());
    EXPECT_TRUE(std::holds_alternative<NoPicture>(scene.model.phase));
    EXPECT_TRUE(framesInPieces(scene.model.phase));
    const std::vector<std::uint8_t> inPieces = windowPixels(200, 100);
    EXPECT_TRUE(inPieces == plainFrame(scene)) << "the pieces draw what one draw does";
    // The last triangle, drawn after the first piece, around its middle.
    const std::size_t middle = 4 * (38 * 200 + 160);
    EXPECT_EQ(inPieces[middle], 0) << "the last triangle is drawn";
}

// Frames in pieces once even the reserve is spent: with less room than the
// driver is to keep, smaller pieces draw the same pixels; with room for no
// piece, none is drawn, since the driver may never finish it: the frame is
// left unfinished and still wanted. Once the room is back it is drawn
// whole, and the reserve is held again for the next time memory runs short.
TEST_F(SceneMemory, AFrameInPiecesWithoutRoomForTheDriverWaitsForTheRoom)
{
    const RenderLayers made = layers();
    Scene scene = makeScene(made, 0, 200, 100, false);
    DrawCommand load = ReplaceAllLayers{{}, gridLine(), manyThenOne()};
    holdMemoryReserve();
    testing::internal::CaptureStderr();
    {
        AddressLimit limit(DRIVER_ROOM_BYTES / 4);
        ASSERT_TRUE(limit.set);
        applyCommand(scene, std::move(load));
        finishSlices(scene);
    }
    ASSERT_TRUE(framesInPieces(scene.model.phase));
    ASSERT_FALSE(memoryReserveHeld());
    const std::vector<std::uint8_t> plain = plainFrame(scene);
    SceneClock::time_point retryAt{};
    {
        AddressLimit limit(DRIVER_ROOM_BYTES / 4);
        ASSERT_TRUE(limit.set);
        bridge::viewport(200, 100);
        EXPECT_TRUE(drawDueFrame(scene)) << "smaller pieces fit";
        EXPECT_TRUE(windowPixels(200, 100) == plain) << "the smaller pieces draw what one draw does";
    }
    {
        AddressLimit limit(DRIVER_ROOM_BYTES / PIECE_TRIANGLES * LEAST_PIECE_TRIANGLES / 2);
        ASSERT_TRUE(limit.set);
        bridge::viewport(200, 100);
        // The window's contents lost, say: the frame shown is wanted again.
        scene.model.frame = FrameWanted{};
        EXPECT_FALSE(drawDueFrame(scene)) << "a frame drawn without room for the driver";
        const auto* putOff = std::get_if<FramePutOff>(&scene.model.frame);
        ASSERT_NE(putOff, nullptr) << "the frame put off is still wanted";
        retryAt = putOff->until;
        EXPECT_TRUE(frameDue(scene.model, retryAt)) << "and tried again";
        EXPECT_FALSE(memoryReserveHeld());
    }
    testing::internal::GetCapturedStderr();
    bridge::viewport(200, 100);
    EXPECT_TRUE(drawDueFrame(scene, retryAt));
    EXPECT_FALSE(frameDue(scene.model, SceneClock::now()));
    EXPECT_TRUE(memoryReserveHeld()) << "the reserve is not held again once there is room";
    const std::vector<std::uint8_t> drawn = windowPixels(200, 100);
    EXPECT_TRUE(drawn == plain);
    EXPECT_EQ(drawn[4 * (38 * 200 + 160)], 0) << "the last triangle is drawn";
}

} // namespace

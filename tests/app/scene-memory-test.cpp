// The scene when memory runs out on the main thread, against a real GL
// context: its allocations made to fail in turn.
#include <gtest/gtest.h>

#include <glad/gl.h>

#include <string>

#include "app/render-layers.h"
#include "app/scene.h"
#include "bridge/gles3-export.h"
#include "bridge/glfw-export.h"
#include "failing-allocation.h"
#include "tessella-window.h"

using namespace std::chrono_literals;

namespace {

constexpr const char* TITLE = "scene memory under test";

class SceneMemory : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        setenv("DISPLAY", e2e::sharedDisplay().name().c_str(), 1);
        setenv("LP_NUM_THREADS", "1", 1);
        ASSERT_NE(bridge::init(), 0);
        bridge::windowHint(bridge::CONTEXT_VERSION_MAJOR, 3);
        bridge::windowHint(bridge::DEPRECATED, bridge::GLFW_FFI_FALSE);
        bridge::windowHint(bridge::SAMPLES, 4);
        window = bridge::createWindow(200, 100, TITLE);
        ASSERT_NE(window, nullptr);
        bridge::makeContextCurrent(window);
        ASSERT_NE(bridge::loadGlad(), 0);
    }

    static void TearDownTestSuite() { bridge::terminate(); }

    static RenderLayers layers()
    {
        auto made = createLayers({});
        return std::get<RenderLayers>(made);
    }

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

void finishSlices(Scene& scene)
{
    for (int i = 0; sliceLeft(scene) && i < 100000; ++i) {
        drawNextSlice(scene);
    }
}

// A grid line taken away is repainted in its boxes, which takes memory;
// with each allocation of the command failing in turn, the whole picture
// is redrawn instead, and the picture is the same.
TEST_F(SceneMemory, AnAllocationThatFailsInACommandRedrawsThePictureWhole)
{
    bridge::viewport(200, 100);
    const VertexArray grid{0.5f, -1, 0.52f, -1, 0.5f, 1, 0.52f, -1, 0.52f, 1, 0.5f, 1};
    VertexArray triangles = heavy(20);
    triangles.insert(triangles.end(), {0.3f, -0.6f, 0.9f, -0.5f, 0.6f, 0.4f});
    const RenderLayers made =
        createLayers(grid).index() == 0 ? std::get<RenderLayers>(createLayers(grid)) : RenderLayers{};
    const auto shown = [](Scene& scene) {
        finishSlices(scene);
        drawSceneFrame(scene, SceneClock::now());
        std::vector<std::uint8_t> pixels(4 * 200 * 100);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, scene.pictures->shown.framebuffer);
        glReadPixels(0, 0, 200, 100, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return pixels;
    };
    const auto loaded = [&](const VertexArray& g) {
        Scene scene = makeScene(made, static_cast<int>(grid.size()), 200, 100, false);
        DrawCommand load = ReplaceAllLayers{{}, g, triangles};
        applyCommand(scene, load, SceneClock::now());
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
        applyCommand(scene, hide, SceneClock::now());
        ASSERT_TRUE(shown(scene) == expected);
    }
    bool failed = true;
    for (long count = 0; failed && count < 1000; ++count) {
        Scene scene = loaded(grid);
        shown(scene);
        DrawCommand hide = ReplaceGrid{{}};
        testing::internal::CaptureStderr();
        testsupport::failAllocationAfter(count);
        applyCommand(scene, hide, SceneClock::now());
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

} // namespace

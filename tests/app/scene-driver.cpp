#include "scene-driver.h"

#include <utility>

#include <glad/gl.h>
#include <gtest/gtest.h>

Scene makeScene(const RenderLayers& layers, int initialGridFloats, int width, int height, bool plainOnly)
{
    Scene scene{makeRenderModel(initialGridFloats, DrawnArea{width, height}, plainOnly), makeRenderGl(layers, [] {})};
    // The copies warmed up once the first frame is shown draw into the
    // window's back buffer, which the tests read instead of showing it.
    scene.model.copiesWarm = CopiesWarm::Done;
    return scene;
}

void applyCommand(Scene& scene, DrawCommand command, SceneClock::time_point now)
{
    takeEvent(scene.model, scene.gl, CommandTaken{std::move(command), now});
}

void fitScene(Scene& scene, const DrawnArea& area, SceneClock::time_point now)
{
    takeEvent(scene.model, scene.gl, WindowRead{area, scene.model.dispatched, false, now});
}

void drawNextSlice(Scene& scene)
{
    const auto now = SceneClock::now();
    // A frame shown can owe one more (the second after a resize), no more.
    for (int frames = 0; frameDue(scene.model, now) && frames < 3; ++frames) {
        takeEvent(scene.model, scene.gl, PassIdle{now});
    }
    ASSERT_FALSE(frameDue(scene.model, now)) << "frames due without end";
    takeEvent(scene.model, scene.gl, PassIdle{now});
}

void finishSlices(Scene& scene)
{
    for (int i = 0; sliceLeft(scene.model) && i < 100000; ++i) {
        drawNextSlice(scene);
    }
}

bool drawDueFrame(Scene& scene, SceneClock::time_point now)
{
    EXPECT_TRUE(frameDue(scene.model, now)) << "no frame due";
    takeEvent(scene.model, scene.gl, PassIdle{now});
    return !std::holds_alternative<FramePutOff>(scene.model.frame);
}

std::vector<std::uint8_t> windowPixels(int width, int height)
{
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(4 * width * height));
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

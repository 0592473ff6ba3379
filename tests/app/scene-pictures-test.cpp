// The scene's pictures against a real GL context (Mesa under the tests' own
// Xvfb): what is drawn on them, redrawn and shown, pixel for pixel.
#include <gtest/gtest.h>

#include <glad/gl.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "app/render-layers.h"
#include "bridge/gles3-export.h"
#include "bridge/glfw-export.h"
#include "gl-test-window.h"
#include "heavy-layers.h"
#include "scene-driver.h"
#include "tessella-window.h"

using namespace std::chrono_literals;

namespace {

class ScenePictures : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        window = openGlTestWindow("scene pictures under test");
        ASSERT_NE(window, nullptr);
    }

    static void TearDownTestSuite() { bridge::terminate(); }

    static RenderLayers layers(const VertexArray& grid = {}) { return testLayers(grid); }

    inline static GLFWwindow* window = nullptr;
};

// count small triangles side by side from the bottom left of clip space,
// forty to a row, moved right by shift.
VertexArray rowOfTriangles(int count, float shift = 0.0f)
{
    VertexArray out;
    for (int i = 0; i < count; ++i) {
        const float x = -1.0f + static_cast<float>(i % 40) * 0.05f + shift;
        const float y = -1.0f + static_cast<float>(i / 40) * 0.05f;
        out.insert(out.end(), {x, y, x + 0.04f, y, x, y + 0.04f});
    }
    return out;
}

// A scene at 200 x 100 with the grid and triangles given, its pictures drawn to the end.
Scene completeScene(const RenderLayers& made, const VertexArray& grid, const VertexArray& triangles)
{
    bridge::viewport(200, 100);
    Scene scene = makeScene(made, static_cast<int>(grid.size()), 200, 100, false);
    applyCommand(scene, ReplaceAllLayers{{}, grid, triangles});
    finishSlices(scene);
    return scene;
}

TEST_F(ScenePictures, APictureIsRedrawnOnlyForNewLayerContentAndTakesAppendedTrianglesAndCheapRemovalsAtOnce)
{
    const VertexArray grid = rowOfTriangles(2, 0.5f);
    const VertexArray two = heavy(rowOfTriangles(2));
    const VertexArray three = heavy(rowOfTriangles(3));
    VertexArray nudged = two;
    nudged[7] += 0.01f;
    // Repainted: redrawn at once in the boxes of what was taken away.
    enum Outcome { KEPT, REPAINTED, REDRAWN, PLAIN };
    struct Case {
        const char* name;
        DrawCommand command;
        Outcome outcome;
        int triangles;
        double slicePixels = FIRST_SLICE_PIXELS; // what a slice may cost
    };
    const std::vector<Case> cases{
        {"markers replaced", ReplaceMarkers{countingFloats(30)}, KEPT, 10},
        {"markers cleared", ClearMarkers{}, KEPT, 10},
        {"a triangle appended", ReplaceTrianglesClearMarkers{three}, KEPT, 11},
        {"the same triangles", ReplaceTrianglesAndMarkers{countingFloats(30), two}, KEPT, 10},
        {"the same grid", ReplaceGrid{grid}, KEPT, 10},
        {"a triangle appended, the rest the same", ReplaceAllLayers{{}, grid, three}, KEPT, 11},
        {"a triangle taken back", ReplaceTrianglesClearMarkers{heavy(rowOfTriangles(1))}, REPAINTED, 9},
        {"one costlier to take back than a slice", ReplaceTrianglesClearMarkers{heavy(rowOfTriangles(1))}, REDRAWN, 9,
         TRIANGLE_SETUP_PIXELS},
        {"one float changed", ReplaceTrianglesClearMarkers{nudged}, REDRAWN, 10},
        {"one float changed, with new markers", ReplaceTrianglesAndMarkers{countingFloats(30), nudged}, REDRAWN, 10},
        {"the grid hidden", ReplaceGrid{{}}, REPAINTED, 10},
        {"the grid hidden, costlier than a slice", ReplaceGrid{{}}, REDRAWN, 10, TRIANGLE_SETUP_PIXELS},
        {"a new grid", ReplaceAllLayers{{}, rowOfTriangles(3, 0.5f), two}, REDRAWN, 10},
        {"few triangles left", ReplaceTrianglesClearMarkers{rowOfTriangles(2)}, PLAIN, 2},
        {"no triangles", ReplaceTrianglesClearMarkers{{}}, PLAIN, 0},
    };
    const RenderLayers made = layers(grid);
    for (const Case& c : cases) {
        Scene scene = completeScene(made, grid, two);
        ASSERT_EQ(drawingOf(scene.model.phase), Drawing::Cached) << c.name;
        ASSERT_TRUE(frontWhole(scene.model.phase) && !sliceLeft(scene.model)) << c.name;
        drawDueFrame(scene);
        scene.model.slicePixels = c.slicePixels;
        DrawCommand command = c.command;
        // The scene starts without markers.
        const bool newMarkers = std::visit(
            [](const auto& c) {
                if constexpr (requires { c.markers; }) {
                    return !c.markers.empty();
                }
                return false;
            },
            command);
        applyCommand(scene, std::move(command));
        EXPECT_EQ(triangleCount(scene.model.layers.counts), c.triangles) << c.name;
        EXPECT_EQ(drawingOf(scene.model.phase), c.outcome == PLAIN ? Drawing::Plain : Drawing::Cached) << c.name;
        EXPECT_EQ(sliceLeft(scene.model), c.outcome == REDRAWN) << c.name;
        // The last whole picture stays on show while the new one is drawn.
        EXPECT_EQ(frontWhole(scene.model.phase), c.outcome != PLAIN) << c.name;
        // A picture being redrawn changes nothing on show yet but the markers.
        EXPECT_EQ(frameDue(scene.model, SceneClock::now()), c.outcome != REDRAWN || newMarkers) << c.name;
        finishSlices(scene);
        EXPECT_FALSE(sliceLeft(scene.model)) << c.name;
    }
}

// The picture frames show, resolved to one sample, read back.
std::vector<std::uint8_t> shownPixels(Scene& scene)
{
    drawDueFrame(scene);
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(4 * scene.model.area.width * scene.model.area.height));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, scene.gl.pictures->shown.framebuffer);
    glReadPixels(0, 0, scene.model.area.width, scene.model.area.height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return pixels;
}

VertexArray joined(std::initializer_list<VertexArray> parts)
{
    VertexArray out;
    for (const VertexArray& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// A vertical grid line and a horizontal one, each on whole pixels at 200 x 100.
VertexArray gridLines()
{
    return {0.5f, -1,   0.52f, -1,   0.5f, 1,     0.52f, -1,   0.52f, 1,     0.5f, 1,
            -1,   0.3f, 1,     0.3f, -1,   0.32f, 1,     0.3f, 1,     0.32f, -1,   0.32f};
}

// A grid line, or a triangle, taken away is redrawn within its boxes, at
// once or in slices on a copy of the front: either way the picture is the
// one drawn whole without it.
TEST_F(ScenePictures, WhatIsTakenAwayIsRedrawnInItsBoxesToThePictureDrawnWholeWithoutIt)
{
    // Twenty triangles over the left half keep frames on the picture; the
    // right half shows the grid lines and small triangles over them.
    VertexArray left;
    for (int i = 0; i < 20; ++i) {
        left.insert(left.end(), {-1, -1, 0, -1, -1, 1});
    }
    const VertexArray grid = gridLines();
    const VertexArray kept = joined({left, rowOfTriangles(40, 1.2f)});
    const VertexArray newest{0.3f, -0.6f, 0.9f, -0.5f, 0.6f, 0.4f};
    struct Case {
        const char* name;
        DrawCommand command;
        double slicePixels;
        bool inSlices;
        VertexArray gridAfter;
        VertexArray trianglesAfter;
    };
    const double tight = 4 * TRIANGLE_SETUP_PIXELS;
    const std::vector<Case> cases{
        {"the grid hidden at once", ReplaceGrid{{}}, FIRST_SLICE_PIXELS, false, {}, joined({kept, newest})},
        {"the grid hidden in slices", ReplaceGrid{{}}, tight, true, {}, joined({kept, newest})},
        {"a triangle taken back at once", ReplaceTrianglesClearMarkers{kept}, FIRST_SLICE_PIXELS, false, grid, kept},
        {"a triangle taken back in slices", ReplaceTrianglesClearMarkers{kept}, tight, true, grid, kept},
    };
    const RenderLayers made = layers(grid);
    for (const Case& c : cases) {
        Scene whole = completeScene(made, c.gridAfter, c.trianglesAfter);
        ASSERT_EQ(drawingOf(whole.model.phase), Drawing::Cached) << c.name;
        const std::vector<std::uint8_t> expected = shownPixels(whole);

        Scene scene = completeScene(made, grid, joined({kept, newest}));
        ASSERT_EQ(drawingOf(scene.model.phase), Drawing::Cached) << c.name;
        EXPECT_NE(shownPixels(scene), expected) << c.name << ": nothing to take away";
        scene.model.slicePixels = c.slicePixels;
        DrawCommand command = c.command;
        applyCommand(scene, std::move(command));
        EXPECT_EQ(sliceLeft(scene.model), c.inSlices) << c.name;
        const Redraw* redraw = redrawOf(scene.model.phase);
        const auto* notBegun = redraw != nullptr ? std::get_if<RedrawNotBegun>(&redraw->stage) : nullptr;
        EXPECT_EQ(notBegun != nullptr && !notBegun->boxes.empty(), c.inSlices) << c.name;
        int slices = 0;
        for (; sliceLeft(scene.model) && slices < 1000; ++slices) {
            // Slices stay this small, so that every box takes several.
            scene.model.slicePixels = c.slicePixels;
            drawNextSlice(scene);
        }
        EXPECT_EQ(slices > 2, c.inSlices) << c.name;
        EXPECT_TRUE(shownPixels(scene) == expected) << c.name;
    }
}

// A plainly drawn canvas that a command brings to a picture shows the
// layers as they were, all of the old grid too, until the new picture is
// whole: the front is drawn from them before the command's arrays replace them.
TEST_F(ScenePictures, ACanvasComingToAPictureShowsTheLayersBeforeTheCommandUntilThePictureIsWhole)
{
    const VertexArray lines = gridLines();
    const VertexArray oneLine(lines.begin(), lines.begin() + 12);
    bridge::viewport(200, 100);
    Scene scene = makeScene(layers(lines), static_cast<int>(lines.size()), 200, 100, false);
    applyCommand(scene, ReplaceAllLayers{{}, lines, {}});
    ASSERT_EQ(drawingOf(scene.model.phase), Drawing::Plain);
    drawDueFrame(scene);
    const std::vector<std::uint8_t> plain = windowPixels(200, 100);

    applyCommand(scene, ReplaceAllLayers{{}, oneLine, heavy()});
    ASSERT_TRUE(sliceLeft(scene.model));
    ASSERT_TRUE(frontWhole(scene.model.phase));
    // The window's contents lost meanwhile: the frame shows what it showed.
    scene.model.frame = FrameWanted{};
    drawDueFrame(scene);
    EXPECT_TRUE(windowPixels(200, 100) == plain);
}

TEST_F(ScenePictures, ALargeLayerIsRedrawnInBoundedSlicesUntilItIsWholeAndOnlyThenShown)
{
    const int total = 5000;
    const VertexArray triangles = rowOfTriangles(total);
    Scene scene = completeScene(layers(), {}, {});
    ASSERT_EQ(drawingOf(scene.model.phase), Drawing::Plain);
    const auto start = SceneClock::now();
    applyCommand(scene, ReplaceTrianglesClearMarkers{triangles}, start);
    ASSERT_EQ(drawingOf(scene.model.phase), Drawing::Cached);
    // The plain picture shown before stays on show meanwhile.
    const auto* redrawing = std::get_if<RedrawBehind>(&scene.model.phase);
    ASSERT_NE(redrawing, nullptr);
    EXPECT_EQ(redrawing->meanwhile, ShownMeanwhile{PlainFront{total}});
    int slices = 0;
    int drawn = 0;
    while (sliceLeft(scene.model)) {
        const Slice expected = sliceFrom(triangles, drawn, total, scene.model.slicePixels, Viewport{200, 100});
        if (slices == 0) {
            EXPECT_EQ(expected, sliceFrom(triangles, 0, total, FIRST_SLICE_PIXELS, Viewport{200, 100}));
        }
        drawNextSlice(scene);
        ++slices;
        if (slices == 1 && sliceLeft(scene.model)) {
            // Progress, once due, is held back while the editor's answer is
            // awaited; a frame wanted for a command's result is not.
            RenderModel copy = scene.model;
            redrawOf(copy.phase)->pixelsLeft = 1e12;
            copy.frame = FrameCurrent{};
            const auto later = start + 10s;
            EXPECT_TRUE(frameDue(copy, later));
            copy.answerBy = later + 1s;
            EXPECT_FALSE(frameDue(copy, later));
            copy.frame = FrameWanted{};
            EXPECT_TRUE(frameDue(copy, later));
        }
        const int now = sliceLeft(scene.model) ? trianglesHeld(*redrawOf(scene.model.phase)) : total;
        EXPECT_EQ(now - drawn, expected.triangles) << "slice " << slices;
        drawn = now;
        ASSERT_LT(slices, total);
    }
    EXPECT_EQ(drawn, total);
    EXPECT_GT(slices, 1);
    EXPECT_TRUE(frontWhole(scene.model.phase));
    EXPECT_TRUE(frameDue(scene.model, start));
}

// Frames draw the one-sample picture into the window instead of copying it;
// both must give every pixel exactly, at the window's top or lower down.
TEST_F(ScenePictures, APictureDrawnIntoTheWindowIsItsCopyPixelForPixelAtAnyLowerEdge)
{
    constexpr int WIDTH = 200;
    constexpr int HEIGHT = 60;
    OffscreenBuffer picture = makeOffscreenBuffer(true);
    ASSERT_TRUE(sizeOffscreenBuffer(picture, WIDTH, HEIGHT));
    std::vector<std::uint8_t> pattern(4 * WIDTH * HEIGHT);
    for (int y = 0; y < HEIGHT; ++y) {
        for (int x = 0; x < WIDTH; ++x) {
            std::uint8_t* texel = &pattern[static_cast<std::size_t>(4 * (y * WIDTH + x))];
            texel[0] = static_cast<std::uint8_t>(x);
            texel[1] = static_cast<std::uint8_t>(4 * y);
            texel[2] = static_cast<std::uint8_t>(x ^ y);
            texel[3] = 255;
        }
    }
    glBindTexture(GL_TEXTURE_2D, picture.texture);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, WIDTH, HEIGHT, GL_RGBA, GL_UNSIGNED_BYTE, pattern.data());
    const std::optional<RenderLayer> drawer = makePictureDrawer();
    ASSERT_TRUE(drawer.has_value());

    const auto windowAfter = [&](const std::function<void()>& put) {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glViewport(0, 0, 200, 100);
        glClearColor(0.0f, 0.0f, 1.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        put();
        std::vector<std::uint8_t> pixels(4 * 200 * 100);
        glReadPixels(0, 0, 200, 100, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        return pixels;
    };
    for (const int bottom : {0, 40}) {
        std::vector<std::uint8_t> expected;
        for (int i = 0; i < 200 * 100; ++i) {
            expected.insert(expected.end(), {0, 0, 255, 255});
        }
        std::copy(pattern.begin(), pattern.end(), expected.begin() + 4 * 200 * bottom);
        EXPECT_EQ(windowAfter([&] { drawIntoWindow(picture, *drawer, bottom); }), expected)
            << "drawn, lower edge at " << bottom;
        EXPECT_EQ(glIsEnabled(GL_MULTISAMPLE), GL_TRUE) << "what is drawn next is multisampled again";
        EXPECT_EQ(windowAfter([&] { copyIntoWindow(picture, bottom); }), expected)
            << "copied, lower edge at " << bottom;
    }
    releaseOffscreenBuffer(picture);
}

TEST_F(ScenePictures, SmallDrawingsAreDrawnPlainlyWithoutOffscreenStorage)
{
    bridge::viewport(200, 100);
    Scene scene = makeScene(layers(rowOfTriangles(2)), 4, 200, 100, false);
    EXPECT_TRUE(frameDue(scene.model, SceneClock::now()));
    drawDueFrame(scene);
    EXPECT_FALSE(frameDue(scene.model, SceneClock::now()));
    DrawCommand glyph = ReplaceTrianglesClearMarkers{rowOfTriangles(50)};
    applyCommand(scene, std::move(glyph));
    EXPECT_EQ(drawingOf(scene.model.phase), Drawing::Plain);
    EXPECT_FALSE(sliceLeft(scene.model));
    drawDueFrame(scene);
    EXPECT_FALSE(scene.gl.pictures.has_value());

    Scene plainOnly = makeScene(layers(), 0, 200, 100, true);
    DrawCommand large = ReplaceTrianglesClearMarkers{heavy()};
    applyCommand(plainOnly, std::move(large));
    EXPECT_EQ(drawingOf(plainOnly.model.phase), Drawing::Plain);
    EXPECT_FALSE(plainOnly.gl.pictures.has_value());
}

TEST_F(ScenePictures, WithoutStorageAtASizeFramesDrawTheLayersThemselvesAndSaySoOnce)
{
    Scene scene = completeScene(layers(rowOfTriangles(2)), rowOfTriangles(2), heavy());
    ASSERT_EQ(drawingOf(scene.model.phase), Drawing::Cached);
    ASSERT_EQ(scene.gl.pictures->front.width, 200);
    // No window to draw into: plain, and nothing to say.
    testing::internal::CaptureStderr();
    fitScene(scene, DrawnArea{0, 0});
    EXPECT_EQ(drawingOf(scene.model.phase), Drawing::Plain);
    EXPECT_EQ(scene.gl.pictures->front.width, 0);
    EXPECT_EQ(scene.gl.pictures->back.width, 0);
    // Beyond what a renderbuffer may be, twice.
    GLint largest = 0;
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &largest);
    for (int round = 0; round < 2; ++round) {
        fitScene(scene, DrawnArea{largest + 1 + round, 100});
        finishSlices(scene);
        EXPECT_EQ(drawingOf(scene.model.phase), Drawing::Plain);
        EXPECT_EQ(scene.gl.pictures->front.width + scene.gl.pictures->back.width, 0);
        drawDueFrame(scene);
    }
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_NE(said.find("no offscreen picture"), std::string::npos) << said;
    GLint framebuffer = -1;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &framebuffer);
    EXPECT_EQ(framebuffer, 0);

    bridge::viewport(200, 100);
    fitScene(scene, DrawnArea{200, 100});
    EXPECT_EQ(drawingOf(scene.model.phase), Drawing::Cached);
    finishSlices(scene);
    EXPECT_TRUE(frontWhole(scene.model.phase));
    EXPECT_EQ(scene.gl.pictures->front.width, 200);
}

} // namespace

// The layers against a real GL context (Mesa under the test's own Xvfb).
#include <gtest/gtest.h>

#include <glad/gl.h>

#include <cstdlib>
#include <numeric>

#include "app/layer-cache.h"
#include "app/render-layers.h"
#include "bridge/gles3-export.h"
#include "bridge/glfw-export.h"
#include "tessella-window.h"

namespace {

class GlContext : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        setenv("DISPLAY", e2e::sharedDisplay().name().c_str(), 1);
        setenv("LP_NUM_THREADS", "1", 1);
        ASSERT_NE(bridge::init(), 0);
        bridge::windowHint(bridge::CONTEXT_VERSION_MAJOR, 3);
        bridge::windowHint(bridge::DEPRECATED, bridge::GLFW_FFI_FALSE);
        bridge::windowHint(bridge::SAMPLES, 4);
        window = bridge::createWindow(200, 100, "layers under test");
        ASSERT_NE(window, nullptr);
        bridge::makeContextCurrent(window);
        ASSERT_NE(bridge::loadGlad(), 0);
    }

    static void TearDownTestSuite() { bridge::terminate(); }

    static GLint bufferSize(std::uint32_t buffer)
    {
        GLint size = -1;
        glBindBuffer(GL_ARRAY_BUFFER, buffer);
        glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
        return size;
    }

    static std::vector<float> bufferContents(std::uint32_t buffer)
    {
        std::vector<float> contents(static_cast<std::size_t>(bufferSize(buffer)) / sizeof(float));
        glGetBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(contents.size() * sizeof(float)),
                           contents.data());
        return contents;
    }

    static RenderLayers layers(const VertexArray& grid = {})
    {
        auto made = createLayers(grid);
        EXPECT_TRUE(std::holds_alternative<RenderLayers>(made)) << std::get<LayerError>(made).message;
        return std::get<RenderLayers>(made);
    }

    inline static GLFWwindow* window = nullptr;
};

VertexArray floats(int count)
{
    VertexArray values(static_cast<std::size_t>(count));
    std::iota(values.begin(), values.end(), 1.0f);
    return values;
}

TEST_F(GlContext, BufferDataSizesAreFourBytesPerFloat)
{
    const std::uint32_t buffer = bridge::createBuffer();
    bridge::bindBuffer(buffer);
    bridge::bufferData(nullptr, 0, bridge::STATIC_DRAW);
    EXPECT_EQ(bufferSize(buffer), 0);
    const VertexArray three{1.5f, -2.0f, 3.25f};
    bridge::bindBuffer(buffer);
    bridge::bufferData(three.data(), 3, bridge::STATIC_DRAW);
    EXPECT_EQ(bufferSize(buffer), 12);
    EXPECT_EQ(bufferContents(buffer), three);
    GLint usage = 0;
    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_USAGE, &usage);
    EXPECT_EQ(usage, GL_STATIC_DRAW);
}

TEST_F(GlContext, VertexAttribPointerTakesTheStrideInFloatsAndTheOffsetInBytes)
{
    const std::uint32_t buffer = bridge::createBuffer();
    bridge::bindBuffer(buffer);
    bridge::vertexAttribPointer(1, 3, 5, 8);
    bridge::enableVertexAttribArray(1);
    GLint size = 0, stride = 0, type = 0, normalised = 1, enabled = 0;
    glGetVertexAttribiv(1, GL_VERTEX_ATTRIB_ARRAY_SIZE, &size);
    glGetVertexAttribiv(1, GL_VERTEX_ATTRIB_ARRAY_STRIDE, &stride);
    glGetVertexAttribiv(1, GL_VERTEX_ATTRIB_ARRAY_TYPE, &type);
    glGetVertexAttribiv(1, GL_VERTEX_ATTRIB_ARRAY_NORMALIZED, &normalised);
    glGetVertexAttribiv(1, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
    void* offset = nullptr;
    glGetVertexAttribPointerv(1, GL_VERTEX_ATTRIB_ARRAY_POINTER, &offset);
    EXPECT_EQ(size, 3);
    EXPECT_EQ(stride, 20);
    EXPECT_EQ(type, GL_FLOAT);
    EXPECT_EQ(normalised, GL_FALSE);
    EXPECT_EQ(enabled, GL_TRUE);
    EXPECT_EQ(reinterpret_cast<std::intptr_t>(offset), 8);
}

TEST_F(GlContext, LayersStartEmptyExceptForTheInitialGrid)
{
    const RenderLayers made = layers(floats(384));
    EXPECT_EQ(bufferSize(made.gridLayer.buffer), 384 * 4);
    EXPECT_EQ(bufferSize(made.markerLayer.buffer), 0);
    EXPECT_EQ(bufferSize(made.triangleLayer.buffer), 0);
    EXPECT_NE(made.gridLayer.program, made.triangleLayer.program);
    EXPECT_NE(made.gridLayer.program, made.markerLayer.program);
}

struct CommandCase {
    const char* name;
    std::vector<DrawCommand> commands;
    LayerCounts expected;
};

TEST_F(GlContext, DrawCommandsSetTheCountsAsTheirLayersVertexSizesSay)
{
    const LayerCounts initial{192, 0, 0};
    const std::vector<CommandCase> cases{
        {"two marker squares", {ReplaceMarkers{floats(60)}}, {192, 0, 12}},
        {"triangles clear the markers",
         {ReplaceMarkers{floats(60)}, ReplaceTrianglesClearMarkers{floats(18)}},
         {192, 9, 0}},
        {"clear markers", {ReplaceMarkers{floats(90)}, ClearMarkers{}}, {192, 0, 0}},
        {"an empty grid", {ReplaceGrid{{}}}, {0, 0, 0}},
        {"triangles and markers", {ReplaceTrianglesAndMarkers{floats(30), floats(12)}}, {192, 6, 6}},
        {"all layers", {ReplaceAllLayers{floats(60), floats(960), floats(6)}}, {480, 3, 12}},
        {"all layers with an empty grid", {ReplaceAllLayers{{}, {}, floats(6)}}, {0, 3, 0}},
        {"incomplete vertices round down", {ReplaceAllLayers{floats(34), floats(7), floats(13)}}, {3, 6, 6}},
        {"markers come back after a clear", {ClearMarkers{}, ReplaceMarkers{floats(30)}}, {192, 0, 6}},
    };
    for (const CommandCase& c : cases) {
        const RenderLayers made = layers(floats(384));
        LayerCounts counts = initial;
        for (const DrawCommand& command : c.commands) {
            applyDrawCommand(made, counts, command);
        }
        EXPECT_EQ(counts, c.expected) << c.name;
    }
}

TEST_F(GlContext, ReplacingUploadsTheWholeArrayAndClearingKeepsTheBuffer)
{
    const RenderLayers made = layers(floats(384));
    LayerCounts counts{192, 0, 0};
    applyDrawCommand(made, counts, ReplaceAllLayers{floats(30), floats(12), floats(6)});
    EXPECT_EQ(bufferContents(made.markerLayer.buffer), floats(30));
    EXPECT_EQ(bufferContents(made.gridLayer.buffer), floats(12));
    EXPECT_EQ(bufferContents(made.triangleLayer.buffer), floats(6));

    applyDrawCommand(made, counts, ClearMarkers{});
    EXPECT_EQ(counts.markers, 0);
    EXPECT_EQ(bufferContents(made.markerLayer.buffer), floats(30));

    applyDrawCommand(made, counts, ReplaceTrianglesClearMarkers{{}});
    EXPECT_EQ(bufferSize(made.triangleLayer.buffer), 0);
    EXPECT_EQ(counts, (LayerCounts{6, 0, 0}));
}

TEST_F(GlContext, AShaderThatDoesNotCompileIsReportedWithGlsLog)
{
    const LayerDescription broken{"broken", "#version 300 es\nvoid main() { this is not glsl; }", BLACK_FRAGMENT_SHADER,
                                  PLAIN_VERTEX_FLOATS, [] {}};
    auto made = createLayer(broken);
    ASSERT_TRUE(std::holds_alternative<LayerError>(made));
    const std::string& message = std::get<LayerError>(made).message;
    EXPECT_EQ(message.rfind("the broken vertex shader does not compile: ", 0), 0u) << message;
    EXPECT_GT(message.size(), std::string("the broken vertex shader does not compile: ").size());
    EXPECT_EQ(message.find('\n'), std::string::npos);
}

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

// A scene with the grid and triangles given and its cache drawn to the end.
Scene completeScene(const RenderLayers& made, const VertexArray& grid, const VertexArray& triangles)
{
    bridge::viewport(200, 100);
    Scene scene = makeScene(made, static_cast<int>(grid.size()), true);
    DrawCommand load = ReplaceAllLayers{{}, grid, triangles};
    applyCommand(scene, load);
    do {
        drawScene(scene);
    } while (sceneUnfinished(scene));
    return scene;
}

TEST_F(GlContext, TheCacheRedrawsOnlyForNewLayerContentAndDrawsAppendedTrianglesAlone)
{
    const VertexArray grid = rowOfTriangles(2, 0.5f);
    const VertexArray two = rowOfTriangles(2);
    const VertexArray three = rowOfTriangles(3);
    VertexArray nudged = two;
    nudged[7] += 0.01f;
    struct Case {
        const char* name;
        DrawCommand command;
        bool redraws;
        int triangles;
    };
    const std::vector<Case> cases{
        {"markers replaced", ReplaceMarkers{floats(30)}, false, 2},
        {"markers cleared", ClearMarkers{}, false, 2},
        {"a triangle appended", ReplaceTrianglesClearMarkers{three}, false, 3},
        {"the same triangles", ReplaceTrianglesAndMarkers{floats(30), two}, false, 2},
        {"the same grid", ReplaceGrid{grid}, false, 2},
        {"a triangle appended, the rest the same", ReplaceAllLayers{{}, grid, three}, false, 3},
        {"a triangle taken back", ReplaceTrianglesClearMarkers{rowOfTriangles(1)}, true, 1},
        {"one float changed", ReplaceTrianglesClearMarkers{nudged}, true, 2},
        {"no triangles", ReplaceTrianglesClearMarkers{{}}, true, 0},
        {"the grid hidden", ReplaceGrid{{}}, true, 2},
        {"a new grid", ReplaceAllLayers{{}, rowOfTriangles(3, 0.5f), two}, true, 2},
    };
    const RenderLayers made = layers(grid);
    for (const Case& c : cases) {
        Scene scene = completeScene(made, grid, two);
        ASSERT_TRUE(scene.cache && scene.cache->usable) << c.name;
        DrawCommand command = c.command;
        applyCommand(scene, command);
        EXPECT_EQ(!scene.cache->gridDrawn, c.redraws) << c.name;
        EXPECT_EQ(scene.cache->drawnTriangles, c.redraws ? 0 : 2) << c.name;
        EXPECT_EQ(sceneUnfinished(scene), c.redraws || c.triangles > 2) << c.name;
        drawScene(scene);
        EXPECT_EQ(scene.cache->drawnTriangles, c.triangles) << c.name;
        EXPECT_FALSE(sceneUnfinished(scene)) << c.name;
    }
}

TEST_F(GlContext, ALargeLayerIsDrawnOntoTheCacheInBoundedSlicesUntilItIsWhole)
{
    const int total = 5000;
    const VertexArray triangles = rowOfTriangles(total);
    Scene scene = completeScene(layers(), {}, {});
    DrawCommand load = ReplaceTrianglesClearMarkers{triangles};
    applyCommand(scene, load);
    int frames = 0;
    int drawn = 0;
    while (sceneUnfinished(scene)) {
        const Slice expected = sliceFrom(triangles, drawn, total, scene.slicePixels, 200, 100);
        drawScene(scene);
        ++frames;
        EXPECT_EQ(scene.cache->drawnTriangles - drawn, expected.triangles) << "frame " << frames;
        if (frames == 1) {
            EXPECT_EQ(expected, sliceFrom(triangles, 0, total, FIRST_SLICE_PIXELS, 200, 100));
        }
        drawn = scene.cache->drawnTriangles;
        ASSERT_LT(frames, total);
    }
    EXPECT_EQ(drawn, total);
    EXPECT_GT(frames, 1);
}

TEST_F(GlContext, TheFirstFrameIsDrawnWithoutTheCacheAndTheNextMakesItsStorage)
{
    bridge::viewport(200, 100);
    Scene scene = makeScene(layers(rowOfTriangles(2)), 4, true);
    EXPECT_FALSE(sceneUnfinished(scene));
    drawScene(scene);
    EXPECT_FALSE(scene.cache->sized);
    EXPECT_TRUE(sceneUnfinished(scene));
    drawScene(scene);
    EXPECT_TRUE(scene.cache->sized && scene.cache->usable);
    EXPECT_TRUE(scene.cache->gridDrawn);
    EXPECT_FALSE(sceneUnfinished(scene));
}

TEST_F(GlContext, WithoutStorageForTheViewportEveryFrameDrawsTheLayersThemselves)
{
    Scene scene = completeScene(layers(rowOfTriangles(2)), rowOfTriangles(2), rowOfTriangles(2));
    bridge::viewport(0, 0);
    drawScene(scene);
    EXPECT_FALSE(scene.cache->usable);
    EXPECT_FALSE(sceneUnfinished(scene));
    GLint framebuffer = -1;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &framebuffer);
    EXPECT_EQ(framebuffer, 0);

    bridge::viewport(200, 100);
    drawScene(scene);
    EXPECT_TRUE(scene.cache->usable);
    EXPECT_EQ(scene.cache->width, 200);
    EXPECT_EQ(scene.cache->drawnTriangles, 2);
    EXPECT_TRUE(scene.cache->gridDrawn);
}

} // namespace

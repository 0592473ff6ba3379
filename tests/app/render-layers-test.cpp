// The layers against a real GL context (Mesa under the test's own Xvfb).
#include <gtest/gtest.h>

#include <glad/gl.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "app/render-layers.h"
#include "app/render-ops.h"
#include "bridge/gles3-export.h"
#include "bridge/glfw-export.h"
#include "gl-test-window.h"
#include "tessella-window.h"

using namespace std::chrono_literals;

namespace {

// A command as the render side applies it to the layers: its arrays kept,
// then uploaded.
void applyDrawCommand(const RenderLayers& layers, LayerCounts& counts, DrawCommand command, int unchanged = 0)
{
    // Only the counts carry over from one command to the next. The held arrays start empty on each
    // call, so unchanged alone tells how many leading floats the buffer already has; 0 has the
    // whole array written.
    HeldLayers held;
    held.counts = counts;
    // The arrays must be kept before the upload, which reads them from held as upload directs. The
    // counts come from what uploadLayers returns, not from the command.
    const Upload upload = keepArrays(held, command, unchanged);
    counts = uploadLayers(layers, held, upload);
}

// One window and its context serve all the tests here, so GL bindings outlive a test. Each test
// therefore makes its own buffers or layers instead of relying on what another left.
class GlContext : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        window = openGlTestWindow("layers under test");
        ASSERT_NE(window, nullptr);
    }

    static void TearDownTestSuite() { bridge::terminate(); }

    // The size is in bytes and covers the whole storage, spare room included. The buffer stays
    // bound to GL_ARRAY_BUFFER afterwards. The -1 shows through if GL reports an error and writes
    // nothing.
    static GLint bufferSize(std::uint32_t buffer)
    {
        GLint size = -1;
        glBindBuffer(GL_ARRAY_BUFFER, buffer);
        glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
        return size;
    }

    static std::vector<float> bufferContents(std::uint32_t buffer)
    {
        // The call to bufferSize also binds the buffer that glGetBufferSubData then reads, so it
        // has to come first. Bytes become floats here: 48 bytes give 12 floats.
        std::vector<float> contents(static_cast<std::size_t>(bufferSize(buffer)) / sizeof(float));
        glGetBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(contents.size() * sizeof(float)),
                           contents.data());
        return contents;
    }

    static RenderLayers layers(const VertexArray& grid = {}) { return testLayers(grid); }

    inline static GLFWwindow* window = nullptr;
};

TEST_F(GlContext, BufferDataSizesAreFourBytesPerFloat)
{
    const std::uint32_t buffer = bridge::createBuffer();
    bridge::bindBuffer(buffer);
    bridge::bufferData(nullptr, 0, bridge::STATIC_DRAW);
    EXPECT_EQ(bufferSize(buffer), 0);
    const VertexArray three{1.5f, -2.0f, 3.25f};
    bridge::bindBuffer(buffer);
    // The count is in floats while GL reports bytes, so 3 floats must show up as 12.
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
    // The units differ within one call: a stride of 5 floats must reach GL as 20 bytes, while the
    // offset of 8 is passed on as it is, two floats into the vertex.
    bridge::vertexAttribPointer(1, 3, 5, 8);
    bridge::enableVertexAttribArray(1);
    // Each starting value differs from the one expected, normalised starting at 1 because GL_FALSE
    // is 0, so a query that wrote nothing would fail the test.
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
    const RenderLayers made = layers(countingFloats(384));
    EXPECT_EQ(bufferSize(made.gridLayer.buffer), 384 * 4);
    EXPECT_EQ(bufferSize(made.markerLayer.buffer), 0);
    EXPECT_EQ(bufferSize(made.triangleLayer.buffer), 0);
    EXPECT_NE(made.gridLayer.program, made.triangleLayer.program);
    EXPECT_NE(made.gridLayer.program, made.markerLayer.program);
}

// The commands run in order on layers that start with a grid of 384 floats. The expected counts
// are vertices, listed as grid, triangles, markers.
struct CommandCase {
    const char* name;
    std::vector<DrawCommand> commands;
    LayerCounts expected;
};

TEST_F(GlContext, DrawCommandsSetTheCountsAsTheirLayersVertexSizesSay)
{
    // The grid's 384 floats are 192 vertices of two floats each.
    const LayerCounts initial{192, 0, 0};
    // Marker vertices take 5 floats, grid and triangle vertices 2. ReplaceAllLayers lists markers,
    // grid, triangles, unlike the counts: 34, 7 and 13 floats give 6 marker, 3 grid and 6 triangle
    // vertices, so {3, 6, 6}.
    const std::vector<CommandCase> cases{
        {"two marker squares", {ReplaceMarkers{countingFloats(60)}}, {192, 0, 12}},
        {"triangles clear the markers",
         {ReplaceMarkers{countingFloats(60)}, ReplaceTrianglesClearMarkers{countingFloats(18)}},
         {192, 9, 0}},
        {"clear markers", {ReplaceMarkers{countingFloats(90)}, ClearMarkers{}}, {192, 0, 0}},
        {"an empty grid", {ReplaceGrid{{}}}, {0, 0, 0}},
        {"triangles and markers", {ReplaceTrianglesAndMarkers{countingFloats(30), countingFloats(12)}}, {192, 6, 6}},
        {"all layers", {ReplaceAllLayers{countingFloats(60), countingFloats(960), countingFloats(6)}}, {480, 3, 12}},
        {"all layers with an empty grid", {ReplaceAllLayers{{}, {}, countingFloats(6)}}, {0, 3, 0}},
        {"incomplete vertices round down",
         {ReplaceAllLayers{countingFloats(34), countingFloats(7), countingFloats(13)}},
         {3, 6, 6}},
        {"markers come back after a clear", {ClearMarkers{}, ReplaceMarkers{countingFloats(30)}}, {192, 0, 6}},
    };
    for (const CommandCase& c : cases) {
        // Fresh layers for each case keep one case's buffers out of the next.
        const RenderLayers made = layers(countingFloats(384));
        LayerCounts counts = initial;
        for (const DrawCommand& command : c.commands) {
            applyDrawCommand(made, counts, command);
        }
        EXPECT_EQ(counts, c.expected) << c.name;
    }
}

TEST_F(GlContext, ReplacingUploadsTheWholeArrayAndClearingKeepsTheBuffer)
{
    const RenderLayers made = layers(countingFloats(384));
    LayerCounts counts{192, 0, 0};
    applyDrawCommand(made, counts, ReplaceAllLayers{countingFloats(30), countingFloats(12), countingFloats(6)});
    EXPECT_EQ(bufferContents(made.markerLayer.buffer), countingFloats(30));
    EXPECT_EQ(bufferContents(made.gridLayer.buffer), countingFloats(12));
    EXPECT_EQ(bufferContents(made.triangleLayer.buffer), countingFloats(6));

    // Clearing only sets the count to 0; the 30 floats stay in the buffer.
    applyDrawCommand(made, counts, ClearMarkers{});
    EXPECT_EQ(counts.markers, 0);
    EXPECT_EQ(bufferContents(made.markerLayer.buffer), countingFloats(30));

    // Replacing with an empty array, unlike clearing, does empty the storage. The grid keeps its 6
    // vertices from the 12 floats above.
    applyDrawCommand(made, counts, ReplaceTrianglesClearMarkers{{}});
    EXPECT_EQ(bufferSize(made.triangleLayer.buffer), 0);
    EXPECT_EQ(counts, (LayerCounts{6, 0, 0}));
}

// A triangle added to a large drawing must not copy the whole drawing again.
TEST_F(GlContext, AnUpdatedLayerWritesOnlyWhatChangedAndDoublesItsStorageWhenItRunsOut)
{
    const RenderLayers made = layers();
    const std::uint32_t buffer = made.triangleLayer.buffer;
    LayerCounts counts;
    VertexArray triangles = countingFloats(18);
    applyDrawCommand(made, counts, ReplaceTrianglesClearMarkers{triangles});
    EXPECT_EQ(bufferContents(buffer), triangles) << "a replaced layer holds its array exactly";

    int grown = 0;
    // Each round adds one triangle, 6 floats with a value of their own, so a write at the wrong
    // place shows. held is the size before the insertion, which makes only the new floats count as
    // changed.
    for (int added = 1; added <= 100; ++added) {
        const GLint before = bufferSize(buffer);
        const int held = static_cast<int>(triangles.size());
        triangles.insert(triangles.end(), 6, static_cast<float>(added));
        applyDrawCommand(made, counts, ReplaceTrianglesClearMarkers{triangles}, held);
        grown += bufferSize(buffer) != before ? 1 : 0;
        ASSERT_EQ(counts.triangles, static_cast<int>(triangles.size()) / PLAIN_VERTEX_FLOATS) << added;
        const std::vector<float> contents = bufferContents(buffer);
        ASSERT_GE(contents.size(), triangles.size()) << added;
        // Only the front of the storage is compared, as spare room may follow the triangles.
        EXPECT_TRUE(std::equal(triangles.begin(), triangles.end(), contents.begin())) << added;
    }
    // Each time twice what is needed: 18 floats to 48, 108, 228, 468 and 948.
    EXPECT_EQ(grown, 5);
    // The loop ends at 18 + 100 * 6 = 618 floats, well within the 948 made when 474 were needed.
    EXPECT_EQ(bufferSize(buffer), 948 * 4);

    // Floats said to be held already are not written: a first float changed
    // behind the layer's back stays as the buffer has it.
    const int held = static_cast<int>(triangles.size());
    // The 624 floats now needed still fit in the 948. That matters: new storage would have to be
    // filled from the start, and the changed first float would then be written.
    triangles.insert(triangles.end(), 6, 0.5f);
    VertexArray sent = triangles;
    sent[0] = -1.0f;
    applyDrawCommand(made, counts, ReplaceTrianglesClearMarkers{sent}, held);
    std::vector<float> contents = bufferContents(buffer);
    EXPECT_EQ(contents[0], 1.0f);
    EXPECT_TRUE(std::equal(triangles.begin() + 1, triangles.end(), contents.begin() + 1));

    // Taking triangles back writes nothing; a replacement is exact again.
    const GLint size = bufferSize(buffer);
    // All 30 floats are said to be held, so none is left to write. Only the count drops, to 15
    // vertices, and the storage is not shrunk.
    applyDrawCommand(made, counts, ReplaceTrianglesClearMarkers{countingFloats(30)}, 30);
    EXPECT_EQ(counts.triangles, 15);
    EXPECT_EQ(bufferSize(buffer), size);
    EXPECT_EQ(bufferContents(buffer), contents);
    // With nothing said to be held, the storage is made anew at exactly 12 floats.
    applyDrawCommand(made, counts, ReplaceTrianglesClearMarkers{countingFloats(12)});
    EXPECT_EQ(bufferContents(buffer), countingFloats(12));

    // A huge drawing gets no more than the most spare room.
    const int huge = 2 * MOST_SPARE_FLOATS;
    // This exact upload leaves no spare room, so the 6 floats added next force the storage to
    // grow.
    applyDrawCommand(made, counts, ReplaceTrianglesClearMarkers{countingFloats(huge)});
    applyDrawCommand(made, counts, ReplaceTrianglesClearMarkers{countingFloats(huge + 6)}, huge);
    // Doubling would leave huge + 6 floats spare, more than the limit. With a limit of 1000, say,
    // 2006 floats needed would get 3006 rather than 4012.
    EXPECT_EQ(bufferSize(buffer), (huge + 6 + MOST_SPARE_FLOATS) * 4);
    EXPECT_EQ(counts.triangles, (huge + 6) / PLAIN_VERTEX_FLOATS);
}

TEST_F(GlContext, AShaderThatDoesNotCompileIsReportedWithGlsLog)
{
    const LayerDescription broken{"broken", "#version 300 es\nvoid main() { this is not glsl; }", BLACK_FRAGMENT_SHADER,
                                  PLAIN_VERTEX_FLOATS, [] {}};
    auto made = createLayer(broken);
    // This must stop the test on failure, since std::get below throws if the variant holds a
    // layer.
    ASSERT_TRUE(std::holds_alternative<LayerError>(made));
    const std::string& message = std::get<LayerError>(made).message;
    // rfind from position 0 can match only at the very start, so this checks the prefix. The next
    // check wants text after it, which is GL's log, and the last wants it all on one line.
    EXPECT_EQ(message.rfind("the broken vertex shader does not compile: ", 0), 0u) << message;
    EXPECT_GT(message.size(), std::string("the broken vertex shader does not compile: ").size());
    EXPECT_EQ(message.find('\n'), std::string::npos);
}

} // namespace

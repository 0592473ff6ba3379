/*
 * Builds a GL program and a vertex buffer for each layer, fills the buffers from vertex arrays and
 * draws frames from them. A RenderLayer holds the GL names, and a LayerDescription gives the
 * shaders, the floats per vertex and the attribute setup that go with them, so a layer must be
 * created, uploaded and drawn with the same description. Uploads return the number of vertices
 * stored, 0 when GL has no room, and the draw functions take such counts. A frame is drawn in one
 * go, or in pieces sized by the address space the driver has left.
 */
#include "app/render-layers.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <malloc.h>

#include "app/memory-reserve.h"
#include "bridge/gles3-export.h"
#include "common/overloaded.h"

// Positions are passed on unchanged, so vertices must already be in clip coordinates, where -1 to
// 1 spans the viewport. Location 0 is the index that both attribute setups use for the position.
const char* const PLAIN_VERTEX_SHADER = "#version 300 es\n"
                                        "layout (location = 0) in vec2 apos;\n"
                                        "void main()\n"
                                        "{\n"
                                        "   gl_Position = vec4(apos.x, apos.y, 0.0f, 1.0f);\n"
                                        "}";

const char* const BLACK_FRAGMENT_SHADER = "#version 300 es\n"
                                          "precision mediump float;\n"
                                          "out vec4 FragColor;\n"
                                          "void main()\n"
                                          "{\n"
                                          "   FragColor = vec4(0.0f, 0.0f, 0.0f, 1.0f);\n"
                                          "}";

const char* const COLOUR_VERTEX_SHADER = "#version 300 es\n"
                                         "layout (location = 0) in vec2 apos;\n"
                                         "layout (location = 1) in vec3 col;\n"
                                         "out vec3 frag_col;\n"
                                         "void main()\n"
                                         "{\n"
                                         "   frag_col = col;\n"
                                         "   gl_Position = vec4(apos.x, apos.y, 0.0f, 1.0f);\n"
                                         "}";

const char* const COLOUR_FRAGMENT_SHADER = "#version 300 es\n"
                                           "precision mediump float;\n"
                                           "in vec3 frag_col;\n"
                                           "out vec4 FragColor;\n"
                                           "void main()\n"
                                           "{\n"
                                           "   FragColor = vec4(frag_col.x, frag_col.y, frag_col.z, 1.0f);\n"
                                           "}";

// Reads the texel of the same pixel, without filtering. A pixel's centre at y = 130.5 becomes row
// 130, and with bottom at 100 that is row 30 of the picture.
const char* const PICTURE_FRAGMENT_SHADER =
    "#version 300 es\n"
    "precision mediump float;\n"
    "precision highp int;\n"
    "uniform mediump sampler2D picture;\n"
    "uniform int bottom;\n"
    "out vec4 FragColor;\n"
    "void main()\n"
    "{\n"
    "   FragColor = texelFetch(picture, ivec2(gl_FragCoord.xy) - ivec2(0, bottom), 0);\n"
    "}";

namespace {

// GL's info logs span lines; the user gets one.
std::string oneLine(const char* text)
{
    std::string line;
    for (const char* c = text; *c != '\0'; ++c) {
        line += (*c == '\n' || *c == '\r') ? ' ' : *c;
    }
    // Newlines at the end of a log are spaces by now: "error" followed by two newlines ends up as
    // "error".
    while (!line.empty() && line.back() == ' ') {
        line.pop_back();
    }
    return line;
}

// The message is made only on failure: a layer made while the program runs
// allocates nothing of its own.
std::optional<LayerError> compiled(std::uint32_t shader, const char* layer, const char* what)
{
    if (bridge::shaderCompiled(shader)) {
        return std::nullopt;
    }
    // Zeroed, so that oneLine finds an end even where no log is written.
    std::array<char, 1024> log{};
    bridge::shaderInfoLog(shader, log.data(), static_cast<int>(log.size()));
    return LayerError{std::string("the ") + layer + " " + what + " does not compile: " + oneLine(log.data())};
}

void setUpPlainAttributes()
{
    bridge::vertexAttribPointer(0, 2, PLAIN_VERTEX_FLOATS, 0);
    bridge::enableVertexAttribArray(0);
}

void setUpColourAttributes()
{
    bridge::vertexAttribPointer(0, 2, COLOUR_VERTEX_FLOATS, 0);
    bridge::enableVertexAttribArray(0);
    // The colour follows the position's two floats of 4 bytes each, hence the offset of 8.
    bridge::vertexAttribPointer(1, 3, COLOUR_VERTEX_FLOATS, 8);
    bridge::enableVertexAttribArray(1);
}

// Storage of count floats, with data if not null, for the bound buffer;
// false, with none left, if GL could not make it.
bool storeFloats(const float* data, std::int64_t count)
{
    // An error left by an earlier call would otherwise be taken for a failure of this storage.
    drainGlErrors();
    bridge::bufferData(data, static_cast<int>(count), bridge::STATIC_DRAW);
    if (bridge::storageError() == bridge::NO_ERROR) {
        return true;
    }
    // An empty storage also tells the next updateLayer that nothing is held, so it sends the whole
    // array instead of adding to floats that are not there.
    bridge::bufferData(nullptr, 0, bridge::STATIC_DRAW);
    return false;
}

// A layer without storage draws nothing until its next upload.
int noStorage(const LayerDescription& description, std::int64_t floats)
{
    // A fixed array, since a string might need the memory that has just run out. snprintf cuts the
    // text to fit.
    std::array<char, 128> what{};
    std::snprintf(what.data(), what.size(), "no GL storage for the %s layer's %lld vertices", description.name,
                  static_cast<long long>(floats / description.floatsPerVertex));
    sayOutOfMemory(what.data());
    return 0;
}

// The triangles a piece of a frame may hold with the room the driver has
// now: PIECE_TRIANGLES with DRIVER_ROOM_BYTES to spare, fewer in proportion
// with less, none with less than a LEAST_PIECE_TRIANGLES piece takes.
int pieceForRoom()
{
    // When this fails it has already given the reserve back, so the probes below count that space
    // as well.
    if (driverRoomWithReserve()) {
        return PIECE_TRIANGLES;
    }
    constexpr std::size_t BYTES_PER_TRIANGLE = DRIVER_ROOM_BYTES / PIECE_TRIANGLES;
    // Halves the piece until its share of the room is there. With 64 MiB for a full piece, half a
    // piece asks for about 32 MiB and a quarter for about 16.
    for (int piece = PIECE_TRIANGLES / 2; piece >= LEAST_PIECE_TRIANGLES; piece /= 2) {
        if (addressRoomFor(BYTES_PER_TRIANGLE * static_cast<std::size_t>(piece))) {
            return piece;
        }
    }
    return 0;
}

} // namespace

const LayerDescription GRID_LAYER{"grid", PLAIN_VERTEX_SHADER, BLACK_FRAGMENT_SHADER, PLAIN_VERTEX_FLOATS,
                                  setUpPlainAttributes};
// The same shaders as the grid, in a program of its own.
const LayerDescription TRIANGLE_LAYER{"triangle", PLAIN_VERTEX_SHADER, BLACK_FRAGMENT_SHADER, PLAIN_VERTEX_FLOATS,
                                      setUpPlainAttributes};
const LayerDescription PICTURE_LAYER{"picture", PLAIN_VERTEX_SHADER, PICTURE_FRAGMENT_SHADER, PLAIN_VERTEX_FLOATS,
                                     setUpPlainAttributes};
const LayerDescription MARKER_LAYER{"marker", COLOUR_VERTEX_SHADER, COLOUR_FRAGMENT_SHADER, COLOUR_VERTEX_FLOATS,
                                    setUpColourAttributes};

std::variant<RenderLayer, LayerError> createLayer(const LayerDescription& description)
{
    RenderLayer layer;
    layer.buffer = bridge::createBuffer();

    const std::uint32_t vertexShader = bridge::createShader(bridge::VERTEX_SHADER);
    bridge::shaderSource(vertexShader, description.vertexSource);
    bridge::compileShader(vertexShader);
    if (auto error = compiled(vertexShader, description.name, "vertex shader")) {
        return *error;
    }
    const std::uint32_t fragmentShader = bridge::createShader(bridge::FRAGMENT_SHADER);
    bridge::shaderSource(fragmentShader, description.fragmentSource);
    bridge::compileShader(fragmentShader);
    if (auto error = compiled(fragmentShader, description.name, "fragment shader")) {
        return *error;
    }

    layer.program = bridge::createProgram();
    bridge::attachShader(layer.program, vertexShader);
    bridge::attachShader(layer.program, fragmentShader);
    bridge::linkProgram(layer.program);
    // Deleting an attached shader only marks it; GL frees it once the program that uses it is
    // gone.
    bridge::deleteShader(vertexShader);
    bridge::deleteShader(fragmentShader);
    if (!bridge::programLinked(layer.program)) {
        std::array<char, 1024> log{};
        bridge::programInfoLog(layer.program, log.data(), static_cast<int>(log.size()));
        return LayerError{std::string("the ") + description.name + " program does not link: " + oneLine(log.data())};
    }

    // An attribute pointer refers to the buffer bound when it is set, so the layer's own buffer
    // must be bound before setUpAttributes.
    bridge::bindBuffer(layer.buffer);
    bridge::bufferData(nullptr, 0, bridge::STATIC_DRAW);
    description.setUpAttributes();
    return layer;
}

// Replaces the layer's storage with exactly this array. Floats at the end that do not make up a
// whole vertex are not counted in the result.
int uploadLayer(const RenderLayer& layer, const LayerDescription& description, const VertexArray& vertices)
{
    bridge::bindBuffer(layer.buffer);
    const auto size = static_cast<std::int64_t>(vertices.size());
    if (!storeFloats(vertices.data(), size)) {
        return noStorage(description, size);
    }
    return static_cast<int>(size) / description.floatsPerVertex;
}

// Sends only the floats after the unchanged ones while the storage is large enough, and otherwise
// makes a larger one and sends them all. The buffer must already hold the first unchanged floats
// of vertices bit for bit, as they are not compared here. With 600 unchanged, 606 floats in the
// array and storage for 1200, floats 600 to 605 are sent.
int updateLayer(const RenderLayer& layer, const LayerDescription& description, const VertexArray& vertices,
                int unchanged)
{
    // The largest storage a buffer's size query can tell, in floats.
    constexpr std::int64_t MOST_FLOATS = std::numeric_limits<std::int32_t>::max() / 4;
    const auto size = static_cast<std::int64_t>(vertices.size());
    // MOST_FLOATS is 2147483647 / 4 = 536870911. Beyond it the storage's size could not be read
    // back, so the array is sent whole.
    if (unchanged <= 0 || size > MOST_FLOATS) {
        return uploadLayer(layer, description, vertices);
    }
    bridge::bindBuffer(layer.buffer);
    // The array may be shorter than the unchanged part when triangles are taken back: with 600
    // unchanged and 594 floats, first becomes 594 and nothing is sent.
    int first = std::min(unchanged, static_cast<int>(size));
    const int had = bridge::bufferFloats();
    const bool grown = size > had;
    if (grown) {
        // Up to MOST_SPARE_FLOATS the storage is made twice the size needed, so that a layer
        // growing by single triangles seldom needs a new one. Above that the spare part stays the
        // same.
        const std::int64_t spare = std::min<std::int64_t>(size, MOST_SPARE_FLOATS);
        // Without room to spare, room for the array alone may still be had.
        if (!storeFloats(nullptr, std::min(size + spare, MOST_FLOATS)) && !storeFloats(nullptr, size)) {
            return noStorage(description, size);
        }
        // The new storage holds none of the old floats, so the unchanged ones must be sent too.
        first = 0;
    }
    bridge::bufferSubData(first, vertices.data() + first, static_cast<int>(size) - first);
    // The renderer's old storage went back to the allocator, which keeps
    // pages that large in its heap for later use that rarely comes: a larger
    // storage is made next. They go back to the system.
    if (grown && had >= MOST_SPARE_FLOATS) {
        malloc_trim(0);
    }
    return static_cast<int>(size) / description.floatsPerVertex;
}

void drawLayer(const RenderLayer& layer, const LayerDescription& description, int first, int count)
{
    // The layers share the attribute indices, and the last layer drawn left them pointing into its
    // own buffer. Both the binding and the pointers are therefore set again before each draw.
    bridge::bindBuffer(layer.buffer);
    description.setUpAttributes();
    bridge::useProgram(layer.program);
    bridge::drawArrays(bridge::TRIANGLES, first, count);
}

std::variant<RenderLayers, LayerError> createLayers(const VertexArray& initialGrid)
{
    struct Step {
        RenderLayer RenderLayers::*layer;
        const LayerDescription& description;
        // Null for a layer that starts empty.
        const VertexArray* initialVertices;
    };
    const std::array<Step, 3> order{{
        {&RenderLayers::gridLayer, GRID_LAYER, &initialGrid},
        {&RenderLayers::markerLayer, MARKER_LAYER, nullptr},
        {&RenderLayers::triangleLayer, TRIANGLE_LAYER, nullptr},
    }};
    RenderLayers layers;
    for (const Step& step : order) {
        auto made = createLayer(step.description);
        if (auto* error = std::get_if<LayerError>(&made)) {
            return *error;
        }
        // Stores the layer in its member of layers, and the reference then names that member for
        // the upload.
        RenderLayer& layer = layers.*step.layer = std::get<RenderLayer>(made);
        if (step.initialVertices != nullptr) {
            uploadLayer(layer, step.description, *step.initialVertices);
        }
    }
    return layers;
}

void clearToWhite()
{
    bridge::clearColor(1.0f, 1.0f, 1.0f, 1.0f);
    bridge::clear();
}

// first and end count triangles, end not included. At 3 vertices a triangle, first 2 and end 5
// draw 9 vertices from vertex 6 on. An empty range draws nothing, which drawFrame uses to get the
// background and grid alone.
void drawTriangles(const RenderLayers& layers, int first, int end)
{
    if (end > first) {
        drawLayer(layers.triangleLayer, TRIANGLE_LAYER, TRIANGLE_VERTICES * first, TRIANGLE_VERTICES * (end - first));
    }
}

void drawGrid(const RenderLayers& layers, const LayerCounts& counts)
{
    drawLayer(layers.gridLayer, GRID_LAYER, 0, counts.grid);
}

void drawMarkers(const RenderLayers& layers, const LayerCounts& counts)
{
    if (counts.markers > 0) {
        drawLayer(layers.markerLayer, MARKER_LAYER, 0, counts.markers);
    }
}

void drawPicture(const RenderLayers& layers, const LayerCounts& counts, int first, int end)
{
    clearToWhite();
    drawGrid(layers, counts);
    drawTriangles(layers, first, end);
}

// Leaves out the triangles before first. Only drawing in pieces can return false: before the first
// piece nothing has been touched, but later the framebuffer holds the grid, some of the triangles
// and no markers.
bool drawFrame(const RenderLayers& layers, const LayerCounts& counts, int first, bool inPieces)
{
    // counts.triangles is a number of vertices, while first and the pieces count triangles.
    const int triangles = counts.triangles / TRIANGLE_VERTICES;
    if (!inPieces) {
        drawPicture(layers, counts, first, triangles);
    } else {
        // Asked before the clear, so that a frame that cannot start leaves the framebuffer as it
        // was.
        int piece = pieceForRoom();
        if (piece == 0) {
            return false;
        }
        drawPicture(layers, counts, 0, 0);
        for (int from = first; from < triangles; from += piece) {
            // The step has already added the size of the piece just drawn, so piece may change
            // here without a gap or an overlap. From 0 to 2500 with pieces of 1000, and room for
            // only 500 at the third, the ranges are 0 to 1000, 1000 to 2000 and 2000 to 2500.
            if (from > first && (piece = pieceForRoom()) == 0) {
                return false;
            }
            drawTriangles(layers, from, std::min(from + piece, triangles));
            // Waits until the piece is drawn, so that work for several pieces does not pile up in
            // the driver and the next question about room comes after this one is done.
            bridge::finish();
        }
    }
    // All layers lie at depth 0, so the order of drawing decides what covers what, and the markers
    // come last.
    drawMarkers(layers, counts);
    return true;
}

void drainGlErrors()
{
    // GL may hold several errors, and each call takes one. The limit of 16 ends the loop even if
    // every call reports an error, as it may once the context is lost.
    for (int i = 0; i < 16 && bridge::getError() != bridge::NO_ERROR; ++i) {
    }
}

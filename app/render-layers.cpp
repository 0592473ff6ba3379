#include "app/render-layers.h"

#include <array>

#include "bridge/gles3-export.h"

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

namespace {

// GL's info logs span lines; the user gets one.
std::string oneLine(const char* text)
{
    std::string line;
    for (const char* c = text; *c != '\0'; ++c) {
        line += (*c == '\n' || *c == '\r') ? ' ' : *c;
    }
    while (!line.empty() && line.back() == ' ') {
        line.pop_back();
    }
    return line;
}

std::optional<LayerError> compiled(std::uint32_t shader, const char* what)
{
    if (bridge::shaderCompiled(shader)) {
        return std::nullopt;
    }
    std::array<char, 1024> log{};
    bridge::shaderInfoLog(shader, log.data(), static_cast<int>(log.size()));
    return LayerError{std::string(what) + " does not compile: " + oneLine(log.data())};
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
    bridge::vertexAttribPointer(1, 3, COLOUR_VERTEX_FLOATS, 8);
    bridge::enableVertexAttribArray(1);
}

} // namespace

std::variant<RenderLayer, LayerError> createLayer(const LayerSources& sources)
{
    const std::string name = sources.name;
    RenderLayer layer;
    layer.buffer = bridge::createBuffer();

    const std::uint32_t vertexShader = bridge::createShader(bridge::VERTEX_SHADER);
    bridge::shaderSource(vertexShader, sources.vertexSource);
    bridge::compileShader(vertexShader);
    if (auto error = compiled(vertexShader, ("the " + name + " vertex shader").c_str())) {
        return *error;
    }
    const std::uint32_t fragmentShader = bridge::createShader(bridge::FRAGMENT_SHADER);
    bridge::shaderSource(fragmentShader, sources.fragmentSource);
    bridge::compileShader(fragmentShader);
    if (auto error = compiled(fragmentShader, ("the " + name + " fragment shader").c_str())) {
        return *error;
    }

    layer.program = bridge::createProgram();
    bridge::attachShader(layer.program, vertexShader);
    bridge::attachShader(layer.program, fragmentShader);
    bridge::linkProgram(layer.program);
    bridge::deleteShader(vertexShader);
    bridge::deleteShader(fragmentShader);
    if (!bridge::programLinked(layer.program)) {
        std::array<char, 1024> log{};
        bridge::programInfoLog(layer.program, log.data(), static_cast<int>(log.size()));
        return LayerError{"the " + name + " program does not link: " + oneLine(log.data())};
    }

    bridge::bindBuffer(layer.buffer);
    bridge::bufferData(nullptr, 0, bridge::STATIC_DRAW);
    sources.setUpAttributes();
    return layer;
}

namespace {

void upload(const RenderLayer& layer, int& count, const VertexArray& vertices, int floatsPerVertex)
{
    bridge::bindBuffer(layer.buffer);
    bridge::bufferData(vertices.data(), static_cast<int>(vertices.size()), bridge::STATIC_DRAW);
    count = static_cast<int>(vertices.size()) / floatsPerVertex;
}

void uploadGrid(const RenderLayers& layers, LayerCounts& counts, const VertexArray& grid)
{
    upload(layers.gridLayer, counts.grid, grid, PLAIN_VERTEX_FLOATS);
}

void uploadTriangles(const RenderLayers& layers, LayerCounts& counts, const VertexArray& triangles)
{
    upload(layers.triangleLayer, counts.triangles, triangles, PLAIN_VERTEX_FLOATS);
}

void uploadMarkers(const RenderLayers& layers, LayerCounts& counts, const VertexArray& markers)
{
    upload(layers.markerLayer, counts.markers, markers, COLOUR_VERTEX_FLOATS);
}

void drawPlain(const RenderLayer& layer, int count)
{
    bridge::bindBuffer(layer.buffer);
    setUpPlainAttributes();
    bridge::useProgram(layer.program);
    bridge::drawArrays(bridge::TRIANGLES, 0, count);
}

} // namespace

std::variant<RenderLayers, LayerError> createLayers(const VertexArray& initialGrid)
{
    RenderLayers layers;
    const std::array<std::pair<RenderLayer*, LayerSources>, 3> order{{
        {&layers.gridLayer, {"grid", PLAIN_VERTEX_SHADER, BLACK_FRAGMENT_SHADER, setUpPlainAttributes}},
        {&layers.markerLayer, {"marker", COLOUR_VERTEX_SHADER, COLOUR_FRAGMENT_SHADER, setUpColourAttributes}},
        {&layers.triangleLayer, {"triangle", PLAIN_VERTEX_SHADER, BLACK_FRAGMENT_SHADER, setUpPlainAttributes}},
    }};
    for (const auto& [layer, sources] : order) {
        auto made = createLayer(sources);
        if (auto* error = std::get_if<LayerError>(&made)) {
            return *error;
        }
        *layer = std::get<RenderLayer>(made);
        if (layer == &layers.gridLayer) {
            bridge::bindBuffer(layer->buffer);
            bridge::bufferData(initialGrid.data(), static_cast<int>(initialGrid.size()), bridge::STATIC_DRAW);
        }
    }
    return layers;
}

void applyDrawCommand(const RenderLayers& layers, LayerCounts& counts, const DrawCommand& command)
{
    struct Apply {
        const RenderLayers& layers;
        LayerCounts& counts;

        void operator()(const ClearMarkers&) const { counts.markers = 0; }
        void operator()(const ReplaceGrid& c) const { uploadGrid(layers, counts, c.grid); }
        void operator()(const ReplaceMarkers& c) const { uploadMarkers(layers, counts, c.markers); }
        void operator()(const ReplaceTrianglesClearMarkers& c) const
        {
            uploadTriangles(layers, counts, c.triangles);
            counts.markers = 0;
        }
        void operator()(const ReplaceTrianglesAndMarkers& c) const
        {
            uploadTriangles(layers, counts, c.triangles);
            uploadMarkers(layers, counts, c.markers);
        }
        void operator()(const ReplaceAllLayers& c) const
        {
            uploadTriangles(layers, counts, c.triangles);
            uploadGrid(layers, counts, c.grid);
            uploadMarkers(layers, counts, c.markers);
        }
    };
    std::visit(Apply{layers, counts}, command);
}

void drawFrame(const RenderLayers& layers, const LayerCounts& counts)
{
    bridge::clearColor(1.0f, 1.0f, 1.0f, 1.0f);
    bridge::clear();
    drawPlain(layers.gridLayer, counts.grid);
    if (counts.triangles > 0) {
        drawPlain(layers.triangleLayer, counts.triangles);
    }
    if (counts.markers > 0) {
        bridge::bindBuffer(layers.markerLayer.buffer);
        setUpColourAttributes();
        bridge::useProgram(layers.markerLayer.program);
        bridge::drawArrays(bridge::TRIANGLES, 0, counts.markers);
    }
}

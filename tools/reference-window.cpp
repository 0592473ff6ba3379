// The floor for key-to-pixels latency: the window Tessella opens, waiting for
// events, and per arrow key a white clear and one red square where Tessella's
// keyboard cursor would be after the same keys, so one probe reads both.
#include <algorithm>

#include "bridge/gles3-export.h"
#include "bridge/glfw-export.h"
#include "bridge/glfw-input.h"
#include "editor/layer-vertices.h"
#include "editor/layout.h"
#include "floor-window.h"

namespace {

constexpr int WIDTH = 1000;
constexpr int HEIGHT = 900;
// Two triangles of three vertices make the square. With five floats each, the draw call reads 30
// floats, so the marker's buffer must hold at least that many.
constexpr int MARKER_VERTICES = 6;
constexpr int COLOUR_VERTEX_FLOATS = 5;

// Positions pass through untransformed, so the buffer must already hold clip coordinates, -1 to 1
// across the window.
const char* const VERTEX_SHADER = "#version 300 es\n"
                                  "layout (location = 0) in vec2 apos;\n"
                                  "layout (location = 1) in vec3 col;\n"
                                  "out vec3 frag_col;\n"
                                  "void main()\n"
                                  "{\n"
                                  "   frag_col = col;\n"
                                  "   gl_Position = vec4(apos.x, apos.y, 0.0f, 1.0f);\n"
                                  "}";

const char* const FRAGMENT_SHADER = "#version 300 es\n"
                                    "precision mediump float;\n"
                                    "in vec3 frag_col;\n"
                                    "out vec4 FragColor;\n"
                                    "void main()\n"
                                    "{\n"
                                    "   FragColor = vec4(frag_col, 1.0f);\n"
                                    "}";

struct CursorPlace {
    int row = 0;
    int column = 0;
};

CursorPlace cursor;
// Starts true so that main draws the first frame before it blocks waiting for events.
bool frameDue = true; // the cursor moved, or the window lost its contents

std::uint32_t compiledShader(int type, const char* source)
{
    const std::uint32_t shader = bridge::createShader(type);
    bridge::shaderSource(shader, source);
    bridge::compileShader(shader);
    return shader;
}

// Needs a current GL context. Only the link is checked, because a shader that failed to compile
// makes the link fail too. The program, buffer and attribute layout stay bound afterwards, and
// drawFrame relies on that.
bool makeProgram()
{
    const std::uint32_t vertex = compiledShader(bridge::VERTEX_SHADER, VERTEX_SHADER);
    const std::uint32_t fragment = compiledShader(bridge::FRAGMENT_SHADER, FRAGMENT_SHADER);
    const std::uint32_t program = bridge::createProgram();
    bridge::attachShader(program, vertex);
    bridge::attachShader(program, fragment);
    bridge::linkProgram(program);
    // Attached shaders are only marked for deletion here; GL keeps them as long as the program
    // holds them.
    bridge::deleteShader(vertex);
    bridge::deleteShader(fragment);
    if (!bridge::programLinked(program)) {
        return false;
    }
    bridge::useProgram(program);
    // The buffer is bound before the attribute pointers are set, since each pointer records the
    // buffer bound at that moment.
    bridge::bindBuffer(bridge::createBuffer());
    bridge::vertexAttribPointer(0, 2, COLOUR_VERTEX_FLOATS, 0);
    bridge::enableVertexAttribArray(0);
    // The stride counts floats but the offset counts bytes: the colour starts after two 4-byte
    // floats, at 8.
    bridge::vertexAttribPointer(1, 3, COLOUR_VERTEX_FLOATS, 8);
    bridge::enableVertexAttribArray(1);
    return true;
}

void drawFrame(GLFWwindow* window, const CanvasGeometry& geometry)
{
    bridge::clearColor(1.0f, 1.0f, 1.0f, 1.0f);
    bridge::clear();
    const VertexArray marker = buildCursorMarker(cursor.row, cursor.column, geometry);
    bridge::bufferData(marker.data(), static_cast<int>(marker.size()), bridge::STATIC_DRAW);
    bridge::drawArrays(bridge::TRIANGLES, 0, MARKER_VERTICES);
    bridge::swapBuffers(window);
}

// Clamping keeps the cursor on the grid: Up from row 0 gives -1, which becomes 0. A frame is due
// even then, so a press at the edge still redraws.
void step(int rows, int columns)
{
    cursor.row = std::clamp(cursor.row + rows, 0, GRID_POINTS - 1);
    cursor.column = std::clamp(cursor.column + columns, 0, GRID_POINTS - 1);
    frameDue = true;
}

} // namespace

// Arrow keys as Tessella takes them: on press and on repeat.
void onKey(int key, int, int action, int)
{
    if (action == bridge::RELEASE) {
        return;
    }
    if (key == bridge::KEY_UP) {
        step(-1, 0);
    } else if (key == bridge::KEY_DOWN) {
        step(1, 0);
    } else if (key == bridge::KEY_LEFT) {
        step(0, -1);
    } else if (key == bridge::KEY_RIGHT) {
        step(0, 1);
    }
}

// The callback setters in main take only the window, so these handlers stay outside the unnamed
// namespace, where other source files can link to them.
void onMouseMove(float, float) {}
void onMouseClick(int, int) {}
void onFramebufferSize(int, int) {}
void onWindowRefresh() { frameDue = true; }
void onWindowSize(int, int) {}

int main()
{
    GLFWwindow* window = openFloorWindow(WIDTH, HEIGHT, "reference window");
    if (window == nullptr) {
        return 1;
    }
    if (!makeProgram()) {
        bridge::terminate();
        return 1;
    }
    bridge::setKeyCallback(window);
    bridge::setWindowRefreshCallback(window);
    const GridLayout grid = computeGridPositions(WIDTH, HEIGHT);
    const CanvasGeometry geometry{WIDTH, HEIGHT, grid.columnXs, grid.rowYs};
    while (bridge::windowShouldClose(window) == 0) {
        if (frameDue) {
            // Cleared before drawing, so that a request raised during the draw is kept for the
            // next pass.
            frameDue = false;
            drawFrame(window, geometry);
        }
        // Blocks until something arrives, then handles all that is queued: two Right presses
        // waiting together move the cursor two columns but cost one frame.
        bridge::waitEvents();
    }
    bridge::terminate();
    return 0;
}

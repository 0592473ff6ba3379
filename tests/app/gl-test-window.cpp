/*
 * Readies the environment, a GL context and sample data for tests that draw. The window comes
 * first, because the layers are made in the context it leaves current.
 */
#include "gl-test-window.h"

#include <cstdlib>
#include <numeric>

#include <gtest/gtest.h>

#include "bridge/gles3-export.h"
#include "bridge/glfw-export.h"
#include "tessella-window.h"

GLFWwindow* openGlTestWindow(const char* title)
{
    // Set before init, because GLFW reads DISPLAY when it starts.
    setenv("DISPLAY", e2e::sharedDisplay().name().c_str(), 1);
    setenv("LP_NUM_THREADS", "1", 1);
    if (bridge::init() == 0) {
        return nullptr;
    }
    bridge::windowHint(bridge::CONTEXT_VERSION_MAJOR, 3);
    bridge::windowHint(bridge::DEPRECATED, bridge::GLFW_FFI_FALSE);
    bridge::windowHint(bridge::SAMPLES, 4);
    GLFWwindow* window = bridge::createWindow(200, 100, title);
    if (window == nullptr) {
        return nullptr;
    }
    bridge::makeContextCurrent(window);
    return bridge::loadGlad() != 0 ? window : nullptr;
}

RenderLayers testLayers(const VertexArray& grid)
{
    auto made = createLayers(grid);
    EXPECT_TRUE(std::holds_alternative<RenderLayers>(made)) << std::get<LayerError>(made).message;
    // After a failed expectation this throws std::bad_variant_access, which ends the test before
    // it can draw with missing layers.
    return std::get<RenderLayers>(made);
}

VertexArray countingFloats(int count)
{
    VertexArray values(static_cast<std::size_t>(count));
    std::iota(values.begin(), values.end(), 1.0f);
    return values;
}

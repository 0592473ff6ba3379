#pragma once

#include "app/render-layers.h"

struct GLFWwindow;

// A 200 x 100 window on the tests' shared display, its GL context made as
// the program makes its own and current, its entry points loaded; nullptr
// where any of that fails. The software renderer runs on one thread, so
// that tests of what is drawn see no other thread's timing.
GLFWwindow* openGlTestWindow(const char* title);

// The three layers made in the current context, with the grid given; a
// failure to make them fails the test.
RenderLayers testLayers(const VertexArray& grid = {});

// count floats: 1, 2, 3 and on.
VertexArray countingFloats(int count);

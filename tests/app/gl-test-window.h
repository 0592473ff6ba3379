#pragma once

struct GLFWwindow;

// A 200 x 100 window on the tests' shared display, its GL context made as
// the program makes its own and current, its entry points loaded; nullptr
// where any of that fails. The software renderer runs on one thread, so
// that tests of what is drawn see no other thread's timing.
GLFWwindow* openGlTestWindow(const char* title);

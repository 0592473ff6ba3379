#include "bridge/glfw-input.h"

// The bridge calls up only into the entry points its header says the
// application provides; these stand in for them.
void onMouseMove(float, float) {}
void onMouseClick(int, int) {}
void onFramebufferSize(int, int) {}
void onKey(int, int, int, int) {}
void onWindowRefresh() {}
void onWindowSize(int, int) {}

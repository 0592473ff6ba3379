#pragma once

// Opens the window, starts the editor task, the render loop and the file
// task, and returns the process's exit status once they are done.
int runTessella();

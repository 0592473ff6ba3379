#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tessella-window.h"

// Measurements of a real window under Xvfb, shared by the tools that time
// the program: the keyboard cursor's latency, launch to first frame, the last
// frame of a redraw, and resident memory.
namespace figures {

using Clock = std::chrono::steady_clock;

double milliseconds(Clock::duration d);

// Any probe of the screen, or the end of a loop that could wait long, calls
// this: after SIGINT, SIGTERM or SIGHUP it throws, so the windows close and
// their programs end before the tool does.
void stopOnSignals();
void checkStop();

// Grid point (row, column) of a 1000 x 900 window, in window pixels.
struct Pixel {
    int x = 0;
    int y = 0;
};
Pixel gridPixel(int row, int column);
Pixel betweenGridPoints(double row, double column);

// Every pixel of the 5 x 5 square around p passes the test.
bool allAround(e2e::XClient& x, Pixel p, bool (*test)(e2e::Rgb));

// The keyboard cursor sits at column 0 and is taken from row 1 to row 2 and
// back; both rows are read from one strip of the window.
bool cursorOnRow(e2e::XClient& x, int row);
// From a fresh window's row 0 to row 1; false if it never showed there.
bool cursorToRowOne(e2e::XClient& x);

// One timed key press on the cursor's strip.
struct Press {
    Clock::time_point at;
    std::optional<double> milliseconds; // nothing if it never showed
};

// presses key presses, alternately Down and Up from row 1, each timed from
// the XTEST press until the strip shows the cursor on its new row; they are
// apart in server time, so GLFW takes each as a new press.
std::vector<Press> cursorPresses(e2e::XClient& x, int presses,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(10));
std::vector<double> shownLatencies(const std::vector<Press>& presses);

// Milliseconds from fork to a white pixel outside the canvas of the window
// with this title, on the shared display; nothing if it never showed.
std::optional<double> launchToFirstFrame(const std::string& program, const std::string& title,
                                         const std::vector<std::string>& environment);

// The window's frames until it rests: the time of the last frame, once no
// frame has come and the process has used no processor time for quiet.
// Needs x.watchFrames(); nothing if no frame came after since, or if the
// window was still busy at the timeout.
struct Rest {
    bool rested = false;
    std::optional<Clock::time_point> lastFrame;
    int frames = 0; // frame reports after since
};
Rest waitForRest(e2e::XClient& x, const e2e::Process& process, Clock::time_point since, std::chrono::milliseconds quiet,
                 std::chrono::milliseconds timeout);

// Resident memory in megabytes (VmRSS), -1 once the process has gone.
double residentMegabytes(const e2e::Process& process);

// Processor time of the process over a stretch of rest, in % of one core.
double restingShare(const e2e::Process& process, std::chrono::milliseconds stretch);

} // namespace figures

/*
 * Drives a window through X from outside and turns what the screen and the process show into
 * timings, memory and processor figures. Grid points become window pixels, small captures around
 * them are tested by colour, and polling loops set the outcome against a steady clock. A signal
 * only sets a shared flag, which checkStop turns into an exception, so stopOnSignals has to run
 * first for that to work. cursorToRowOne belongs before cursorPresses, whose first press expects
 * the cursor on row 1.
 */
#include "window-figures.h"

#include <atomic>
#include <csignal>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "editor/layout.h"

namespace figures {

using namespace std::chrono_literals;

namespace {

std::atomic<int> stopSignal{0};

// A handler may interrupt any code, so it only stores the number; the throw waits until checkStop
// runs in ordinary code. Zero means no signal has come, and a later signal replaces an earlier
// one.
void noteStop(int signal) { stopSignal = signal; }

constexpr int WIDTH = 1000;
constexpr int HEIGHT = 900;

} // namespace

double milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void stopOnSignals()
{
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        std::signal(signal, noteStop);
    }
}

void checkStop()
{
    if (stopSignal != 0) {
        throw std::runtime_error("stopped by signal " + std::to_string(stopSignal.load()));
    }
}

Pixel gridPixel(int row, int column) { return betweenGridPoints(row, column); }

Pixel betweenGridPoints(double row, double column)
{
    static const GridLayout grid = computeGridPositions(WIDTH, HEIGHT);
    const auto along = [](const GridPositions& positions, double at) {
        // Stopping at GRID_POINTS - 2 keeps below + 1 inside the array: the last point is reached
        // from the one before it, with rest 1. Between points at 100 and 160, a rest of 0.25 gives
        // 115, and the added 0.5 makes the cast round to nearest.
        const int below = std::min(static_cast<int>(at), GRID_POINTS - 2);
        const double rest = at - below;
        return static_cast<int>(positions[below] + rest * (positions[below + 1] - positions[below]) + 0.5);
    };
    return {along(grid.columnXs, column), along(grid.rowYs, row)};
}

bool allAround(e2e::XClient& x, Pixel p, bool (*test)(e2e::Rgb))
{
    const e2e::Image square = x.captureArea(p.x - 2, p.y - 2, 5, 5);
    for (const e2e::Rgb& pixel : square.pixels) {
        if (!test(pixel)) {
            return false;
        }
    }
    return true;
}

namespace {

bool redAround(const e2e::Image& strip, Pixel stripCorner, Pixel p)
{
    for (int dy = -2; dy <= 2; ++dy) {
        for (int dx = -2; dx <= 2; ++dx) {
            if (!e2e::isRed(strip.at(p.x - stripCorner.x + dx, p.y - stripCorner.y + dy))) {
                return false;
            }
        }
    }
    return true;
}

} // namespace

bool cursorOnRow(e2e::XClient& x, int row)
{
    const Pixel one = gridPixel(1, 0);
    const Pixel two = gridPixel(2, 0);
    // The strip reaches 5 pixels past both points on each side, more than the 2 redAround needs.
    // With the points at y 100 and 160 it starts at 95 and is 71 high, so it ends at 165.
    const Pixel corner{one.x - 5, one.y - 5};
    const e2e::Image strip = x.captureArea(corner.x, corner.y, 11, two.y - one.y + 11);
    const bool onOne = redAround(strip, corner, one);
    const bool onTwo = redAround(strip, corner, two);
    // One capture serves both rows, so they are judged at the same moment. Red at both or at
    // neither counts as not there, and any row other than 1 is tested as row 2.
    return row == 1 ? onOne && !onTwo : onTwo && !onOne;
}

bool cursorToRowOne(e2e::XClient& x)
{
    x.tapKey("Down");
    const bool shown = e2e::waitUntil([&] { return cursorOnRow(x, 1); }, 10s);
    e2e::pause(200);
    return shown;
}

std::vector<Press> cursorPresses(e2e::XClient& x, int presses, std::chrono::milliseconds timeout)
{
    std::vector<Press> done;
    x.setInputPause(0us);
    for (int i = 0; i < presses; ++i) {
        const bool down = i % 2 == 0;
        const std::string key = down ? "Down" : "Up";
        Press press{Clock::now(), std::nullopt};
        x.pressKey(key);
        bool seen = false;
        const auto deadline = press.at + timeout;
        // The strip is read before the clock is checked, so each press gets at least one look, and
        // a cursor seen in the last look counts even past the deadline.
        while (!(seen = cursorOnRow(x, down ? 2 : 1)) && Clock::now() < deadline) {
            checkStop();
        }
        if (seen) {
            press.milliseconds = milliseconds(Clock::now() - press.at);
        }
        x.releaseKey(key);
        // A press that never showed is kept too, without a time, so the list can end early with an
        // empty entry.
        done.push_back(press);
        e2e::pause(40);
        if (!seen) {
            // The cursor is wherever the program left it; the next presses
            // would read the wrong rows.
            break;
        }
    }
    x.setInputPause(15ms);
    return done;
}

std::vector<double> shownLatencies(const std::vector<Press>& presses)
{
    std::vector<double> latencies;
    for (const Press& press : presses) {
        if (press.milliseconds) {
            latencies.push_back(*press.milliseconds);
        }
    }
    return latencies;
}

std::optional<double> launchToFirstFrame(const std::string& program, const std::string& title,
                                         const std::vector<std::string>& environment)
{
    e2e::TemporaryFolder folder;
    std::filesystem::create_directory(folder.path() + "/fonts");
    const std::string& display = e2e::sharedDisplay().name();
    e2e::XClient x(display);
    const auto start = Clock::now();
    const e2e::Process running = e2e::launch(program, folder.path(), display, environment);
    const auto deadline = start + 20s;
    bool shown = false;
    // Reads the flag itself instead of calling checkStop, so that a signal still leads through
    // waitForExit before the exception leaves this function.
    while (!shown && Clock::now() < deadline && stopSignal == 0) {
        shown = x.findWindow(title, 0ms) && e2e::isWhite(x.captureArea(20, 30, 1, 1).at(0, 0));
        if (!shown) {
            std::this_thread::sleep_for(500us);
        }
    }
    const auto end = Clock::now();
    if (shown) {
        x.requestClose();
    }
    e2e::waitForExit(running, 20s);
    checkStop();
    return shown ? std::optional<double>(milliseconds(end - start)) : std::nullopt;
}

Rest waitForRest(e2e::XClient& x, const e2e::Process& process, Clock::time_point since, std::chrono::milliseconds quiet,
                 std::chrono::milliseconds timeout)
{
    Rest rest;
    const auto deadline = Clock::now() + timeout;
    // Processor time only grows in clock ticks, so it is compared over the
    // whole quiet stretch: busy threads add a tick every 10 ms or so.
    std::optional<double> cpuAtQuietStart = e2e::cpuSeconds(process);
    Clock::time_point quietStart = Clock::now();
    while (Clock::now() < deadline) {
        checkStop();
        const int reports = x.takeFrameReports();
        const auto now = Clock::now();
        if (reports > 0) {
            rest.frames += reports;
            rest.lastFrame = now;
        }
        const std::optional<double> cpu = e2e::cpuSeconds(process);
        // Without a reading the wait ends unrested, but keeps the frames counted so far.
        if (!cpu) {
            return rest;
        }
        // A frame or any change in processor time starts the quiet stretch again from now.
        if (reports > 0 || !cpuAtQuietStart || *cpu != *cpuAtQuietStart) {
            quietStart = now;
            cpuAtQuietStart = cpu;
        } else if (now - quietStart >= quiet && now - since >= quiet) {
            rest.rested = true;
            return rest;
        }
        std::this_thread::sleep_for(250us);
    }
    return rest;
}

double residentMegabytes(const e2e::Process& process)
{
    const std::optional<e2e::MemoryUse> use = e2e::memoryUse(process);
    return use ? static_cast<double>(use->residentKb) / 1024.0 : -1.0;
}

double restingShare(const e2e::Process& process, std::chrono::milliseconds stretch)
{
    const std::optional<double> before = e2e::cpuSeconds(process);
    const auto end = Clock::now() + stretch;
    while (Clock::now() < end) {
        checkStop();
        std::this_thread::sleep_for(20ms);
    }
    const std::optional<double> after = e2e::cpuSeconds(process);
    if (!before || !after) {
        return -1.0;
    }
    // Using 0.05 s of processor time over a stretch of 2000 ms gives 2.5 %.
    return 100.0 * (*after - *before) / (static_cast<double>(stretch.count()) / 1000.0);
}

} // namespace figures

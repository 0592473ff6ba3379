// How large drawings feel in the real window, measured under a private Xvfb
// with real key events: key press to pixels and completing a triangle with a
// 100,000-triangle drawing against an empty one, Ctrl+S of a 1,000,000-
// triangle drawing while it is still being drawn against the save alone,
// idle processor time, and launch to first frame with and without the layer
// cache. Prints one line per figure.
//
//   cache-latency [--presses N] [--threads N]
//
// --threads sets LP_NUM_THREADS for the program (4 unless given).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "files/drawing-file.h"
#include "tessella-window.h"
#include "test-drawings.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using e2e::Image;
using e2e::TessellaWindow;
using e2e::XClient;

double milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> values)
{
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Options {
    int presses = 30;
    int threads = 4;
};

e2e::WindowOptions windowOptions(const Options& options, bool cached)
{
    e2e::WindowOptions window;
    window.environment.push_back("LP_NUM_THREADS=" + std::to_string(options.threads));
    if (!cached) {
        window.environment.push_back("TESSELLA_DRAW_UNCACHED=1");
    }
    return window;
}

std::string drawingPath(const TessellaWindow& window) { return window.folder() + "/fonts/lower-case-z.tsl"; }

// Grid point (row, column) at 1000 x 900.
struct Pixel {
    int x;
    int y;
};
Pixel gridPixel(int row, int column) { return {50 + 60 * column, 60 * row}; }

bool anyPixel(const Image& image, bool (*test)(e2e::Rgb))
{
    return std::any_of(image.pixels.begin(), image.pixels.end(), test);
}

// waitUntil polls every 20 ms, too coarse for a latency of a few.
bool pollUntil(const std::function<bool()>& predicate, std::chrono::seconds timeout)
{
    const auto end = Clock::now() + timeout;
    while (!predicate()) {
        if (Clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(200us);
    }
    return true;
}

// The 5 x 5 pixels around a grid point: inside its marker square, if any.
Image around(XClient& x, Pixel p) { return x.captureArea(p.x - 2, p.y - 2, 5, 5); }

// Until the program has used under 2 % of a core for half a second: its
// render loop sleeps, so whatever it was drawing is whole.
bool waitUntilIdle(const e2e::Process& process, std::chrono::seconds timeout)
{
    const auto end = Clock::now() + timeout;
    while (Clock::now() < end) {
        const auto before = e2e::cpuSeconds(process);
        std::this_thread::sleep_for(500ms);
        const auto after = e2e::cpuSeconds(process);
        if (!before || !after) {
            return false;
        }
        if (*after - *before < 0.01) {
            return true;
        }
    }
    return false;
}

// Presses key, then waits until the frame passes the check; the time from
// the press, or nothing if it never did.
std::optional<double> timedPress(XClient& x, const char* key, const std::function<bool()>& shown)
{
    x.setInputPause(0us);
    const auto start = Clock::now();
    x.pressKey(key);
    const bool seen = pollUntil(shown, 120s);
    const double took = milliseconds(Clock::now() - start);
    x.setInputPause(15ms);
    x.releaseKey(key);
    return seen ? std::optional<double>(took) : std::nullopt;
}

// The cursor stepped right and left between two grid points.
std::vector<double> keyLatencies(XClient& x, e2e::Cursor& cursor, int presses)
{
    cursor.moveTo(7, 7);
    std::vector<double> latencies;
    for (int i = 0; i < presses; ++i) {
        const bool right = i % 2 == 0;
        const Pixel to = gridPixel(7, right ? 8 : 7);
        const Pixel from = gridPixel(7, right ? 7 : 8);
        const auto took = timedPress(x, right ? "Right" : "Left", [&] {
            const Image target = around(x, to);
            return !anyPixel(around(x, from), e2e::isRed) &&
                   std::all_of(target.pixels.begin(), target.pixels.end(), e2e::isRed);
        });
        if (took) {
            latencies.push_back(*took);
        }
        e2e::pause(20);
    }
    return latencies;
}

// The third corner picked: from its press until the picked corners' blue
// squares are gone, which happens in the frame that shows the triangle.
std::vector<double> completionLatencies(XClient& x, e2e::Cursor& cursor, int count)
{
    std::vector<double> latencies;
    for (int i = 0; i < count; ++i) {
        cursor.pickAt(10, 2);
        cursor.pickAt(10, 5);
        cursor.moveTo(13, 2);
        if (!e2e::waitUntil([&] { return anyPixel(around(x, gridPixel(10, 5)), e2e::isBlue); }, 120s)) {
            continue;
        }
        const auto took = timedPress(x, "Return", [&] {
            return !anyPixel(around(x, gridPixel(10, 2)), e2e::isBlue) &&
                   !anyPixel(around(x, gridPixel(10, 5)), e2e::isBlue);
        });
        if (took) {
            latencies.push_back(*took);
        }
        e2e::pause(20);
    }
    return latencies;
}

double idleCpuPercent(const e2e::Process& process)
{
    const auto before = e2e::cpuSeconds(process);
    std::this_thread::sleep_for(5s);
    const auto after = e2e::cpuSeconds(process);
    return before && after ? (*after - *before) / 5.0 * 100.0 : -1.0;
}

bool loadAndWait(TessellaWindow& window, const TriangleList& drawing)
{
    if (writeDrawingFile(drawingPath(window), drawing)) {
        return false;
    }
    window.x().tapKey("l", true);
    // Whatever is drawn first covers the middle of the canvas somewhere.
    return e2e::waitUntil([&] { return anyPixel(window.x().captureArea(350, 300, 300, 300), e2e::isBlack); }, 60s);
}

// Milliseconds from Ctrl+S until the file at path is replaced (its inode
// changes), or nothing if it never is.
std::optional<double> timeCtrlS(TessellaWindow& window, const std::string& path)
{
    const ino_t before = e2e::inodeOf(path);
    XClient& x = window.x();
    x.pressKey("Control_L");
    const auto pressed = Clock::now();
    x.pressKey("s");
    const bool replaced = pollUntil([&] { return e2e::inodeOf(path) != before; }, 300s);
    const double took = milliseconds(Clock::now() - pressed);
    x.releaseKey("s");
    x.releaseKey("Control_L");
    if (!replaced) {
        return std::nullopt;
    }
    return took;
}

// From the launch until the window shows white where the grid leaves it so.
std::optional<double> launchToFirstFrame(const Options& options, bool cached)
{
    e2e::TemporaryFolder folder;
    const std::string& display = e2e::sharedDisplay().name();
    const auto start = Clock::now();
    const e2e::Process process =
        e2e::launch(e2e::tessellaBinary(), folder.path(), display, windowOptions(options, cached).environment);
    XClient x(display);
    std::optional<double> took;
    if (x.findWindow("Tessella", 10s) &&
        pollUntil([&] { return e2e::isWhite(x.captureArea(20, 30, 1, 1).at(0, 0)); }, 10s)) {
        took = milliseconds(Clock::now() - start);
    }
    x.requestClose();
    e2e::waitForExit(process, 10s);
    return took;
}

Options parse(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--presses") == 0 && i + 1 < argc) {
            options.presses = std::max(2, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
            options.threads = std::max(0, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: cache-latency [--presses N] [--threads N]\n");
            std::exit(2);
        }
    }
    return options;
}

} // namespace

int main(int argc, char** argv)
{
    const Options options = parse(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int completions = std::max(3, options.presses / 3);
    std::printf("LP_NUM_THREADS=%d, %d key presses and %d completed triangles per drawing\n", options.threads,
                options.presses, completions);

    double emptyKey = 0.0;
    double emptyCompletion = 0.0;
    {
        TessellaWindow window(windowOptions(options, true));
        window.x().movePointer(20, 20);
        e2e::Cursor cursor(window.x());
        emptyKey = median(keyLatencies(window.x(), cursor, options.presses));
        emptyCompletion = median(completionLatencies(window.x(), cursor, completions));
        std::printf("idle processor time, empty drawing, cached: %.2f %% of a core\n",
                    idleCpuPercent(window.process()));
    }
    {
        TessellaWindow window(windowOptions(options, false));
        window.x().movePointer(20, 20);
        std::printf("idle processor time, empty drawing, layer by layer: %.2f %% of a core\n",
                    idleCpuPercent(window.process()));
    }

    const TriangleList spread = e2e::spreadDrawing(100'000);
    {
        TessellaWindow window(windowOptions(options, true));
        window.x().movePointer(20, 20);
        const auto start = Clock::now();
        if (!loadAndWait(window, spread) || !waitUntilIdle(window.process(), 600s)) {
            std::fprintf(stderr, "cache-latency: the 100,000-triangle drawing was never drawn whole\n");
            return 1;
        }
        std::printf("100,000 spread triangles drawn whole onto the cache in %.1f s\n",
                    milliseconds(Clock::now() - start) / 1000.0);
        std::printf("idle processor time, 100,000 triangles, cached: %.2f %% of a core\n",
                    idleCpuPercent(window.process()));
        e2e::Cursor cursor(window.x());
        const double key = median(keyLatencies(window.x(), cursor, options.presses));
        std::printf("key press to pixels, median: empty %.2f ms, 100,000 triangles %.2f ms, ratio %.2f\n", emptyKey,
                    key, key / emptyKey);
        const double completion = median(completionLatencies(window.x(), cursor, completions));
        std::printf("completing a triangle, median: empty %.2f ms, 100,000 triangles %.2f ms, ratio %.2f "
                    "(%.2f against the empty drawing's key press)\n",
                    emptyCompletion, completion, completion / emptyCompletion, completion / emptyKey);
    }
    // Each round in a fresh window, the save alone first, so that both
    // figures meet the same load of the machine.
    const TriangleList huge = e2e::spreadDrawing(1'000'000, 2);
    std::vector<double> alone;
    std::vector<double> duringRedraw;
    for (int round = 0; round < 3; ++round) {
        TessellaWindow window(windowOptions(options, true));
        window.x().movePointer(20, 20);
        const std::string path = drawingPath(window);
        // Ctrl+S replaces a file, which costs more than making a new one:
        // the save alone replaces the first copy.
        Clock::time_point start;
        for (int copy = 0; copy < 2; ++copy) {
            start = Clock::now();
            if (writeDrawingFile(path, huge)) {
                std::fprintf(stderr, "cache-latency: cannot write %s\n", path.c_str());
                return 1;
            }
        }
        alone.push_back(milliseconds(Clock::now() - start));
        window.x().tapKey("l", true);
        if (!e2e::waitUntil([&] { return anyPixel(window.x().captureArea(350, 300, 300, 300), e2e::isBlack); }, 120s)) {
            std::fprintf(stderr, "cache-latency: the 1,000,000-triangle drawing never showed\n");
            return 1;
        }
        const std::optional<double> took = timeCtrlS(window, path);
        duringRedraw.push_back(took.value_or(0.0));
        if (!took) {
            std::fprintf(stderr, "cache-latency: Ctrl+S never replaced the file\n");
            return 1;
        }
        const auto closing = Clock::now();
        const auto status = window.close(60s);
        std::printf("round %d: the save alone %.0f ms, Ctrl+S while drawing %.0f ms; closed while drawing in %.0f ms "
                    "(status %d)\n",
                    round + 1, alone.back(), duringRedraw.back(), milliseconds(Clock::now() - closing),
                    status.value_or(-1));
    }
    std::printf("Ctrl+S of 1,000,000 triangles right after the load showed, median of 3: %.0f ms until replaced, "
                "the save alone %.0f ms, ratio %.2f\n",
                median(duringRedraw), median(alone), median(duringRedraw) / median(alone));
    // The same number of triangles, each the smallest the grid allows, are
    // drawn whole in seconds; Ctrl+S of those at rest is the program's own
    // save with nothing drawn beside it.
    {
        TriangleList small;
        for (int i = 0; i < 1'000'000; ++i) {
            const int row = i % 15;
            const int column = (i / 15) % 15;
            small = small.pushFront({e2e::gridPointUnits(row, column), e2e::gridPointUnits(row, column + 1),
                                     e2e::gridPointUnits(row + 1, column)});
        }
        TessellaWindow window(windowOptions(options, true));
        window.x().movePointer(20, 20);
        const std::string path = drawingPath(window);
        if (!loadAndWait(window, small) || !waitUntilIdle(window.process(), 600s)) {
            std::fprintf(stderr, "cache-latency: the small triangles were never drawn whole\n");
            return 1;
        }
        if (const std::optional<double> atRest = timeCtrlS(window, path)) {
            std::printf(
                "Ctrl+S of 1,000,000 small triangles at rest: %.0f ms; the Ctrl+S above against it: ratio %.2f\n",
                *atRest, median(duringRedraw) / *atRest);
        }
    }

    std::vector<double> cached;
    std::vector<double> plain;
    for (int i = 0; i < 10; ++i) {
        for (const bool withCache : {true, false}) {
            if (const auto took = launchToFirstFrame(options, withCache)) {
                (withCache ? cached : plain).push_back(*took);
            }
        }
    }
    std::printf("launch to first frame, median of 10: cached %.0f ms, layer by layer %.0f ms, ratio %.2f\n",
                median(cached), median(plain), median(cached) / median(plain));
    return 0;
}

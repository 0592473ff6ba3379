// How drawings of every size feel in the real window, against the programs
// that set the floor, in one run with alternating fresh launches under one
// private Xvfb, with real key events sent through XTEST:
//
//   keys     key press to pixels (the cursor square read back by XGetImage)
//            with an empty drawing and with a 50-triangle glyph, against the
//            reference window, which only clears and draws that square;
//   load     Ctrl+L to the final picture of 1,000, 10,000 and 100,000 spread
//            triangles (corners drawn at random on the lattice), against the
//            plain program, which draws every layer every frame: the first
//            load of a fresh launch, and for 1,000 and 10,000 also loads
//            in a running program, both programs open and taking turns,
//            each load another drawing than the last;
//   grid     G (the grid hidden or shown) with 300 spread triangles, against
//            the plain program;
//   redraw   a key press, and a triangle completed in the rows the drawing
//            leaves white, while 100,000 triangles are being drawn, against
//            the empty drawing's key press in the same window;
//   idle     processor time at rest, empty and with 10,000 triangles;
//   launch   launch to first frame, against the white window;
//   memory   resident memory at 1000 x 900, in the 2 s after the first
//            frame at 8000 x 8000, one second after going back and at
//            rest, empty and with 300 triangles;
//   save     only when named: Ctrl+S of 1,000,000 triangles right after
//            their load showed, against writing the file alone, and
//            against Ctrl+S of as many of the smallest triangles at rest;
//   held     only when named: resident memory at rest with an empty
//            drawing, a 50-triangle glyph and 1,000,000 of the smallest
//            triangles loaded, and the press that completes a triangle
//            beside them to its pixels, with the memory at rest after it.
//
// The final picture is the last frame the window shows before the program
// rests. The X server reports every drawing into the window (Damage), even
// one that leaves its pixels as they were, so frames are seen whatever they
// hold: a large random drawing turns the canvas black long before its last
// triangle is drawn, and a picture that looks finished may not be. Rest is
// the first stretch of 500 ms with no frame and no processor time used; the
// figure is the time from the key press to the last frame before it.
//
//   cache-latency [--tessella PATH] [--plain PATH] [--reference PATH]
//                 [--white PATH] [--threads N] [--rounds N]
//                 [--large-rounds N] [--presses N] [--only FIGURE,...]
//
// --threads sets LP_NUM_THREADS for every program (2 unless given); --rounds
// launches per program and figure (3; three times as many for the loads of
// 1,000 and 10,000), --large-rounds those of the figures with 100,000
// triangles (2), --presses key presses per launch (20). Loads also print
// the median of each round's own ratio, the two loads of a round being
// next to each other in time.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include "figures.h"
#include "files/drawing-file.h"
#include "tessella-window.h"
#include "test-drawings.h"
#include "window-figures.h"

namespace {

using namespace std::chrono_literals;
using e2e::TessellaWindow;
using e2e::XClient;
using figures::Clock;
using figures::milliseconds;

const std::vector<std::string> FIGURES{"keys", "load", "grid", "redraw", "idle", "launch", "memory", "save", "held"};
// The figures a run without --only gives.
const std::set<std::string> USUAL_FIGURES{"keys", "load", "grid", "redraw", "idle", "launch", "memory"};
constexpr auto QUIET = 500ms;
constexpr double AIM_AGAINST_FLOOR = 1.15;
constexpr double AIM_DURING_REDRAW = 2.0;
constexpr double AIM_LAUNCH = 1.1;
// Loads below 100,000 triangles take a second or two a launch, and their
// aim is near what they measure: they get this many times the rounds.
constexpr int SMALL_LOAD_ROUNDS = 3;

struct Options {
    std::string tessella = TESSELLA_PROGRAM;
    std::string plain = PLAIN_PROGRAM;
    std::string reference = REFERENCE_PROGRAM;
    std::string white = WHITE_PROGRAM;
    int threads = 2;
    int rounds = 3;
    int largeRounds = 2;
    int presses = 20;
    std::set<std::string> only;

    bool wants(const std::string& figure) const
    {
        return only.empty() ? USUAL_FIGURES.count(figure) != 0 : only.count(figure) != 0;
    }
    std::vector<std::string> environment() const { return {"LP_NUM_THREADS=" + std::to_string(threads)}; }
};

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A fresh window of the program, its pointer out of the canvas and its
// frames watched, once it has come to rest after its first frame.
struct Window {
    TessellaWindow window;

    Window(const Options& options, const std::string& program, const std::string& title = "Tessella",
           const e2e::VirtualDisplay* display = nullptr)
        : window(e2e::WindowOptions{
              .program = program, .environment = options.environment(), .display = display, .title = title})
    {
        x().movePointer(20, 20);
        x().watchFrames();
        x().takeFrameReports();
        if (!figures::waitForRest(x(), window.process(), Clock::now(), QUIET, 60s).rested) {
            throw Failure(program + " never came to rest after its first frame");
        }
    }
    XClient& x() { return window.x(); }
    const e2e::Process& process() const { return window.process(); }
};

std::string drawingPath(const Window& window) { return window.window.folder() + "/fonts/lower-case-z.tsl"; }

bool blackInCanvas(XClient& x)
{
    const e2e::Image middle = x.captureArea(300, 250, 400, 400);
    return std::any_of(middle.pixels.begin(), middle.pixels.end(), e2e::isBlack);
}

// From the press of key (with Control if asked) to the last frame before
// the program rests.
struct ToRest {
    double milliseconds = 0.0;
    int frames = 0;
};

ToRest timeToRest(Window& window, const std::string& key, bool control, std::chrono::seconds timeout,
                  const std::string& what)
{
    XClient& x = window.x();
    if (control) {
        x.pressKey("Control_L");
    }
    x.takeFrameReports();
    x.setInputPause(0us);
    const auto start = Clock::now();
    x.pressKey(key);
    x.releaseKey(key);
    if (control) {
        x.releaseKey("Control_L");
    }
    x.setInputPause(15ms);
    const figures::Rest rest = figures::waitForRest(x, window.process(), start, QUIET, timeout);
    if (!rest.rested) {
        throw Failure(what + ": still busy " + std::to_string(timeout.count()) + " s after the key");
    }
    if (!rest.lastFrame) {
        throw Failure(what + ": no frame after the key");
    }
    return {milliseconds(*rest.lastFrame - start), rest.frames};
}

void writeDrawing(const Window& window, const TriangleList& drawing)
{
    if (writeDrawingFile(drawingPath(window), drawing)) {
        throw Failure("cannot write " + drawingPath(window));
    }
}

ToRest loadToRest(Window& window, const TriangleList& drawing, const std::string& what)
{
    writeDrawing(window, drawing);
    const ToRest took = timeToRest(window, "l", true, 600s, what);
    if (!blackInCanvas(window.x())) {
        throw Failure(what + ": the drawing never showed");
    }
    return took;
}

// The programs of a pair take turns in going first.
template <typename Measure>
void alternate(int rounds, const Measure& measure)
{
    for (int round = 0; round < rounds; ++round) {
        for (int turn = 0; turn < 2; ++turn) {
            measure((round + turn) % 2);
        }
    }
}

// No aim printed when aim is 0.
void printRatio(const std::string& label, double measured, double floor, double aim)
{
    std::printf("%-58s %9.1f ms / %9.1f ms = %5.2f", label.c_str(), measured, floor, measured / floor);
    if (aim > 0.0) {
        std::printf("  (aim <= %.2f)", aim);
    }
    std::printf("\n");
}

// The machine's speed drifts by tens of percent within a minute, and the
// two loads of a round come one right after the other: the median of the
// rounds' own ratios follows the programs more closely than the ratio of
// the medians.
void printPairedRatio(const std::vector<double>& measured, const std::vector<double>& floor)
{
    std::vector<double> ratios;
    for (std::size_t round = 0; round < std::min(measured.size(), floor.size()); ++round) {
        ratios.push_back(measured[round] / floor[round]);
    }
    std::printf("  each round's ratio: median %.2f (p10 %.2f, p90 %.2f, %zu rounds)\n", figures::median(ratios),
                figures::quantile(ratios, 0.1), figures::quantile(ratios, 0.9), ratios.size());
}

void measureKeys(const Options& options)
{
    std::vector<double> reference;
    std::vector<double> empty;
    std::vector<double> glyph;
    const TriangleList glyphDrawing = e2e::wellShapedDrawing(50, 0, 5);
    alternate(options.rounds, [&](int program) {
        if (program == 0) {
            Window window(options, options.reference, "reference window");
            if (!figures::cursorToRowOne(window.x())) {
                throw Failure("the reference window never showed its cursor on row 1");
            }
            const auto more = figures::shownLatencies(figures::cursorPresses(window.x(), options.presses));
            reference.insert(reference.end(), more.begin(), more.end());
            return;
        }
        Window window(options, options.tessella);
        if (!figures::cursorToRowOne(window.x())) {
            throw Failure("tessella never showed its cursor on row 1");
        }
        auto more = figures::shownLatencies(figures::cursorPresses(window.x(), options.presses));
        empty.insert(empty.end(), more.begin(), more.end());
        loadToRest(window, glyphDrawing, "loading the 50-triangle glyph");
        more = figures::shownLatencies(figures::cursorPresses(window.x(), options.presses));
        glyph.insert(glyph.end(), more.begin(), more.end());
    });
    figures::printSummary("  reference window", reference);
    figures::printSummary("  tessella, empty drawing", empty);
    figures::printSummary("  tessella, 50-triangle glyph", glyph);
    printRatio("key press to pixels, empty ÷ reference", figures::median(empty), figures::median(reference),
               AIM_AGAINST_FLOOR);
    printRatio("key press to pixels, 50-triangle glyph ÷ reference", figures::median(glyph), figures::median(reference),
               AIM_AGAINST_FLOOR);
}

// Turns taken a load at a time, not a launch, follow a machine whose speed
// drifts more closely; the first picture's storage is made by then.
void measureLoadsAgain(const Options& options, int count, const TriangleList& drawing)
{
    const std::string size = std::to_string(count);
    const TriangleList drawings[2] = {drawing, e2e::spreadDrawing(count, 2)};
    // Each on a display of its own: on one, the window on top would hide
    // the other's frames and take its keys.
    const e2e::VirtualDisplay plainDisplay;
    Window windows[2] = {Window(options, options.tessella), Window(options, options.plain, "Tessella", &plainDisplay)};
    int loaded[2] = {0, 0};
    std::vector<double> times[2];
    auto loadNext = [&](int program) {
        loaded[program] = 1 - loaded[program];
        return loadToRest(windows[program], drawings[loaded[program]], "Ctrl+L again of " + size + " triangles");
    };
    loadNext(0);
    loadNext(1);
    alternate(options.rounds * SMALL_LOAD_ROUNDS,
              [&](int program) { times[program].push_back(loadNext(program).milliseconds); });
    figures::printSummary("  tessella, " + size + " again", times[0]);
    figures::printSummary("  plain, " + size + " again", times[1]);
    printPairedRatio(times[0], times[1]);
    printRatio("Ctrl+L again in a running program, " + size, figures::median(times[0]), figures::median(times[1]),
               AIM_AGAINST_FLOOR);
}

void measureLoads(const Options& options)
{
    for (const int count : {1'000, 10'000, 100'000}) {
        const TriangleList drawing = e2e::spreadDrawing(count);
        const std::string size = std::to_string(count);
        std::vector<double> times[2];
        std::vector<double> frames[2];
        const bool large = count >= 100'000;
        alternate(large ? options.largeRounds : options.rounds * SMALL_LOAD_ROUNDS, [&](int program) {
            Window window(options, program == 0 ? options.tessella : options.plain);
            const ToRest took = loadToRest(window, drawing, "Ctrl+L of " + size + " triangles");
            times[program].push_back(took.milliseconds);
            frames[program].push_back(took.frames);
        });
        figures::printSummary("  tessella, " + size + " triangles", times[0]);
        figures::printSummary("  plain, " + size + " triangles", times[1]);
        std::printf("  frames shown from Ctrl+L to rest, median: tessella %.0f, plain %.0f\n",
                    figures::median(frames[0]), figures::median(frames[1]));
        printPairedRatio(times[0], times[1]);
        printRatio("Ctrl+L to the final picture, " + size + " spread triangles", figures::median(times[0]),
                   figures::median(times[1]), AIM_AGAINST_FLOOR);
        if (!large) {
            measureLoadsAgain(options, count, drawing);
        }
    }
}

void measureGrid(const Options& options)
{
    const TriangleList drawing = e2e::spreadDrawing(300, 3);
    // Per program: hiding the grid, showing it again, taking the newest
    // triangle back and putting it back.
    constexpr int WAYS = 4;
    const char* what[WAYS] = {"G hiding the grid", "G showing it again", "Ctrl+Z of the newest triangle",
                              "Ctrl+Y putting it back"};
    std::vector<double> times[2][WAYS];
    std::vector<double> frames[2][WAYS];
    alternate(options.rounds, [&](int program) {
        Window window(options, program == 0 ? options.tessella : options.plain);
        loadToRest(window, drawing, "Ctrl+L of 300 triangles");
        const auto time = [&](int way, const char* key, bool control) {
            const ToRest took = timeToRest(window, key, control, 120s, std::string(what[way]) + " of 300 triangles");
            times[program][way].push_back(took.milliseconds);
            frames[program][way].push_back(took.frames);
        };
        // Each twice: the window ends as it began.
        for (int pair = 0; pair < 2; ++pair) {
            time(0, "g", false);
            time(1, "g", false);
            time(2, "z", true);
            time(3, "y", true);
        }
    });
    for (int way = 0; way < WAYS; ++way) {
        figures::printSummary(std::string("  tessella, ") + what[way], times[0][way]);
        figures::printSummary(std::string("  plain, ") + what[way], times[1][way]);
        std::printf("  frames shown to rest, median: tessella %.0f, plain %.0f\n", figures::median(frames[0][way]),
                    figures::median(frames[1][way]));
        printRatio(std::string(what[way]) + ", 300 triangles", figures::median(times[0][way]),
                   figures::median(times[1][way]), AIM_AGAINST_FLOOR);
    }
}

// The triangles completed in the rows below the long drawing, side by side
// at these first columns; the inside of each stays white until it is drawn.
constexpr int COMPLETED_ROW = 13;
constexpr int LONG_DRAWING_LAST_ROW = 11;
constexpr int COMPLETED_COLUMNS[] = {2, 7, 11};

struct GridPoint {
    int row = 0;
    int column = 0;
};

// Keyboard moves from one grid point to another, one tap per step.
void moveCursor(XClient& x, GridPoint from, GridPoint to)
{
    for (int row = from.row; row < to.row; ++row) {
        x.tapKey("Down");
    }
    for (int row = from.row; row > to.row; --row) {
        x.tapKey("Up");
    }
    for (int column = from.column; column < to.column; ++column) {
        x.tapKey("Right");
    }
    for (int column = from.column; column > to.column; --column) {
        x.tapKey("Left");
    }
}

// From the cursor at row 1, column 0: picks (13, c) and (13, c + 4), moves
// to (14, c) and times its Return until the triangle's inside is black; the
// cursor goes back to row 1 after.
figures::Press completeTriangle(XClient& x, int c, std::chrono::seconds timeout)
{
    const figures::Pixel inside = figures::betweenGridPoints(COMPLETED_ROW + 0.33, c + 1.33);
    moveCursor(x, {1, 0}, {COMPLETED_ROW, c});
    x.tapKey("Return");
    moveCursor(x, {COMPLETED_ROW, c}, {COMPLETED_ROW, c + 4});
    x.tapKey("Return");
    moveCursor(x, {COMPLETED_ROW, c + 4}, {COMPLETED_ROW + 1, c});
    const bool picked = e2e::waitUntil(
        [&] {
            figures::checkStop();
            return figures::allAround(x, figures::gridPixel(COMPLETED_ROW, c), e2e::isBlue) &&
                   figures::allAround(x, figures::gridPixel(COMPLETED_ROW, c + 4), e2e::isBlue);
        },
        std::chrono::milliseconds(timeout));
    if (!picked || !figures::allAround(x, inside, e2e::isWhite)) {
        throw Failure("the two picked corners never showed, or the triangle's place is not white");
    }
    x.setInputPause(0us);
    figures::Press press{Clock::now(), std::nullopt};
    x.pressKey("Return");
    const auto deadline = press.at + timeout;
    bool shown = false;
    while (!(shown = figures::allAround(x, inside, e2e::isBlack)) && Clock::now() < deadline) {
        figures::checkStop();
    }
    if (shown) {
        press.milliseconds = milliseconds(Clock::now() - press.at);
    }
    x.releaseKey("Return");
    x.setInputPause(15ms);
    moveCursor(x, {COMPLETED_ROW + 1, c}, {1, 0});
    return press;
}

void measureRedraw(const Options& options)
{
    const TriangleList drawing = e2e::spreadDrawingInRows(100'000, 0, LONG_DRAWING_LAST_ROW);
    std::vector<double> emptyKeys;
    std::vector<double> emptyCompletions;
    std::vector<double> duringKeys;
    std::vector<double> duringCompletions;
    std::vector<double> afterKeys;
    std::vector<double> redraws;
    for (int round = 0; round < options.largeRounds; ++round) {
        Window window(options, options.tessella);
        XClient& x = window.x();
        if (!figures::cursorToRowOne(x)) {
            throw Failure("tessella never showed its cursor on row 1");
        }
        auto more = figures::shownLatencies(figures::cursorPresses(x, options.presses));
        emptyKeys.insert(emptyKeys.end(), more.begin(), more.end());
        if (const auto took = completeTriangle(x, COMPLETED_COLUMNS[0], 10s).milliseconds) {
            emptyCompletions.push_back(*took);
        }
        window.x().takeFrameReports();

        writeDrawing(window, drawing);
        x.pressKey("Control_L");
        const auto loaded = Clock::now();
        x.tapKey("l");
        x.releaseKey("Control_L");
        e2e::pause(1000);
        const std::vector<figures::Press> during = figures::cursorPresses(x, options.presses, 600s);
        std::vector<figures::Press> completions;
        for (const int c : COMPLETED_COLUMNS) {
            completions.push_back(completeTriangle(x, c, 600s));
        }
        const figures::Rest rest = figures::waitForRest(x, window.process(), loaded, QUIET, 600s);
        if (!rest.rested || !rest.lastFrame) {
            throw Failure("the 100,000-triangle drawing never came to rest");
        }
        redraws.push_back(milliseconds(*rest.lastFrame - loaded));
        // Only what was pressed before the last frame of the redraw counts
        // as pressed during it.
        for (const figures::Press& press : during) {
            if (press.milliseconds && press.at < *rest.lastFrame) {
                duringKeys.push_back(*press.milliseconds);
            }
        }
        for (const figures::Press& completion : completions) {
            if (completion.milliseconds && completion.at < *rest.lastFrame) {
                duringCompletions.push_back(*completion.milliseconds);
            }
        }
        more = figures::shownLatencies(figures::cursorPresses(x, options.presses));
        afterKeys.insert(afterKeys.end(), more.begin(), more.end());
    }
    const double empty = figures::median(emptyKeys);
    figures::printSummary("  key press, empty drawing", emptyKeys);
    figures::printSummary("  triangle completed, empty drawing", emptyCompletions);
    figures::printSummary("  Ctrl+L to rest, 100,000 in rows 0-11", redraws);
    figures::printSummary("  key press during the redraw", duringKeys);
    figures::printSummary("  triangle completed during the redraw", duringCompletions);
    figures::printSummary("  key press after the redraw", afterKeys);
    printRatio("key press during the redraw ÷ empty key press", figures::median(duringKeys), empty, AIM_DURING_REDRAW);
    printRatio("triangle completed during the redraw ÷ empty key press", figures::median(duringCompletions), empty,
               AIM_DURING_REDRAW);
    printRatio("key press after the redraw ÷ empty key press", figures::median(afterKeys), empty, AIM_DURING_REDRAW);
}

void measureIdle(const Options& options)
{
    Window window(options, options.tessella);
    const double empty = figures::restingShare(window.process(), 5s);
    loadToRest(window, e2e::spreadDrawing(10'000), "Ctrl+L of 10,000 triangles");
    const double loaded = figures::restingShare(window.process(), 5s);
    // /proc counts in clock ticks of 10 ms: 0 means under one in 5 s.
    std::printf("idle processor time over 5 s: empty %.2f %%, 10,000 triangles %.2f %% of a core  (aim 0)\n", empty,
                loaded);
}

void measureLaunch(const Options& options)
{
    const std::string programs[2] = {options.tessella, options.white};
    const std::string titles[2] = {"Tessella", "white window"};
    std::vector<double> times[2];
    // One unrecorded launch each first: the display and the file cache warm up.
    for (int p = 0; p < 2; ++p) {
        figures::launchToFirstFrame(programs[p], titles[p], options.environment());
    }
    alternate(options.rounds * 4, [&](int p) {
        if (const auto took = figures::launchToFirstFrame(programs[p], titles[p], options.environment())) {
            times[p].push_back(*took);
        }
    });
    figures::printSummary("  tessella, launch to first frame", times[0]);
    figures::printSummary("  white window, launch to first frame", times[1]);
    printRatio("launch to first frame ÷ white window", figures::median(times[0]), figures::median(times[1]),
               AIM_LAUNCH);
}

void measureMemory(const Options& options)
{
    const TriangleList drawing = e2e::spreadDrawing(300, 3);
    for (const bool plain : {false, true}) {
        for (const int count : {0, 300}) {
            // A fresh window each time: the first large size is the one that
            // costs.
            Window window(options, plain ? options.plain : options.tessella);
            XClient& x = window.x();
            if (count > 0) {
                loadToRest(window, drawing, "Ctrl+L of 300 triangles");
            }
            const double before = figures::residentMegabytes(window.process());
            x.takeFrameReports();
            x.resize(8000, 8000);
            // A frame at the large size has its storage; the rest of a
            // redraw there is not waited for, a user would not either.
            const bool shown = e2e::waitUntil(
                [&] {
                    figures::checkStop();
                    return x.takeFrameReports() > 0;
                },
                120s);
            if (!shown) {
                throw Failure("no frame at 8000 x 8000");
            }
            double large = 0.0;
            for (const auto end = Clock::now() + 2s; Clock::now() < end;) {
                figures::checkStop();
                large = std::max(large, figures::residentMegabytes(window.process()));
                e2e::pause(20);
            }
            x.resize(1000, 900);
            const auto back = Clock::now();
            while (Clock::now() < back + 1s) {
                figures::checkStop();
                e2e::pause(10);
            }
            const double second = figures::residentMegabytes(window.process());
            if (!figures::waitForRest(x, window.process(), back, QUIET, 300s).rested) {
                throw Failure("the window never came to rest after going back to 1000 x 900");
            }
            const double rested = figures::residentMegabytes(window.process());
            std::printf("resident memory, %-8s %3d triangles: 1000 x 900 %6.0f MB, 8000 x 8000 up to %6.0f MB, "
                        "1 s after going back %6.0f MB (%+.0f), at rest %6.0f MB (%+.0f)  (aim within 50 MB)\n",
                        plain ? "plain," : "tessella,", count, before, large, second, second - before, rested,
                        rested - before);
        }
    }
}

// Milliseconds from Ctrl+S until the file at path is replaced (its inode
// changes).
double timeCtrlS(Window& window, const std::string& path)
{
    const ino_t before = e2e::inodeOf(path);
    XClient& x = window.x();
    x.pressKey("Control_L");
    x.setInputPause(0us);
    const auto pressed = Clock::now();
    x.pressKey("s");
    bool replaced = false;
    while (!(replaced = e2e::inodeOf(path) != before) && Clock::now() < pressed + 300s) {
        figures::checkStop();
        e2e::pause(1);
    }
    const double took = milliseconds(Clock::now() - pressed);
    x.setInputPause(15ms);
    x.releaseKey("s");
    x.releaseKey("Control_L");
    if (!replaced) {
        throw Failure("Ctrl+S never replaced " + path);
    }
    return took;
}

// The smallest triangles in rows 0 to lastRow, each cell's upper left half
// again and again: drawn whole in seconds however many there are.
TriangleList smallTriangles(int count, int lastRow)
{
    TriangleList small;
    for (int i = 0; i < count; ++i) {
        const int row = i % (lastRow + 1);
        const int column = (i / (lastRow + 1)) % 15;
        small = small.pushFront({e2e::gridPointUnits(row, column), e2e::gridPointUnits(row, column + 1),
                                 e2e::gridPointUnits(row + 1, column)});
    }
    return small;
}

void measureSave(const Options& options)
{
    const TriangleList huge = e2e::spreadDrawing(1'000'000, 2);
    std::vector<double> alone;
    std::vector<double> duringRedraw;
    // Each round in a fresh window, the write alone first, so that both
    // figures meet the same load of the machine.
    for (int round = 0; round < options.rounds; ++round) {
        Window window(options, options.tessella);
        const std::string path = drawingPath(window);
        // Ctrl+S replaces a file, which costs more than making a new one:
        // the write alone replaces the first copy.
        Clock::time_point start;
        for (int copy = 0; copy < 2; ++copy) {
            start = Clock::now();
            writeDrawing(window, huge);
        }
        alone.push_back(milliseconds(Clock::now() - start));
        window.x().tapKey("l", true);
        if (!e2e::waitUntil(
                [&] {
                    figures::checkStop();
                    return blackInCanvas(window.x());
                },
                120s)) {
            throw Failure("the 1,000,000-triangle drawing never showed");
        }
        duringRedraw.push_back(timeCtrlS(window, path));
    }
    figures::printSummary("  writing the file alone", alone);
    figures::printSummary("  Ctrl+S right after the load showed", duringRedraw);
    // As many of the smallest triangles the grid allows are drawn whole in
    // seconds; Ctrl+S of those at rest is the program's save with nothing
    // drawn beside it.
    Window window(options, options.tessella);
    loadToRest(window, smallTriangles(1'000'000, 14), "Ctrl+L of 1,000,000 small triangles");
    const double atRest = timeCtrlS(window, drawingPath(window));
    printRatio("Ctrl+S of 1,000,000 during their redraw ÷ the write alone", figures::median(duringRedraw),
               figures::median(alone), 0.0);
    printRatio("Ctrl+S of 1,000,000 during their redraw ÷ Ctrl+S at rest", figures::median(duringRedraw), atRest, 0.0);
}

void measureHeld(const Options& options)
{
    struct Case {
        const char* name;
        int count;
        TriangleList drawing;
        std::vector<double> before;
        std::vector<double> after;
        std::vector<double> completions;
    };
    Case cases[] = {
        {"empty drawing", 0, {}, {}, {}, {}},
        {"50-triangle glyph", 50, e2e::spreadDrawingInRows(50, 0, LONG_DRAWING_LAST_ROW, 5), {}, {}, {}},
        {"1,000,000 small triangles", 1'000'000, smallTriangles(1'000'000, LONG_DRAWING_LAST_ROW), {}, {}, {}},
    };
    const auto resting = [&](Window& window, const std::string& what) {
        if (!figures::waitForRest(window.x(), window.process(), Clock::now(), QUIET, 600s).rested) {
            throw Failure(what + ": never came to rest");
        }
        return figures::residentMegabytes(window.process());
    };
    for (int round = 0; round < options.rounds; ++round) {
        for (Case& c : cases) {
            Window window(options, options.tessella);
            XClient& x = window.x();
            if (!figures::cursorToRowOne(x)) {
                throw Failure("tessella never showed its cursor on row 1");
            }
            if (c.count > 0) {
                loadToRest(window, c.drawing, std::string("Ctrl+L of the ") + c.name);
            }
            c.before.push_back(resting(window, c.name));
            if (const auto took = completeTriangle(x, COMPLETED_COLUMNS[0], 120s).milliseconds) {
                c.completions.push_back(*took);
            }
            c.after.push_back(resting(window, std::string("a triangle completed beside the ") + c.name));
        }
    }
    const double empty = figures::median(cases[0].before);
    for (const Case& c : cases) {
        figures::printSummary(std::string("  triangle completed, ") + c.name, c.completions);
        std::printf("  resident at rest, %-26s %7.1f MB, after the triangle %7.1f MB", c.name,
                    figures::median(c.before), figures::median(c.after));
        if (c.count > 0) {
            std::printf(", %6.1f bytes a triangle above the empty drawing",
                        (figures::median(c.before) - empty) * 1024.0 * 1024.0 / c.count);
        }
        std::printf("\n");
    }
}

int positive(const char* text, const char* option)
{
    const int value = std::atoi(text);
    if (value < 1) {
        std::fprintf(stderr, "cache-latency: %s needs a number of at least 1\n", option);
        std::exit(2);
    }
    return value;
}

Options parse(int argc, char** argv)
{
    Options options;
    const std::map<std::string, std::string*> paths{{"--tessella", &options.tessella},
                                                    {"--plain", &options.plain},
                                                    {"--reference", &options.reference},
                                                    {"--white", &options.white}};
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (value == nullptr || option.rfind("--", 0) != 0) {
            std::fprintf(stderr,
                         "usage: cache-latency [--tessella PATH] [--plain PATH] [--reference PATH] [--white PATH]\n"
                         "                     [--threads N] [--rounds N] [--large-rounds N] [--presses N]\n"
                         "                     [--only FIGURE,...]   figures: keys load grid redraw idle launch "
                         "memory (all by default), save and held\n");
            std::exit(2);
        }
        ++i;
        if (const auto path = paths.find(option); path != paths.end()) {
            *path->second = figures::absolute(value);
        } else if (option == "--threads") {
            options.threads = std::atoi(value);
        } else if (option == "--rounds") {
            options.rounds = positive(value, "--rounds");
        } else if (option == "--large-rounds") {
            options.largeRounds = positive(value, "--large-rounds");
        } else if (option == "--presses") {
            // Presses go down and up, so the cursor ends where it began.
            options.presses = 2 * ((positive(value, "--presses") + 1) / 2);
        } else if (option == "--only") {
            std::stringstream list(value);
            for (std::string figure; std::getline(list, figure, ',');) {
                if (std::find(FIGURES.begin(), FIGURES.end(), figure) == FIGURES.end()) {
                    std::fprintf(stderr, "cache-latency: no figure called %s\n", figure.c_str());
                    std::exit(2);
                }
                options.only.insert(figure);
            }
        } else {
            std::fprintf(stderr, "cache-latency: unknown option %s\n", option.c_str());
            std::exit(2);
        }
    }
    // Only the programs the chosen figures launch need to be there: main's
    // build, say, has no plain program of its own.
    const std::vector<std::pair<const std::string*, std::vector<std::string>>> users{
        {&options.tessella, FIGURES},
        {&options.plain, {"load", "grid", "memory"}},
        {&options.reference, {"keys"}},
        {&options.white, {"launch"}}};
    for (const auto& [path, figures] : users) {
        const bool needed = std::any_of(figures.begin(), figures.end(),
                                        [&](const std::string& figure) { return options.wants(figure); });
        if (needed && access(path->c_str(), X_OK) != 0) {
            std::fprintf(stderr, "cache-latency: %s is not an executable program\n", path->c_str());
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
    figures::stopOnSignals();
    std::printf("LP_NUM_THREADS=%d, %d launches per program (%d with 100,000 triangles), %d key presses each\n"
                "tessella %s\nplain %s\nreference %s\nwhite %s\n",
                options.threads, options.rounds, options.largeRounds, options.presses, options.tessella.c_str(),
                options.plain.c_str(), options.reference.c_str(), options.white.c_str());
    const std::vector<std::pair<std::string, std::function<void(const Options&)>>> measures{
        {"keys", measureKeys},     {"load", measureLoads}, {"grid", measureGrid},
        {"redraw", measureRedraw}, {"idle", measureIdle},  {"launch", measureLaunch},
        {"memory", measureMemory}, {"save", measureSave},  {"held", measureHeld}};
    int failures = 0;
    for (const auto& [name, measure] : measures) {
        if (!options.wants(name)) {
            continue;
        }
        const auto start = Clock::now();
        // A figure that fails says why and the others still run; every
        // window it opened is closed by then.
        try {
            measure(options);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "cache-latency: %s: %s\n", name.c_str(), error.what());
            ++failures;
            if (std::strncmp(error.what(), "stopped by signal", 17) == 0) {
                return 1;
            }
        }
        std::printf("  (%s took %.0f s)\n", name.c_str(), milliseconds(Clock::now() - start) / 1000.0);
    }
    return failures == 0 ? 0 : 1;
}

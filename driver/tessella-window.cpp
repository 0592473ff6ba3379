/*
 * Starts a program in a temporary folder, connects an X client to its display and hands tests a
 * window that has already drawn. The constructor launches, finds the window, waits for a white
 * pixel and then sets the focus; the destructor ends a process that still runs. Frame waits poll
 * captures against a predicate, and the small colour checks classify single pixels for such
 * predicates.
 */
#include "tessella-window.h"

#include "files/drawing-text.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace e2e {

const VirtualDisplay& sharedDisplay()
{
    // Built on the first call, so a window given its own display does not start this one.
    static VirtualDisplay display;
    return display;
}

TemporaryFolder::TemporaryFolder()
{
    // mkdtemp writes the chosen name over the X's, so the pattern must be a writable string.
    std::string pattern = "/tmp/tessella-e2e-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    folder = pattern;
}

TemporaryFolder::~TemporaryFolder()
{
    // The overload with an error code reports failure instead of throwing, which a destructor must
    // not do.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

std::string tessellaBinary() { return TESSELLA_BINARY; }

std::string tessellaPlainBinary() { return TESSELLA_PLAIN_BINARY; }

std::string canvasCoveringDrawing(int count)
{
    // Grid line k runs from 0 to 15: unit(0) is -1, unit(1) is -13/15 and unit(15) is 1.
    const auto unit = [](int k) { return static_cast<float>(2 * k - 15) / 15.0f; };
    TriangleList triangles;
    for (int i = 0; i < count; ++i) {
        // Two triangles in a row share a cell, and 450 fill the grid before it starts over: i = 33
        // gives cell 16, which is row 1, column 1.
        const int cell = (i / 2) % 225;
        const float left = unit(cell % 15);
        const float right = unit(cell % 15 + 1);
        const float top = -unit(cell / 15);
        const float bottom = -unit(cell / 15 + 1);
        triangles = triangles.pushFront(i % 2 == 0 ? Triangle{{left, top}, {right, top}, {left, bottom}}
                                                   : Triangle{{right, top}, {right, bottom}, {left, bottom}});
    }
    return drawingText(triangles);
}

TessellaWindow::TessellaWindow(WindowOptions options)
{
    if (options.createFontsFolder) {
        std::filesystem::create_directory(workingFolder.path() + "/fonts");
    }
    const std::string& display = options.display != nullptr ? options.display->name() : sharedDisplay().name();
    const std::string program = options.program.empty() ? tessellaBinary() : options.program;
    running = launch(program, workingFolder.path(), display, options.environment, options.setup);
    client = std::make_unique<XClient>(display);
    if (!client->findWindow(options.title, 10s)) {
        throw std::runtime_error("the " + options.title + " window did not appear; stderr: " + stderrText());
    }
    // The first frames are white with the grid; wait for one of them.
    const bool drawn = waitForFrame([](const Image& image) { return isWhite(image.at(20, 30)); }, 10s);
    if (!drawn) {
        throw std::runtime_error("the Tessella window never showed a frame");
    }
    client->focus();
}

TessellaWindow::~TessellaWindow()
{
    if (!closed && isRunning(running)) {
        if (client) {
            close(5s);
        } else {
            // After disconnect() there is no connection to ask through, so the short wait ends in
            // a kill.
            waitForExit(running, 0ms);
        }
    }
}

std::optional<int> TessellaWindow::close(std::chrono::milliseconds timeout)
{
    // waitForExit reaps the process whether it ends or is killed, so the destructor must not wait
    // for that pid again.
    closed = true;
    client->requestClose();
    return waitForExit(running, timeout);
}

bool TessellaWindow::waitForFrame(const std::function<bool(const Image&)>& predicate, std::chrono::milliseconds timeout)
{
    Image last;
    const bool seen = waitUntil(
        [&] {
            last = client->capture();
            return predicate(last);
        },
        timeout);
    if (!seen) {
        // Keep the last frame for whoever looks into the failure.
        const char* keep = std::getenv("TESSELLA_E2E_FRAMES");
        if (keep != nullptr) {
            static int failures = 0;
            savePpm(last, std::string(keep) + "/frame-" + std::to_string(getpid()) + "-" + std::to_string(failures++) +
                              ".ppm");
        }
    }
    return seen;
}

bool isWhite(Rgb p) { return p.r > 250 && p.g > 250 && p.b > 250; }
// Equal channels keep the markers out: (120, 120, 120) is dark, (120, 0, 0) is not.
bool isDark(Rgb p) { return p.r < 200 && p.g < 200 && p.b < 200 && p.r == p.g && p.g == p.b; }
bool isBlack(Rgb p) { return p.r < 10 && p.g < 10 && p.b < 10; }
bool isRed(Rgb p) { return p.r > 240 && p.g < 15 && p.b < 15; }
bool isBlue(Rgb p) { return p.b > 240 && p.r < 15 && p.g < 15; }

TessellaWindow::Rested TessellaWindow::frameAtRest(std::chrono::milliseconds every, std::chrono::milliseconds timeout,
                                                   const std::function<bool(const Image&)>& done)
{
    Rested result{x().capture()};
    std::optional<double> cpu = cpuSeconds(running);
    result.rested = waitUntil(
        [&] {
            pause(static_cast<int>(every.count()));
            Image next = x().capture();
            const std::optional<double> nextCpu = cpuSeconds(running);
            const bool same = next.pixels == result.frame.pixels && nextCpu == cpu && (!done || done(next));
            // The next round compares with this capture, not the first one, so a late change only
            // restarts the comparison.
            result.frame = std::move(next);
            cpu = nextCpu;
            return same;
        },
        timeout);
    return result;
}

} // namespace e2e

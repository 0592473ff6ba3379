// Processor time of the idle program over a stretch of rest, empty and with
// a 100,000-triangle drawing loaded, for each program named.
//   idle-cpu [SECONDS] PROGRAM...
#include <cstdio>
#include <fstream>
#include <string>

#include "figures.h"
#include "tessella-window.h"

using namespace e2e;

namespace {

// Gives the share of one core in percent, or -1 when either processor-time reading is missing. For
// example, 0.05 s of processor time over 10 s of rest gives 100 * 0.05 / 10 = 0.5.
double restingShare(TessellaWindow& window, int seconds)
{
    // Work left over from the launch or the last key gets a second to die down, so it is not
    // counted as rest.
    pause(1000);
    const std::optional<double> before = cpuSeconds(window.process());
    pause(seconds * 1000);
    const std::optional<double> after = cpuSeconds(window.process());
    if (!before || !after) {
        return -1.0;
    }
    return 100.0 * (*after - *before) / seconds;
}

} // namespace

int main(int argc, char** argv)
{
    int first = 1;
    int seconds = 10;
    // Only an argument without a slash is read as the seconds, so a program in the current folder
    // has to be written ./name.
    if (argc > 1 && std::string(argv[1]).find('/') == std::string::npos) {
        seconds = std::stoi(argv[1]);
        first = 2;
    }
    if (first >= argc) {
        std::fprintf(stderr, "usage: idle-cpu [SECONDS] PROGRAM...\n");
        return 2;
    }
    const std::string drawing = canvasCoveringDrawing(100000);
    std::printf("%s, %d s of rest each\n", figures::glThreadsEntry().c_str(), seconds);
    for (int i = first; i < argc; ++i) {
        TessellaWindow window(
            WindowOptions{.program = figures::absolute(argv[i]), .environment = {figures::glThreadsEntry()}});
        window.x().movePointer(20, 20);
        const double empty = restingShare(window, seconds);
        {
            // The inner block closes the stream, so the whole drawing is in the file before Ctrl+L
            // loads it.
            std::ofstream out(window.folder() + "/fonts/lower-case-z.tsl", std::ios::binary);
            out << drawing;
        }
        window.x().tapKey("l", true);
        // Both points must be black before the second measurement starts, which keeps the loading
        // out of it; without that frame the result stays -1.
        const bool shown = window.waitForFrame(
            [](const Image& f) { return isBlack(f.at(200, 150)) && isBlack(f.at(900, 800)); }, 300s);
        const double loaded = shown ? restingShare(window, seconds) : -1.0;
        // /proc counts in clock ticks (10 ms), so 0 means under one tick.
        std::printf("%s\n  0 triangles:       %.2f %% of one core (%.2f s)\n"
                    "  100,000 triangles: %.2f %% of one core (%.2f s)\n",
                    argv[i], empty, empty * seconds / 100.0, loaded, loaded * seconds / 100.0);
        // Shows each result at once, even through a pipe, while the next program is still running.
        std::fflush(stdout);
        window.close(60s);
    }
    return 0;
}

// Time from launch to the first visible frame, for Tessella and for a
// minimal program that only clears its window to white, alternating.
//   launch-time TESSELLA WHITE_WINDOW [LAUNCHES]
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "figures.h"
#include "tessella-window.h"

using namespace e2e;

namespace {

// Milliseconds from fork to a white pixel outside the canvas; -1 if none.
double launchToFrame(const std::string& program, const std::string& title)
{
    TemporaryFolder folder;
    std::filesystem::create_directory(folder.path() + "/fonts");
    const std::string& display = sharedDisplay().name();
    XClient x(display);
    const auto start = std::chrono::steady_clock::now();
    const Process running = launch(program, folder.path(), display, {figures::glThreadsEntry()});
    const auto deadline = start + 20s;
    bool shown = false;
    while (!shown && std::chrono::steady_clock::now() < deadline) {
        shown = x.findWindow(title, 0ms) && isWhite(x.captureArea(20, 30, 1, 1).at(0, 0));
        if (!shown) {
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }
    const auto end = std::chrono::steady_clock::now();
    if (shown) {
        x.requestClose();
    }
    waitForExit(running, 20s);
    return shown ? std::chrono::duration<double, std::milli>(end - start).count() : -1.0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: launch-time TESSELLA WHITE_WINDOW [LAUNCHES]\n");
        return 2;
    }
    const int launches = argc > 3 ? std::stoi(argv[3]) : 12;
    const std::string programs[2] = {figures::absolute(argv[1]), figures::absolute(argv[2])};
    const std::string titles[2] = {"Tessella", "white window"};
    std::vector<double> times[2];
    // One unrecorded launch each first: the display and the file cache warm up.
    for (int p = 0; p < 2; ++p) {
        launchToFrame(programs[p], titles[p]);
    }
    for (int i = 0; i < launches; ++i) {
        for (int p = 0; p < 2; ++p) {
            const double ms = launchToFrame(programs[p], titles[p]);
            if (ms >= 0) {
                times[p].push_back(ms);
            }
        }
    }
    std::printf("%s, %d launches each, alternating\n", figures::glThreadsEntry().c_str(), launches);
    for (int p = 0; p < 2; ++p) {
        figures::printSummary(programs[p], times[p]);
    }
    if (!times[0].empty() && !times[1].empty()) {
        std::printf("median ratio: %.3f\n", figures::median(times[0]) / figures::median(times[1]));
    }
    return 0;
}

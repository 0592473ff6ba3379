// Time from launch to the first visible frame, for Tessella and for a
// minimal program that only clears its window to white, alternating.
//   launch-time TESSELLA WHITE_WINDOW [LAUNCHES]
#include <cstdio>
#include <string>
#include <vector>

#include "figures.h"
#include "tessella-window.h"
#include "window-figures.h"

using namespace e2e;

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
        figures::launchToFirstFrame(programs[p], titles[p], {figures::glThreadsEntry()});
    }
    for (int i = 0; i < launches; ++i) {
        for (int p = 0; p < 2; ++p) {
            if (const auto ms = figures::launchToFirstFrame(programs[p], titles[p], {figures::glThreadsEntry()})) {
                times[p].push_back(*ms);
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

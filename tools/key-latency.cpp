// Time from a key press sent through XTEST to the moved cursor square read
// back from the window, for two programs in alternating rounds, each round a
// fresh launch.
//   key-latency BEFORE AFTER [PRESSES] [PER_ROUND]
#include <cstdio>
#include <string>
#include <vector>

#include "figures.h"
#include "tessella-window.h"
#include "window-figures.h"

using namespace e2e;

namespace {

// Milliseconds per press; a press that never shows counts as missing.
std::vector<double> round(const std::string& program, int presses)
{
    TessellaWindow window(WindowOptions{.program = program, .environment = {figures::glThreadsEntry()}});
    XClient& x = window.x();
    x.movePointer(900, 880);
    if (!figures::cursorToRowOne(x)) {
        std::fprintf(stderr, "%s: the cursor never reached row 1\n", program.c_str());
        return {};
    }
    const std::vector<double> latencies = figures::shownLatencies(figures::cursorPresses(x, presses));
    window.close(30s);
    return latencies;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: key-latency BEFORE AFTER [PRESSES] [PER_ROUND]\n");
        return 2;
    }
    const std::string programs[2] = {figures::absolute(argv[1]), figures::absolute(argv[2])};
    const int presses = argc > 3 ? std::stoi(argv[3]) : 50;
    const int perRound = argc > 4 ? std::stoi(argv[4]) : 5;
    std::vector<double> latencies[2];
    for (int done = 0; done < presses; done += perRound) {
        const int count = std::min(perRound, presses - done);
        for (int p = 0; p < 2; ++p) {
            const std::vector<double> more = round(programs[p], count);
            latencies[p].insert(latencies[p].end(), more.begin(), more.end());
        }
    }
    std::printf("%s, %d presses each, %d per launch, alternating\n", figures::glThreadsEntry().c_str(), presses,
                perRound);
    for (int p = 0; p < 2; ++p) {
        figures::printSummary(programs[p], latencies[p]);
    }
    return 0;
}

// Time from a key press sent through XTEST to the moved cursor square read
// back from the window, for two programs in alternating rounds, each round a
// fresh launch.
//   key-latency BEFORE AFTER [PRESSES] [PER_ROUND]
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "figures.h"
#include "tessella-window.h"

using namespace e2e;

namespace {

// The cursor square's centre at rows 1 and 2 of column 0 (x 50, y 60 and
// 120 at 1000 x 900), read from one strip of the window.
constexpr int STRIP_LEFT = 45;
constexpr int STRIP_TOP = 55;

bool redAround(const Image& strip, int y)
{
    for (int dy = -2; dy <= 2; ++dy) {
        for (int dx = -2; dx <= 2; ++dx) {
            if (!isRed(strip.at(50 - STRIP_LEFT + dx, y - STRIP_TOP + dy))) {
                return false;
            }
        }
    }
    return true;
}

bool cursorOnRow(XClient& x, int row)
{
    const Image strip = x.captureArea(STRIP_LEFT, STRIP_TOP, 11, 71);
    const bool onOne = redAround(strip, 60);
    const bool onTwo = redAround(strip, 120);
    return row == 1 ? onOne && !onTwo : onTwo && !onOne;
}

// Milliseconds per press; a press that never shows counts as missing.
std::vector<double> round(const std::string& program, int presses)
{
    std::vector<double> latencies;
    TessellaWindow window(WindowOptions{.program = program, .environment = {figures::glThreadsEntry()}});
    XClient& x = window.x();
    x.movePointer(900, 880);
    x.tapKey("Down");
    if (!waitUntil([&] { return cursorOnRow(x, 1); }, 10s)) {
        std::fprintf(stderr, "%s: the cursor never reached row 1\n", program.c_str());
        return latencies;
    }
    pause(200);
    x.setInputPause(std::chrono::microseconds(0));
    for (int i = 0; i < presses; ++i) {
        const bool down = i % 2 == 0;
        const int row = down ? 2 : 1;
        const std::string key = down ? "Down" : "Up";
        const auto start = std::chrono::steady_clock::now();
        x.pressKey(key);
        bool seen = false;
        const auto deadline = start + 10s;
        while (!(seen = cursorOnRow(x, row)) && std::chrono::steady_clock::now() < deadline) {
        }
        const auto end = std::chrono::steady_clock::now();
        x.releaseKey(key);
        if (seen) {
            latencies.push_back(std::chrono::duration<double, std::milli>(end - start).count());
        }
        // Apart in server time, so GLFW takes each press as a new one.
        pause(40);
    }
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

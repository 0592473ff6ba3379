// How long the real program takes to close after many Ctrl+S of a large
// drawing, against one save of it, under a private Xvfb:
//
//   repeated-saves [PRESSES] [TRIANGLES] [ROUNDS] [PROGRAM]
//
// (30 presses, 1,000,000 triangles, 3 rounds and the program built beside it
// unless given; LP_NUM_THREADS is 4 unless set). Each round
// loads the drawing into a fresh window, times one Ctrl+S until the file is
// replaced, then presses Ctrl+S PRESSES times, asks the window to close and
// times the close until the program exits, checking the file it left.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "figures.h"
#include "files/drawing-text.h"
#include "tessella-window.h"
#include "test-drawings.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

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

// The smallest triangles the grid allows, over and over: drawn whole in
// seconds, so the saves meet an idle render loop.
TriangleList smallTriangles(int count)
{
    TriangleList triangles;
    for (int i = 0; i < count; ++i) {
        const int row = i % 15;
        const int column = (i / 15) % 15;
        triangles = triangles.pushFront({e2e::gridPointUnits(row, column), e2e::gridPointUnits(row, column + 1),
                                         e2e::gridPointUnits(row + 1, column)});
    }
    return triangles;
}

// Until the program has used under 2 % of a core for half a second.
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

struct Round {
    double oneSave = 0.0;     // Ctrl+S until the file is replaced
    double presses = 0.0;     // the presses themselves
    double closeToExit = 0.0; // the close request until the program ended
};

std::optional<Round> runRound(int presses, const std::string& text, const std::string& program)
{
    const char* threads = std::getenv("LP_NUM_THREADS");
    e2e::TessellaWindow window(e2e::WindowOptions{
        .program = program, .environment = {std::string("LP_NUM_THREADS=") + (threads != nullptr ? threads : "4")}});
    e2e::XClient& x = window.x();
    x.movePointer(20, 20);
    const std::string path = window.folder() + "/fonts/lower-case-z.tsl";
    e2e::writeText(path, text);
    x.tapKey("l", true);
    if (!pollUntil([&] { return e2e::isBlack(x.captureArea(62, 12, 1, 1).at(0, 0)); }, 120s) ||
        !waitUntilIdle(window.process(), 300s)) {
        std::fprintf(stderr, "repeated-saves: the drawing was never drawn whole\n");
        return std::nullopt;
    }
    Round round;
    x.setInputPause(5ms);
    ino_t before = e2e::inodeOf(path);
    auto start = Clock::now();
    x.tapKey("s", true);
    if (!pollUntil([&] { return e2e::inodeOf(path) != before; }, 300s)) {
        std::fprintf(stderr, "repeated-saves: Ctrl+S never replaced the file\n");
        return std::nullopt;
    }
    round.oneSave = milliseconds(Clock::now() - start);
    waitUntilIdle(window.process(), 60s);

    start = Clock::now();
    x.pressKey("Control_L");
    for (int i = 0; i < presses; ++i) {
        x.tapKey("s");
    }
    x.releaseKey("Control_L");
    const auto closing = Clock::now();
    round.presses = milliseconds(closing - start);
    const std::optional<int> status = window.close(600s);
    round.closeToExit = milliseconds(Clock::now() - closing);
    if (status != 0) {
        std::fprintf(stderr, "repeated-saves: the program ended with status %d\n", status.value_or(-1));
        return std::nullopt;
    }
    if (e2e::readFile(path) != text) {
        std::fprintf(stderr, "repeated-saves: the file does not hold the drawing\n");
        return std::nullopt;
    }
    return round;
}

} // namespace

int main(int argc, char** argv)
{
    const int presses = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    const int count = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1'000'000;
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    const std::string program = argc > 4 ? figures::absolute(argv[4]) : std::string();
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::string text = drawingText(smallTriangles(count));
    std::vector<double> saves;
    std::vector<double> closes;
    for (int i = 0; i < rounds; ++i) {
        const std::optional<Round> round = runRound(presses, text, program);
        if (!round) {
            return 1;
        }
        std::printf("round %d: one save %.0f ms; %d presses in %.0f ms, then the close took %.0f ms\n", i + 1,
                    round->oneSave, presses, round->presses, round->closeToExit);
        saves.push_back(round->oneSave);
        closes.push_back(round->closeToExit);
    }
    std::printf("%d triangles, %d Ctrl+S: median close %.0f ms, median save %.0f ms, ratio %.2f\n", count, presses,
                figures::median(closes), figures::median(saves), figures::median(closes) / figures::median(saves));
    return 0;
}

// How the real program fares when its address space runs short, on the
// window tests' driver:
//
//   memory-limits [FROM_KIB] [TO_KIB] [STEP_KIB] [TRIES] [PROGRAM]
//
// (780000 to 960000 KiB in steps of 10000, 2 tries, the program built beside
// it unless given). Each try is a fresh window with its address space
// limited as `ulimit -v` would (KiB), the GL driver on two threads: Ctrl+L
// of 1,000,000 triangles covering the canvas, a resize to 1100 x 950 once
// the load has answered, and five seconds later whether the program still
// runs. Prints, per limit and try, "alive" or the signal that ended it, and
// the start of each line it wrote; then how many of all tries died.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

#include "tessella-window.h"

namespace {

using namespace std::chrono_literals;

struct Outcome {
    bool alive = false;
    int signal = 0;
    std::string said;
};

// The first words of each line, so that a table row stays short.
std::string lineStarts(const std::string& text)
{
    std::string starts;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        starts += (starts.empty() ? "" : " | ") + text.substr(at, std::min<std::size_t>(end - at, 48));
        at = end + 1;
    }
    return starts;
}

Outcome tryAt(const std::string& program, const std::string& drawing, long limitKib)
{
    e2e::WindowOptions options;
    options.program = program;
    options.environment = {"LP_NUM_THREADS=2"};
    const auto bytes = static_cast<std::uint64_t>(limitKib) * 1024;
    options.setup.limits = {{RLIMIT_AS, bytes}};
    Outcome outcome;
    try {
        e2e::TessellaWindow window(options);
        e2e::writeText(window.folder() + "/fonts/lower-case-z.tsl", drawing);
        window.x().tapKey("l", true);
        // The load answers with the drawing or a line; either way its
        // memory has been asked for by then.
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < end && e2e::isRunning(window.process()) &&
               window.stderrText().empty() && !e2e::isBlack(window.x().capture().at(500, 450))) {
            std::this_thread::sleep_for(100ms);
        }
        if (e2e::isRunning(window.process())) {
            window.x().resize(1100, 950);
            std::this_thread::sleep_for(5s);
        }
        outcome.said = lineStarts(window.stderrText());
        outcome.alive = e2e::isRunning(window.process());
        if (!outcome.alive) {
            const std::optional<int> status = e2e::waitForExit(window.process(), 1s);
            outcome.signal = status && *status > 128 ? *status - 128 : 0;
        }
    } catch (const std::exception& failure) {
        outcome.said = std::string("did not start: ") + failure.what();
    }
    return outcome;
}

} // namespace

int main(int argc, char** argv)
{
    const long from = argc > 1 ? std::atol(argv[1]) : 780000;
    const long to = argc > 2 ? std::atol(argv[2]) : 960000;
    const long step = argc > 3 ? std::max(1L, std::atol(argv[3])) : 10000;
    const int tries = argc > 4 ? std::max(1, std::atoi(argv[4])) : 2;
    const std::string program = argc > 5 ? argv[5] : e2e::tessellaBinary();
    const std::string drawing = e2e::canvasCoveringDrawing(1'000'000);
    int died = 0;
    int all = 0;
    for (long limit = from; limit <= to; limit += step) {
        // The tries of one limit at once, each in its own window.
        std::vector<std::future<Outcome>> running;
        for (int t = 0; t < tries; ++t) {
            running.push_back(std::async(std::launch::async, tryAt, program, drawing, limit));
        }
        for (int t = 0; t < tries; ++t) {
            const Outcome outcome = running[t].get();
            ++all;
            died += outcome.alive ? 0 : 1;
            const std::string state = outcome.alive ? "alive" : "died, signal " + std::to_string(outcome.signal);
            std::printf("%ld KiB, try %d: %s  %s\n", limit, t + 1, state.c_str(), outcome.said.c_str());
            std::fflush(stdout);
        }
    }
    std::printf("%d of %d tries died\n", died, all);
    return died == 0 ? 0 : 1;
}

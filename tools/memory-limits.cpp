// How the real program fares when its address space runs short, on the
// window tests' driver:
//
//   memory-limits [FROM_KIB] [TO_KIB] [STEP_KIB] [TRIES] [PROGRAM]
//
// (780000 to 960000 KiB in steps of 10000, 2 tries, the program built beside
// it unless given). Each try is a fresh window on its own Xvfb with its
// address space limited as `ulimit -v` would (KiB), the GL driver on two
// threads: Ctrl+L of 1,000,000 triangles covering the canvas, a resize to
// 1100 x 950 once the load has answered, and once the redraw at that size
// has come to rest (up to two minutes) whether the program still runs.
// Prints, per limit and try, "alive", the signal or exit status that ended
// it, or that it did not start, with what timed out and the start of each
// line it wrote; then how many of all tries died and how many did not start.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "tessella-window.h"

namespace {

using namespace std::chrono_literals;

enum class End { Alive, Signalled, Exited, Unknown, NotStarted };

struct Outcome {
    End end = End::Unknown;
    int code = 0;      // the signal or the exit status
    std::string waits; // what did not come in time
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

// The program's status, kept the first time waitpid finds it ended: the
// driver's isRunning reaps the child and drops it, and any later waitpid
// only gets ECHILD.
class Watched {
public:
    explicit Watched(pid_t pid) : pid(pid) {}

    bool running()
    {
        if (ended) {
            return false;
        }
        int found = 0;
        const pid_t done = waitpid(pid, &found, WNOHANG);
        if (done == 0) {
            return true;
        }
        ended = true;
        if (done == pid) {
            status = found;
        }
        return false;
    }

    std::optional<int> status; // as waitpid gave it, once ended

private:
    pid_t pid;
    bool ended = false;
};

void addWait(Outcome& outcome, const std::string& what) { outcome.waits += (outcome.waits.empty() ? "" : ", ") + what; }

Outcome tryAt(const std::string& program, const std::string& drawing, long limitKib)
{
    e2e::WindowOptions options;
    options.program = program;
    options.environment = {"LP_NUM_THREADS=2"};
    const auto bytes = static_cast<std::uint64_t>(limitKib) * 1024;
    options.setup.limits = {{RLIMIT_AS, bytes}};
    Outcome outcome;
    // A display of its own, so that the tries running at once cannot find
    // each other's window; declared first, it outlives the window.
    std::optional<e2e::VirtualDisplay> display;
    std::optional<e2e::TessellaWindow> window;
    try {
        display.emplace();
        options.display = &*display;
        window.emplace(options);
    } catch (const std::exception& failure) {
        // The reason, then the start of each line the program wrote.
        const std::string what = failure.what();
        const std::size_t stderrAt = what.find("; stderr: ");
        outcome.end = End::NotStarted;
        outcome.said = what.substr(0, stderrAt);
        if (stderrAt != std::string::npos) {
            outcome.said += ": " + lineStarts(what.substr(stderrAt + 10));
        }
        return outcome;
    }

    Watched watched(window->process().pid);
    try {
        e2e::writeText(window->folder() + "/fonts/lower-case-z.tsl", drawing);
        window->x().tapKey("l", true);
        // The load answers with the drawing or a line; either way its
        // memory has been asked for by then.
        const auto end = std::chrono::steady_clock::now() + 60s;
        bool answered = false;
        while (!answered && watched.running() && std::chrono::steady_clock::now() < end) {
            answered = !window->stderrText().empty() || e2e::isBlack(window->x().capture().at(500, 450));
            if (!answered) {
                std::this_thread::sleep_for(100ms);
            }
        }
        if (!answered && watched.running()) {
            addWait(outcome, "load wait timed out after 60 s");
        }
        if (watched.running()) {
            window->x().resize(1100, 950);
            // The redraw at the new size is what asks for the GL driver's
            // memory; the verdict waits for it to be over.
            const e2e::TessellaWindow::Rested rest = window->frameAtRest(
                500ms, 120s, [](const e2e::Image& frame) { return frame.width == 1100 && frame.height == 950; });
            if (!rest.rested && watched.running()) {
                addWait(outcome, "redraw did not come to rest in 120 s");
            }
        }
    } catch (const std::exception& failure) {
        // The window goes with the program, so a capture then fails; only a
        // failure while it still runs is news.
        if (watched.running()) {
            addWait(outcome, std::string("driver: ") + failure.what());
        }
    }
    outcome.said = lineStarts(window->stderrText());
    if (watched.running()) {
        outcome.end = End::Alive;
    } else if (!watched.status) {
        outcome.end = End::Unknown;
    } else if (WIFSIGNALED(*watched.status)) {
        outcome.end = End::Signalled;
        outcome.code = WTERMSIG(*watched.status);
    } else {
        outcome.end = End::Exited;
        outcome.code = WEXITSTATUS(*watched.status);
    }
    return outcome;
}

std::string describe(const Outcome& outcome)
{
    switch (outcome.end) {
    case End::Alive:
        return "alive";
    case End::Signalled:
        return "died, signal " + std::to_string(outcome.code) + " (" + strsignal(outcome.code) + ")";
    case End::Exited:
        return "exited, status " + std::to_string(outcome.code);
    case End::Unknown:
        return "ended, status unknown";
    case End::NotStarted:
        return "did not start";
    }
    return {};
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
    int signalled = 0;
    int notStarted = 0;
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
            notStarted += outcome.end == End::NotStarted ? 1 : 0;
            died += outcome.end != End::Alive && outcome.end != End::NotStarted ? 1 : 0;
            signalled += outcome.end == End::Signalled ? 1 : 0;
            const std::string waits = outcome.waits.empty() ? "" : " [" + outcome.waits + "]";
            std::printf("%ld KiB, try %d: %s%s  %s\n", limit, t + 1, describe(outcome).c_str(), waits.c_str(),
                        outcome.said.c_str());
            std::fflush(stdout);
        }
    }
    std::printf("%d of %d tries died (%d by a signal), %d did not start\n", died, all, signalled, notStarted);
    return died == 0 && notStarted == 0 ? 0 : 1;
}

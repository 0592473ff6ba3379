// Whether the real program stays live through a burst of resizes while its
// address space runs short, on the window tests' driver:
//
//   resize-storm LIMIT_KIB [TRIES] [PROGRAM]
//
// Each try is a fresh window on its own Xvfb, its address space limited as
// `ulimit -v` would (KiB), the GL driver on two threads: Ctrl+L of 1,000,000
// triangles covering the canvas, 150 resizes 30 ms apart (300-4300 x
// 200-3700, the same sizes for the same try), then 1000 x 900. The window is
// live if within a minute it shows the canvas black at that size, its
// margins white, and a key then changes the frame. Tries run one after
// another. Prints per try "live", that the load failed (as the program said),
// "frozen" (with every thread's stack, if gdb is there, in a file named on
// the line, its frame, what it said and its address space's map beside
// them, and whether one more resize brings it back) or how it ended, with
// how many lines it said and whether it drew without a picture or made the
// window's buffers again, then how many froze.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>

#include "editor/layout.h"
#include "tessella-window.h"

namespace {

using namespace std::chrono_literals;

// The canvas black and the margins beside it, where there are any, white:
// a window never drawn at this size shows the server's black background.
bool drawnAt(const e2e::Image& frame, int width, int height)
{
    const GridLayout layout = computeGridPositions(width, height);
    const int left = static_cast<int>(layout.columnXs[0]);
    const int top = static_cast<int>(layout.rowYs[0]);
    const auto margin = [&](int x, int y, int side) { return side < 4 || e2e::isWhite(frame.at(x, y)); };
    return frame.width == width && frame.height == height && e2e::isBlack(frame.at(width / 2, height / 2)) &&
           margin(left / 2, height / 2, left) && margin(width - 1 - left / 2, height / 2, left) &&
           margin(width / 2, top / 2, top) && margin(width / 2, height - 1 - top / 2, top);
}

bool waitFor(e2e::TessellaWindow& window, const std::function<bool(const e2e::Image&)>& done,
             std::chrono::seconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end && e2e::isRunning(window.process())) {
        if (done(window.x().capture())) {
            return true;
        }
        std::this_thread::sleep_for(200ms);
    }
    return false;
}

std::string stacksOf(pid_t pid, int tryNumber)
{
    const std::string path = "/tmp/resize-storm-" + std::to_string(pid) + "-" + std::to_string(tryNumber) + ".txt";
    const std::string command =
        "gdb -p " + std::to_string(pid) + " -batch -ex 'thread apply all bt' >" + path + " 2>&1";
    return std::system(command.c_str()) == 0 ? path : "(no stacks)";
}

std::string tryOnce(const std::string& program, const std::string& drawing, long limitKib, int tryNumber)
{
    e2e::WindowOptions options;
    options.program = program;
    options.environment = {"LP_NUM_THREADS=2"};
    options.setup.limits = {{RLIMIT_AS, static_cast<std::uint64_t>(limitKib) * 1024}};
    std::optional<e2e::VirtualDisplay> display;
    std::optional<e2e::TessellaWindow> window;
    try {
        display.emplace("4400x3800x24");
        options.display = &*display;
        window.emplace(options);
    } catch (const std::exception& failure) {
        return std::string("did not start: ") + failure.what();
    }
    std::string verdict;
    try {
        e2e::writeText(window->folder() + "/fonts/lower-case-z.tsl", drawing);
        window->x().tapKey("l", true);
        const auto end = std::chrono::steady_clock::now() + 60s;
        while (e2e::isRunning(window->process()) && std::chrono::steady_clock::now() < end &&
               window->stderrText().empty() && !e2e::isBlack(window->x().capture().at(500, 450))) {
            std::this_thread::sleep_for(100ms);
        }
        // A load the memory did not suffice for is said so, and leaves nothing to judge.
        if (const std::string said = window->stderrText(); said.find("cannot load") != std::string::npos) {
            return "the load failed: " + said.substr(0, said.find('\n'));
        }
        std::mt19937 sizes(static_cast<std::uint32_t>(tryNumber));
        for (int i = 0; i < 150 && e2e::isRunning(window->process()); ++i) {
            window->x().resize(300 + static_cast<int>(sizes() % 4001), 200 + static_cast<int>(sizes() % 3501));
            std::this_thread::sleep_for(30ms);
        }
        window->x().resize(1000, 900);
        if (!waitFor(
                *window, [](const e2e::Image& frame) { return drawnAt(frame, 1000, 900); }, 60s)) {
            verdict = e2e::isRunning(window->process()) ? "frozen (never drawn at 1000 x 900)" : "ended";
        } else {
            const e2e::Image before = window->x().capture();
            window->x().tapKey("Right");
            if (!waitFor(
                    *window, [&](const e2e::Image& frame) { return frame.pixels != before.pixels; }, 20s)) {
                verdict = e2e::isRunning(window->process()) ? "frozen (a key changes nothing)" : "ended";
            } else {
                verdict = "live";
            }
        }
        if (verdict.rfind("frozen", 0) == 0) {
            const std::string stacks = stacksOf(window->process().pid, tryNumber);
            e2e::savePpm(window->x().capture(), stacks + ".ppm");
            const std::string text = e2e::readFile(stacks);
            const std::size_t main = text.find("Thread 1 ");
            const bool drawing = main != std::string::npos && text.find("drawFrame", main) != std::string::npos;
            verdict += std::string(drawing ? ", the main thread in drawFrame" : "") + ", stacks in " + stacks;
            const std::string status = e2e::readFile("/proc/" + std::to_string(window->process().pid) + "/status");
            const std::size_t size = status.find("VmSize:");
            if (size != std::string::npos) {
                verdict += ", room left " + std::to_string(limitKib - std::atol(status.c_str() + size + 7)) + " KiB";
            }
            e2e::writeText(stacks + ".stderr", window->stderrText());
            e2e::writeText(stacks + ".maps", e2e::readFile("/proc/" + std::to_string(window->process().pid) + "/maps"));
            window->x().resize(1000, 901);
            const bool back = waitFor(
                *window, [](const e2e::Image& frame) { return drawnAt(frame, 1000, 901); }, 20s);
            verdict += back ? ", live again after another resize" : ", still after another resize";
        }
    } catch (const std::exception& failure) {
        verdict = std::string("driver: ") + failure.what();
    }
    const std::string said = window->stderrText();
    const auto lines = std::count(said.begin(), said.end(), '\n');
    const bool noPicture = said.find("no offscreen picture") != std::string::npos;
    const bool remade = said.find("the window's buffers") != std::string::npos;
    return verdict + " (" + std::to_string(lines) + " lines" + (noPicture ? ", no offscreen picture" : "") +
           (remade ? ", window's buffers made again" : "") + ")";
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: resize-storm LIMIT_KIB [TRIES] [PROGRAM]\n");
        return 2;
    }
    const long limit = std::atol(argv[1]);
    const int tries = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
    const std::string program = argc > 3 ? argv[3] : e2e::tessellaBinary();
    const std::string drawing = e2e::canvasCoveringDrawing(1'000'000);
    int frozen = 0;
    for (int t = 1; t <= tries; ++t) {
        const std::string verdict = tryOnce(program, drawing, limit, t);
        frozen += verdict.rfind("frozen", 0) == 0 ? 1 : 0;
        std::printf("%ld KiB, try %d: %s\n", limit, t, verdict.c_str());
        std::fflush(stdout);
    }
    std::printf("%d of %d tries froze\n", frozen, tries);
    return frozen == 0 ? 0 : 1;
}

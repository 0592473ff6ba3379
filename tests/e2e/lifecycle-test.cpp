// The program at rest and at its end: an idle window costs no processor
// time, and the stop signals end it as a close does, with its work done.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "editor/layout.h"
#include "files/drawing-file.h"
#include "tessella-window.h"
#include "test-drawings.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

bool redBlockAt(const Image& image, int row, int column)
{
    const GridLayout layout = computeGridPositions(1000, 900);
    const int x = static_cast<int>(layout.columnXs[column]);
    const int y = static_cast<int>(layout.rowYs[row]);
    for (int dy = -3; dy <= 3; ++dy) {
        for (int dx = -3; dx <= 3; ++dx) {
            if (!isRed(image.at(x + dx, y + dy))) {
                return false;
            }
        }
    }
    return true;
}

std::vector<std::string> namesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A loop that draws without pause takes about a core here, so the bound is
// far from both that and the honest figure (a few milliseconds).
TEST(Idle, AnIdleWindowUsesAlmostNoProcessorTimeYetAKeyStillDrawsAFrame)
{
    TessellaWindow window;
    window.x().movePointer(20, 20);
    pause(500);
    const std::optional<double> before = cpuSeconds(window.process());
    pause(3000);
    const std::optional<double> after = cpuSeconds(window.process());
    ASSERT_TRUE(before && after);
    EXPECT_LT(*after - *before, 0.15) << "processor seconds used over 3 s of rest";

    window.x().tapKey("Down");
    EXPECT_TRUE(window.waitForFrame([](const Image& f) { return redBlockAt(f, 1, 0); }));
    EXPECT_EQ(window.close(), 0);
}

// The resting loop draws again when the window system has dropped what the
// window showed, though nothing in the drawing changed.
TEST(Idle, AWindowUncoveredAtRestIsDrawnAgain)
{
    TessellaWindow window;
    window.x().movePointer(20, 20);
    window.x().tapKey("Down");
    ASSERT_TRUE(window.waitForFrame([](const Image& f) { return redBlockAt(f, 1, 0); }));
    pause(300);
    const Image before = window.x().capture();
    window.x().cover(Rgb{0, 255, 0}, 300ms);
    EXPECT_TRUE(window.waitForFrame([&](const Image& f) { return f.pixels == before.pixels; }));
}

// The failure lines go nowhere, and neither they nor the broken pipe end
// the program.
TEST(BrokenStderr, FailureLinesToAPipeWithoutReaderAreLostAndTheProgramGoesOn)
{
    ProcessSetup setup;
    setup.stderrReaderGone = true;
    TessellaWindow window(WindowOptions{.createFontsFolder = false, .environment = {}, .setup = setup});
    window.x().movePointer(20, 20);
    window.x().tapKey("s", true);
    pause(300);
    window.x().tapKey("s", true);
    pause(300);
    window.x().tapKey("Down");
    EXPECT_TRUE(window.waitForFrame([](const Image& f) { return redBlockAt(f, 1, 0); }));
    EXPECT_TRUE(isRunning(window.process()));
    EXPECT_EQ(window.close(), 0);
}

// A load of a file that is not there, whose failure line goes wherever the
// program's stderr leads, then a triangle drawn: whether it is shown.
bool drawsAfterAFailingLoad(TessellaWindow& window)
{
    window.x().movePointer(20, 20);
    window.x().tapKey("l", true);
    pause(300);
    Cursor cursor(window.x());
    cursor.pickAt(2, 2);
    cursor.pickAt(2, 8);
    cursor.pickAt(8, 2);
    return window.waitForFrame([](const Image& f) { return isBlack(f.at(200, 150)); });
}

// Started with standard input, output and error closed, the program's own
// descriptors never take their numbers: the failure line of a load with no
// file goes nowhere instead of into the display's connection, and the window
// still draws and ends on a stop signal.
TEST(ClosedStandardStreams, AFailureLineGoesNowhereAndTheWindowStillDrawsAndStops)
{
    ProcessSetup setup;
    setup.standardStreamsClosed = true;
    TessellaWindow window(WindowOptions{.setup = setup});
    EXPECT_TRUE(drawsAfterAFailingLoad(window));
    kill(window.process().pid, SIGTERM);
    EXPECT_EQ(waitForExit(window.process(), 10s), 0);
}

// Whether this process may give a child a mount namespace with a file of
// its own over /dev/null, as launch does for devNullStandIn.
bool canReplaceDevNull(const std::string& standIn)
{
    const pid_t child = fork();
    if (child == 0) {
        const bool done = unshare(CLONE_NEWNS) == 0 &&
                          mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                          mount(standIn.c_str(), "/dev/null", nullptr, MS_BIND, nullptr) == 0;
        _exit(done ? 0 : 1);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The same, where /dev/null is not the null device but a socket (which no
// open reaches) or a plain file (which would keep what is written): the
// streams are opened on something else, the display's connection never
// takes their numbers, and what would have gone into the file is lost.
TEST(ClosedStandardStreams, WhereDevNullIsNotTheNullDeviceTheWindowStillWorksAndSaves)
{
    TemporaryFolder standIns;
    const std::string socketPath = standIns.path() + "/socket";
    const std::string filePath = standIns.path() + "/file";
    writeText(filePath, "");
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    socketPath.copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    if (!canReplaceDevNull(filePath)) {
        close(listener);
        GTEST_SKIP() << "a mount namespace with a file over /dev/null cannot be made here (it needs root)";
    }
    for (const std::string& standIn : {socketPath, filePath}) {
        SCOPED_TRACE(standIn);
        ProcessSetup setup;
        setup.standardStreamsClosed = true;
        setup.devNullStandIn = standIn;
        TessellaWindow window(WindowOptions{.setup = setup});
        ASSERT_TRUE(drawsAfterAFailingLoad(window));
        const std::string drawingPath = window.folder() + "/fonts/lower-case-z.tsl";
        window.x().tapKey("s", true);
        EXPECT_TRUE(waitUntil([&] { return readFile(drawingPath).size() > 0; }, 10s));
        kill(window.process().pid, SIGTERM);
        EXPECT_EQ(waitForExit(window.process(), 10s), 0);
        const std::string saved = readFile(drawingPath);
        EXPECT_EQ(std::count(saved.begin(), saved.end(), '\n'), 1) << saved;
    }
    EXPECT_EQ(readFile(filePath), "") << "the failure line went into the file that stood in for /dev/null";
    close(listener);
}

// A user no process runs as, so that its count of processes starts at 0.
constexpr int UNUSED_USER = 59999;

// Whether a child can run the program as UNUSED_USER: only root can switch.
bool canRunAsUnusedUser(const std::string& program)
{
    const pid_t child = fork();
    if (child == 0) {
        const bool done = setgroups(0, nullptr) == 0 && setgid(UNUSED_USER) == 0 && setuid(UNUSED_USER) == 0 &&
                          access(program.c_str(), X_OK) == 0;
        _exit(done ? 0 : 1);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// With fewer threads allowed than the program and the GL driver start, the
// program neither aborts nor waits inside the driver for threads that never
// started: one line and exit 1, before the window. Both limits are below what
// the program and the driver take on any machine; with the driver's own
// count of threads (one rasterizer per core) the start used to hang inside
// the driver, with one rasterizer it aborted in the program's own threads.
TEST(FewThreads, WhereThreadsCannotBeStartedTheProgramSaysSoAndExitsOne)
{
    if (!canRunAsUnusedUser(tessellaBinary())) {
        GTEST_SKIP() << "cannot run the program as user " << UNUSED_USER
                     << " (it needs root, and root itself ignores RLIMIT_NPROC)";
    }
    const struct {
        std::uint64_t limit;
        const char* rasterizers;
    } cases[] = {{3, "LP_NUM_THREADS="}, {6, "LP_NUM_THREADS=1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE("RLIMIT_NPROC " + std::to_string(c.limit) + ", " + c.rasterizers);
        TemporaryFolder folder;
        ProcessSetup setup;
        setup.limits = {{RLIMIT_NPROC, c.limit}};
        setup.user = UNUSED_USER;
        const Process process = launch(tessellaBinary(), folder.path(), sharedDisplay().name(), {c.rasterizers}, setup);
        EXPECT_EQ(waitForExit(process, 20s), 1);
        EXPECT_EQ(readFile(process.stderrPath),
                  "tessella: cannot start the threads it needs: " + std::string(std::strerror(EAGAIN)) + "\n");
    }
}

struct StopSignal {
    int number;
    const char* name;
};

void PrintTo(const StopSignal& signal, std::ostream* out) { *out << "SIG" << signal.name; }

class StopSignals : public testing::TestWithParam<StopSignal> {};

TEST_P(StopSignals, ASaveAskedForJustBeforeTheSignalIsWrittenWholeAndTheProgramExitsZero)
{
    TessellaWindow window;
    window.x().movePointer(20, 20);
    const std::string drawingPath = window.folder() + "/fonts/lower-case-z.tsl";
    const std::string drawing = canvasCoveringDrawing(200000);
    writeText(drawingPath, drawing);
    window.x().tapKey("l", true);
    ASSERT_TRUE(window.waitForFrame(
        [](const Image& f) { return isBlack(f.at(200, 150)) && isBlack(f.at(900, 800)) && isWhite(f.at(20, 30)); },
        60s));

    // What is on disk now differs, so only the save can bring the drawing back.
    writeText(drawingPath, "x 1 y 1 x 1 y ~1 x ~1 y ~1\n");
    window.x().tapKey("s", true);
    kill(window.process().pid, GetParam().number);
    EXPECT_EQ(waitForExit(window.process(), 60s), 0);
    const std::string saved = readFile(drawingPath);
    EXPECT_EQ(saved.size(), drawing.size());
    EXPECT_TRUE(saved == drawing) << "the saved drawing differs from the one in the window";
    EXPECT_EQ(namesIn(window.folder() + "/fonts"), std::vector<std::string>{"lower-case-z.tsl"});
}

INSTANTIATE_TEST_SUITE_P(EachSignal, StopSignals,
                         testing::Values(StopSignal{SIGTERM, "TERM"}, StopSignal{SIGINT, "INT"},
                                         StopSignal{SIGHUP, "HUP"}),
                         [](const testing::TestParamInfo<StopSignal>& info) { return std::string(info.param.name); });

// Started under nohup (SIGHUP ignored), a SIGHUP changes nothing: the window
// stays and answers, and a close still ends it with status 0.
TEST(StopSignalIgnoredAtStart, ASighupUnderNohupLeavesTheEditorRunning)
{
    ProcessSetup setup;
    setup.ignoredSignals = {SIGHUP};
    TessellaWindow window(WindowOptions{.setup = setup});
    window.x().movePointer(20, 20);
    kill(window.process().pid, SIGHUP);
    pause(500);
    EXPECT_TRUE(isRunning(window.process()));
    window.x().tapKey("Down");
    EXPECT_TRUE(window.waitForFrame([](const Image& f) { return redBlockAt(f, 1, 0); }));
    EXPECT_EQ(window.close(), 0);
}

// The display goes away while a save is being written: by the X server's
// death, or by the server closing the program's connection as xkill has it
// do. What was asked for is finished as on a stop signal, but the status is 1.
struct DisplayLoss {
    const char* name;
    void (*takeAway)(TessellaWindow& window, VirtualDisplay& display);
};

void PrintTo(const DisplayLoss& loss, std::ostream* out) { *out << loss.name; }

class DisplayLost : public testing::TestWithParam<DisplayLoss> {};

bool temporaryIn(const std::string& folder)
{
    const std::vector<std::string> names = namesIn(folder);
    return std::any_of(names.begin(), names.end(),
                       [](const std::string& n) { return n.rfind(".lower-case-z", 0) == 0; });
}

// Whether a save's new file shows in the folder within 20 s, looked for
// every millisecond so that the save is still under way when it is seen.
bool saveSeenUnderWay(const std::string& folder)
{
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!temporaryIn(folder) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    return temporaryIn(folder);
}

TEST_P(DisplayLost, DuringASaveTheSaveIsWrittenWholeAndTheProgramSaysSoAndExitsOne)
{
    VirtualDisplay display;
    TessellaWindow window(WindowOptions{.display = &display});
    window.x().movePointer(20, 20);
    const std::string fonts = window.folder() + "/fonts";
    const std::string drawingPath = fonts + "/lower-case-z.tsl";
    const std::string drawing = canvasCoveringDrawing(1000000);
    writeText(drawingPath, drawing);
    window.x().tapKey("l", true);
    ASSERT_TRUE(window.waitForFrame(
        [](const Image& f) { return isBlack(f.at(200, 150)) && isBlack(f.at(900, 800)) && isWhite(f.at(20, 30)); },
        120s));

    writeText(drawingPath, "x 1 y 1 x 1 y ~1 x ~1 y ~1\n");
    window.x().tapKey("s", true);
    // Taken away only once the save is being written, so that it is this
    // save the program has to finish.
    ASSERT_TRUE(saveSeenUnderWay(fonts)) << "the save was never seen under way";
    GetParam().takeAway(window, display);

    EXPECT_EQ(waitForExit(window.process(), 60s), 1);
    const std::string saved = readFile(drawingPath);
    EXPECT_EQ(saved.size(), drawing.size());
    EXPECT_TRUE(saved == drawing) << "the saved drawing differs from the one in the window";
    EXPECT_EQ(namesIn(fonts), std::vector<std::string>{"lower-case-z.tsl"});
    EXPECT_EQ(window.stderrText(), "tessella: lost the connection to the display\n");
}

// A save held behind a load still goes out once the load has answered,
// though the display went away while the load was being read.
TEST_P(DisplayLost, DuringALoadTheSaveHeldBehindItIsStillWritten)
{
    VirtualDisplay display;
    TessellaWindow window(WindowOptions{.display = &display});
    window.x().movePointer(20, 20);
    const std::string fonts = window.folder() + "/fonts";
    const std::string drawingPath = fonts + "/lower-case-z.tsl";
    const std::string half = "x ~1 y 1 x 1 y 1 x ~1 y ~1\n";
    writeText(drawingPath, half);
    window.x().tapKey("l", true);
    ASSERT_TRUE(window.waitForFrame([](const Image& f) { return isBlack(f.at(200, 150)) && isWhite(f.at(800, 810)); }));

    std::string failing;
    for (int i = 0; i < 2'000'000; ++i) {
        failing += "x 0.5 y ~0.5 x 1 y ~0.5 x 1 y ~1\n";
    }
    writeText(drawingPath, failing + "not a triangle\n");
    XClient& x = window.x();
    x.setInputPause(std::chrono::milliseconds(5));
    x.pressKey("Control_L");
    x.tapKey("l");
    x.tapKey("s");
    x.releaseKey("Control_L");
    // Both keys read by now; the load takes seconds more.
    pause(300);
    GetParam().takeAway(window, display);

    EXPECT_EQ(waitForExit(window.process(), 60s), 1);
    EXPECT_TRUE(readFile(drawingPath) == half) << "the held save was not written";
    EXPECT_EQ(namesIn(fonts), std::vector<std::string>{"lower-case-z.tsl"});
    EXPECT_EQ(window.stderrText(),
              "tessella: cannot load fonts/lower-case-z.tsl: line 2000001 is not a valid triangle\n"
              "tessella: lost the connection to the display\n");
}

// Another client destroys the window (xdotool windowclose) while a save is
// being written, and a stop signal follows: the save is finished and the
// program ends as on a close, though every request on the window now fails.
TEST(WindowDestroyed, DuringASaveThenAStopSignalTheSaveIsWrittenWholeAndTheProgramExitsZero)
{
    TessellaWindow window;
    window.x().movePointer(20, 20);
    const std::string fonts = window.folder() + "/fonts";
    const std::string drawingPath = fonts + "/lower-case-z.tsl";
    writeText(drawingPath, canvasCoveringDrawing(1000000));
    window.x().tapKey("l", true);
    ASSERT_TRUE(window.waitForFrame(
        [](const Image& f) { return isBlack(f.at(200, 150)) && isBlack(f.at(900, 800)) && isWhite(f.at(20, 30)); },
        120s));
    Cursor cursor(window.x());
    cursor.pickAt(2, 2);
    cursor.pickAt(2, 8);
    cursor.pickAt(8, 2);

    writeText(drawingPath, "x 1 y 1 x 1 y ~1 x ~1 y ~1\n");
    window.x().tapKey("s", true);
    ASSERT_TRUE(saveSeenUnderWay(fonts)) << "the save was never seen under way";
    window.x().destroyWindow();
    kill(window.process().pid, SIGTERM);

    EXPECT_EQ(waitForExit(window.process(), 60s), 0);
    const std::string saved = readFile(drawingPath);
    EXPECT_EQ(std::count(saved.begin(), saved.end(), '\n'), 1000001) << "the loaded drawing and the new triangle";
    EXPECT_EQ(namesIn(fonts), std::vector<std::string>{"lower-case-z.tsl"});
    EXPECT_EQ(window.stderrText(), "");
}

// Destroyed at rest, with no signal to follow, the program does not run on
// without a window: it ends as on a close.
TEST(WindowDestroyed, AtRestTheProgramEndsByItselfAsOnAClose)
{
    TessellaWindow window;
    window.x().movePointer(20, 20);
    window.x().tapKey("Down");
    pause(300);
    window.x().destroyWindow();
    EXPECT_EQ(waitForExit(window.process(), 10s), 0);
    EXPECT_EQ(window.stderrText(), "");
}

// Destroyed while a long redraw is drawn and shown in slices: the frames
// drawn for the destroyed window fail, and the program still ends as on a
// close, without a word.
TEST(WindowDestroyed, DuringALongRedrawTheProgramEndsAsOnAClose)
{
    TessellaWindow window;
    window.x().movePointer(20, 20);
    ASSERT_FALSE(writeDrawingFile(window.folder() + "/fonts/lower-case-z.tsl", spreadDrawing(100000)).has_value());
    window.x().tapKey("l", true);
    // Its redraw takes some ten seconds here.
    pause(2500);
    window.x().destroyWindow();
    EXPECT_EQ(waitForExit(window.process(), 20s), 0);
    EXPECT_EQ(window.stderrText(), "");
}

INSTANTIATE_TEST_SUITE_P(EachWay, DisplayLost,
                         testing::Values(DisplayLoss{"ServerKilled",
                                                     [](TessellaWindow& window, VirtualDisplay& display) {
                                                         window.disconnect();
                                                         display.killServer();
                                                     }},
                                         DisplayLoss{"ClientKilled",
                                                     [](TessellaWindow& window, VirtualDisplay&) {
                                                         window.x().killWindowClient();
                                                     }}),
                         [](const testing::TestParamInfo<DisplayLoss>& info) { return std::string(info.param.name); });

} // namespace
} // namespace e2e

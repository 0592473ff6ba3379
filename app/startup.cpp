#include "app/startup.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "app/editor-task.h"
#include "app/input-dispatch.h"
#include "app/memory-reserve.h"
#include "app/render-loop.h"
#include "app/stop-signals.h"
#include "bridge/gles3-export.h"
#include "bridge/glfw-export.h"
#include "bridge/glfw-input.h"
#include "editor/layout.h"
#include "editor/state.h"
#include "files/file-task.h"

namespace {

#ifdef TESSELLA_PLAIN_FRAMES
// The build the window tests compare frames with: every frame draws every layer.
constexpr bool PLAIN_FRAMES_ONLY = true;
#else
constexpr bool PLAIN_FRAMES_ONLY = false;
#endif

// Started with standard input, output or error closed, the next descriptor
// opened would take its number: the display's connection as descriptor 2
// would get the failure lines written into it. Each closed one is opened on
// /dev/null, so what is written there is lost; where /dev/null is not the
// null device (a mount namespace can put anything there), on a pipe whose
// other end is closed instead. False, said on a stream that is open, if
// neither can be had.
bool openClosedStandardStreams()
{
    bool closed[3] = {};
    bool any = false;
    for (int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        closed[stream] = fcntl(stream, F_GETFD) < 0 && errno == EBADF;
        any = any || closed[stream];
    }
    if (!any) {
        return true;
    }
    // Every descriptor made here that is not kept as a stream is closed again;
    // those that took a closed stream's number are replaced below.
    int made[4] = {-1, -1, -1, -1};
    const auto closeMade = [&] {
        for (int fd : made) {
            if (fd > STDERR_FILENO) {
                close(fd);
            }
        }
    };
    int readSide = -1;
    int writeSide = -1;
    made[0] = open("/dev/null", O_RDWR | O_NOCTTY);
    struct stat st {};
    if (made[0] >= 0 && fstat(made[0], &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == makedev(1, 3)) {
        readSide = writeSide = made[0];
    } else {
        if (made[0] >= 0) {
            close(made[0]);
            made[0] = -1;
        }
        int in[2] = {-1, -1};
        int out[2] = {-1, -1};
        // Standard input's pipe first, so that it takes descriptor 0 if that
        // is closed and the other pipe's ends do not.
        const bool needsOut = closed[STDOUT_FILENO] || closed[STDERR_FILENO];
        const bool piped = (!closed[STDIN_FILENO] || pipe(in) == 0) && (!needsOut || pipe(out) == 0);
        made[0] = in[0];
        made[1] = in[1];
        made[2] = out[0];
        made[3] = out[1];
        if (!piped) {
            closeMade();
            const char line[] = "tessella: the standard streams are closed, and neither /dev/null nor a pipe can "
                                "stand in for them\n";
            for (int stream : {STDERR_FILENO, STDOUT_FILENO}) {
                if (!closed[stream] && write(stream, line, sizeof line - 1) > 0) {
                    break;
                }
            }
            return false;
        }
        readSide = in[0];
        writeSide = out[1];
    }
    for (int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        const int from = stream == STDIN_FILENO ? readSide : writeSide;
        if (closed[stream] && from != stream) {
            dup2(from, stream);
        }
    }
    closeMade();
    return true;
}

// The threads the program starts of its own: the stop signals' watch, the
// wake-ups' poster, the editor task and the file task.
constexpr unsigned OWN_THREADS = 4;
// What a GL driver starts when the window is made: llvmpipe two for each
// core (a rasterizer and a shader worker), up to 16 each, and a few queues.
constexpr unsigned MOST_DRIVER_WORKERS = 16;
constexpr unsigned DRIVER_QUEUES = 2;
// Room enough for the probe's threads, which only pass a lock.
constexpr std::size_t PROBE_STACK = 256 * 1024;

void* passGate(void* gate)
{
    auto* mutex = static_cast<std::mutex*>(gate);
    mutex->lock();
    mutex->unlock();
    return nullptr;
}

// Where no more threads may be started (a low RLIMIT_NPROC), the GL driver
// waits inside the window's creation for threads of its own that never
// started. So before the display, as many threads as the program and the
// driver need are started together and let go again; 0, or the error of
// the first that could not be started.
int probeThreads()
{
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const unsigned count = OWN_THREADS + DRIVER_QUEUES + 2 * std::min(cores, MOST_DRIVER_WORKERS);
    std::mutex gate;
    pthread_t started[OWN_THREADS + DRIVER_QUEUES + 2 * MOST_DRIVER_WORKERS];
    unsigned running = 0;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, PROBE_STACK);
    int error = 0;
    gate.lock();
    while (running < count && error == 0) {
        error = pthread_create(&started[running], &attributes, passGate, &gate);
        running += error == 0 ? 1 : 0;
    }
    gate.unlock();
    for (unsigned i = 0; i < running; ++i) {
        pthread_join(started[i], nullptr);
    }
    pthread_attr_destroy(&attributes);
    return error;
}

constexpr const char* CANNOT_START_THREADS = "cannot start the threads it needs";

// Startup cannot go on without a window or a working GL; say why, once.
int fail(const std::string& what, const char* detail = nullptr)
{
    std::string line = "tessella: " + what;
    if (detail != nullptr && *detail != '\0') {
        line += ": ";
        line += detail;
    }
    std::fprintf(stderr, "%s\n", line.c_str());
    bridge::terminate();
    return 1;
}

void connectInput(GLFWwindow* window, Queue<EditorMessage>& inputQueue)
{
    InputHandlers handlers = makeInputHandlers(inputQueue);
    // Each slot is filled right before its callback is registered, so no
    // callback can find its slot empty.
    installHandler(MOUSE_MOVE_HANDLER, handlers[MOUSE_MOVE_HANDLER]);
    bridge::setMouseMoveCallback(window);
    installHandler(MOUSE_CLICK_HANDLER, handlers[MOUSE_CLICK_HANDLER]);
    bridge::setMouseClickCallback(window);
    installHandler(FRAMEBUFFER_SIZE_HANDLER, handlers[FRAMEBUFFER_SIZE_HANDLER]);
    bridge::setFramebufferSizeCallback(window);
    installHandler(KEY_HANDLER, handlers[KEY_HANDLER]);
    bridge::setKeyCallback(window);
    installHandler(WINDOW_SIZE_HANDLER, handlers[WINDOW_SIZE_HANDLER]);
    bridge::setWindowSizeCallback(window);
}

// What is still to finish once the render loop is over, or the display gone.
struct RunningTasks {
    LoopWake& wake;
    Queue<EditorMessage>& inputQueue;
    std::thread& editorTask;
    Queue<FileRequest>& fileQueue;
    std::thread& fileTask;
};

std::atomic<RunningTasks*> runningTasks{nullptr};

// Work already asked for still gets done: the editor handles what is on its
// queue (a Ctrl+S just before closing still reaches the file task) and the
// answers of the loads it asked for (a save held behind a load still goes
// out), then the file task serves what is on its own.
void finishTasks(RunningTasks& tasks)
{
    // Either may be missing where it could not be started.
    tasks.inputQueue.close(LatePuts::Keep);
    if (tasks.editorTask.joinable()) {
        tasks.editorTask.join();
    }
    tasks.fileQueue.close();
    if (tasks.fileTask.joinable()) {
        tasks.fileTask.join();
    }
}

// The display went away under a call that never comes back from it: the
// work asked for is finished from here, as after a stop signal, and the
// process ends without touching the window system again. The break is found
// by the main thread, which reads the connection, or by the thread that
// posts wake-ups where a post is an Xlib request; the main thread then waits
// for the display's lock or for that thread. A task itself cannot wait for
// the tasks, so there the process ends at once.
void onDisplayLost()
{
    RunningTasks* tasks = runningTasks.load();
    const std::thread::id self = std::this_thread::get_id();
    if (tasks != nullptr && self != tasks->editorTask.get_id() && self != tasks->fileTask.get_id()) {
        // A wake-up is a request to the display; none may follow. One under
        // way may wait for the display's lock, which Xlib holds while it runs
        // this, so it is not waited for; the tasks never wait for a post.
        tasks->wake.abandonWakeUps();
        finishTasks(*tasks);
    }
    std::fprintf(stderr, "tessella: lost the connection to the display\n");
    std::_Exit(1);
}

} // namespace

int runTessella()
{
    if (!openClosedStandardStreams()) {
        return 1;
    }
    // Each thread that allocates while another does gets an arena of its
    // own, holding 64 MiB of address space whether used or not: the
    // driver's threads and the program's held about 400 MiB of nothing,
    // which a limit on address space (ulimit -v) counts. The main thread's
    // arena and one for the others cost key presses nothing.
    mallopt(M_ARENA_MAX, 2);
    holdMemoryReserve();
    // Before any thread exists, GLFW's and the GL driver's included.
    blockStopSignals();
    // A save past the file-size limit then fails with EFBIG, is reported and
    // leaves the old file, instead of killing the editor with the drawing.
    std::signal(SIGXFSZ, SIG_IGN);
    // A failure line written to a pipe whose reader has gone is lost, and
    // the program goes on.
    std::signal(SIGPIPE, SIG_IGN);

    if (const int error = probeThreads(); error != 0) {
        return fail(CANNOT_START_THREADS, std::strerror(error));
    }

    LoopWake wake(bridge::postEmptyEvent);
    // The first stop signal ends the loop as a close request does, and the
    // work already asked for still gets done; a second one while that work
    // drains ends the process at once (a save replaces its file atomically,
    // so the file stays whole either way).
    std::optional<StopSignalWatch> signalWatch;
    try {
        signalWatch.emplace([&wake, received = 0](int signal) mutable {
            if (++received > 1) {
                endBySignal(signal);
            }
            wake.requestStop();
        });
    } catch (const std::system_error& error) {
        return fail(CANNOT_START_THREADS, error.code().message().c_str());
    }

    if (bridge::init() == 0) {
        return fail("cannot initialise GLFW", bridge::lastErrorDescription());
    }
    bridge::setDisplayLostCallback(onDisplayLost);
    bridge::windowHint(bridge::CONTEXT_VERSION_MAJOR, 3);
    bridge::windowHint(bridge::DEPRECATED, bridge::GLFW_FFI_FALSE);
    bridge::windowHint(bridge::SAMPLES, 4);
    const EditorState initialState = initialEditorState();
    GLFWwindow* window = bridge::createWindow(initialState.width, initialState.height, "Tessella");
    if (window == nullptr) {
        return fail("cannot create the window", bridge::lastErrorDescription());
    }
    bridge::watchWindow(window);
    bridge::makeContextCurrent(window);
    if (bridge::loadGlad() == 0) {
        return fail("cannot load the OpenGL entry points");
    }

    const VertexArray initialGrid =
        buildGridVertices(initialState.rowYs, initialState.columnXs, initialState.width, initialState.height);
    auto layers = createLayers(initialGrid);
    if (auto* error = std::get_if<LayerError>(&layers)) {
        return fail(error->message);
    }

    Queue<EditorMessage> inputQueue;
    // The render loop sleeps while nothing changes; each command wakes it.
    Queue<DrawCommand> drawQueue([&wake] { wake.wake(); });
    Queue<FileRequest> fileQueue;
    // The framebuffer-size callback only comes with a change.
    setDrawnArea(DrawnArea{initialState.width, initialState.height});
    setWindowScale(WindowScale{initialState.width, initialState.height, initialState.width, initialState.height});
    connectInput(window, inputQueue);

    std::thread editorTask;
    std::thread fileTask;
    RunningTasks tasks{wake, inputQueue, editorTask, fileQueue, fileTask};
    // Threads that other processes of the user took since the probe may still
    // be missing; then the work so far is finished, and the program says so.
    std::optional<std::system_error> threadError;
    try {
        editorTask = std::thread([&] { runEditorTask(initialState, inputQueue, drawQueue, fileQueue); });
        // The render loop keeps this thread, so the file task starts just
        // before it; it only waits on its queue until the editor asks for
        // something.
        fileTask = std::thread([&] { runFileTask(fileQueue, inputQueue); });
        runningTasks.store(&tasks);
        runRenderLoop(window, std::get<RenderLayers>(layers), drawQueue, static_cast<int>(initialGrid.size()), wake,
                      PLAIN_FRAMES_ONLY);
    } catch (const std::system_error& error) {
        threadError = error;
        wake.endWakeUps();
    }

    finishTasks(tasks);
    runningTasks.store(nullptr);
    if (threadError) {
        return fail(CANNOT_START_THREADS, threadError->code().message().c_str());
    }
    if (const char* error = bridge::windowSystemError()) {
        std::fprintf(stderr, "tessella: %s\n", error);
        return 1;
    }
    return 0;
}

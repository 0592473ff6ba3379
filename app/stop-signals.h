#pragma once

#include <functional>
#include <thread>

// SIGTERM, SIGINT and SIGHUP: the signals that end the program as a close
// request does. Those not ignored at start are blocked in every thread and
// read by one thread of their own, so no handler runs at an arbitrary point
// of another thread.

// Blocks the stop signals in the calling thread and so in every thread it
// starts later; call it before any other thread exists.
void blockStopSignals();

// Hands each stop signal blockStopSignals blocked to onSignal, on a thread
// that sleeps until one comes. A signal the process started out ignoring
// (nohup) stays ignored.
// If the signals cannot be watched, they are unblocked and act as by default.
class StopSignalWatch {
public:
    explicit StopSignalWatch(std::function<void(int)> onSignal);
    // Ends and joins the thread; a signal being handed over is handled first.
    ~StopSignalWatch();
    StopSignalWatch(const StopSignalWatch&) = delete;
    StopSignalWatch& operator=(const StopSignalWatch&) = delete;

private:
    int signals = -1;
    int quit = -1;
    std::thread watcher;
};

// Ends the process at once by the signal's default action.
[[noreturn]] void endBySignal(int signal);

#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

// How other threads reach the render loop while it sleeps in waitEvents: a
// wake-up after each put on the draw queue, and a request to stop. Wake-ups
// only reach GLFW while the loop runs: never before it is initialised, never
// once it is terminated. What comes outside that time is seen by the loop's
// first pass or no longer matters.
//
// The posts are made by a thread of their own, so a wake never waits for
// one: with GLFW before 3.3.7 a post is an Xlib request, which cannot go
// through while Xlib reports a broken connection on the main thread, and a
// task blocked in it could not finish the work that is still owed.
class LoopWake {
public:
    // post makes the sleeping loop return; it must be callable from any thread.
    explicit LoopWake(void (*post)()) : post(post) {}
    ~LoopWake();
    LoopWake(const LoopWake&) = delete;
    LoopWake& operator=(const LoopWake&) = delete;

    // Some post starts after each wake while the loop runs; several wakes
    // before it may share it.
    void wake();
    // The loop ends at its next pass, as on a close request.
    void requestStop();
    bool stopRequested() const { return stop.load(); }
    // Called by the loop's thread when it starts, and before it terminates
    // GLFW: once endWakeUps returns, no post runs or follows.
    void startWakeUps();
    void endWakeUps();
    // For a display that is gone, with the process ending before this is
    // destroyed: no further post starts, and one under way is not waited
    // for, since it may never return. Callable from any thread.
    void abandonWakeUps();

private:
    void postWhileRunning();

    void (*post)();
    std::mutex mutex;
    std::condition_variable due;
    bool running = false;
    bool wanted = false;
    std::thread poster;
    std::atomic<bool> stop{false};
};

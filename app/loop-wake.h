#pragma once

#include <atomic>
#include <mutex>

// How other threads reach the render loop while it sleeps in waitEvents: a
// wake-up after each put on the draw queue, and a request to stop. Wake-ups
// only reach GLFW while the loop runs: never before it is initialised, never
// once it is terminated. What comes outside that time is seen by the loop's
// first pass or no longer matters.
class LoopWake {
public:
    // post makes the sleeping loop return; it must be callable from any thread.
    explicit LoopWake(void (*post)()) : post(post) {}

    void wake();
    // The loop ends at its next pass, as on a close request.
    void requestStop();
    bool stopRequested() const { return stop.load(); }
    // Called by the loop when it starts and before it terminates GLFW.
    void startWakeUps();
    void endWakeUps();

private:
    void (*post)();
    std::mutex mutex;
    bool posting = false;
    std::atomic<bool> stop{false};
};

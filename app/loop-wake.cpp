#include "app/loop-wake.h"

LoopWake::~LoopWake() { endWakeUps(); }

void LoopWake::wake()
{
    {
        std::lock_guard lock(mutex);
        if (!running) {
            return;
        }
        wanted = true;
    }
    due.notify_one();
}

void LoopWake::requestStop()
{
    // Set before the post, so the loop that wakes sees it.
    stop.store(true);
    wake();
}

void LoopWake::startWakeUps()
{
    std::lock_guard lock(mutex);
    if (poster.joinable()) {
        return;
    }
    running = true;
    poster = std::thread([this] { postWhileRunning(); });
}

void LoopWake::endWakeUps()
{
    abandonWakeUps();
    if (poster.joinable()) {
        poster.join();
    }
}

void LoopWake::abandonWakeUps()
{
    {
        std::lock_guard lock(mutex);
        running = false;
    }
    due.notify_one();
}

void LoopWake::postWhileRunning()
{
    std::unique_lock lock(mutex);
    while (true) {
        due.wait(lock, [&] { return wanted || !running; });
        if (!running) {
            return;
        }
        wanted = false;
        // Never under the mutex: a post that does not return must not hold
        // up a wake, nor the way out after a lost display.
        lock.unlock();
        post();
        lock.lock();
    }
}

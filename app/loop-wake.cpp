#include "app/loop-wake.h"

void LoopWake::wake()
{
    std::lock_guard lock(mutex);
    if (posting) {
        post();
    }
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
    posting = true;
}

void LoopWake::endWakeUps()
{
    std::lock_guard lock(mutex);
    posting = false;
}

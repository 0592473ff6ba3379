#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

#include "app/loop-wake.h"

namespace {

using namespace std::chrono_literals;

std::atomic<int> posts = 0;
void countPost() { ++posts; }

bool postsReach(int count)
{
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (posts < count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    return posts >= count;
}

// Outside the loop's run GLFW is not there to post to: before it starts and
// after it ends a wake must post nothing, while a stop is still recorded.
TEST(LoopWake, PostsOnlyWhileTheLoopRunsAndAStopIsSeenAtAnyTime)
{
    posts = 0;
    LoopWake wake(countPost);
    wake.wake();
    wake.requestStop();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(posts, 0);
    EXPECT_TRUE(wake.stopRequested());

    wake.startWakeUps();
    wake.wake();
    EXPECT_TRUE(postsReach(1));
    wake.requestStop();
    EXPECT_TRUE(postsReach(2));

    wake.endWakeUps();
    wake.wake();
    wake.requestStop();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(posts, 2);
}

TEST(LoopWake, AStopRequestedWhileTheLoopRunsWakesIt)
{
    posts = 0;
    LoopWake wake(countPost);
    wake.startWakeUps();
    EXPECT_FALSE(wake.stopRequested());
    wake.requestStop();
    EXPECT_TRUE(postsReach(1));
    EXPECT_TRUE(wake.stopRequested());
}

// A post that cannot go through, as an Xlib request while Xlib reports a
// broken connection on another thread: neither a wake, nor a stop, nor
// abandoning the wake-ups waits for it, and no post starts after that.
struct StuckPost {
    static inline std::mutex mutex;
    static inline std::condition_variable changed;
    static inline bool open = false;
    static inline int entered = 0;

    static void post()
    {
        std::unique_lock lock(mutex);
        ++entered;
        changed.notify_all();
        changed.wait(lock, [] { return open; });
    }
};

TEST(LoopWake, APostThatNeverReturnsHoldsUpNoWakeNorTheWayOut)
{
    StuckPost::open = false;
    StuckPost::entered = 0;
    LoopWake wake(StuckPost::post);
    wake.startWakeUps();
    const auto returns = [](std::future<void>& call) { return call.wait_for(10s) == std::future_status::ready; };
    std::future<void> first = std::async(std::launch::async, [&] { wake.wake(); });
    EXPECT_TRUE(returns(first)) << "a wake waited for its post";
    {
        std::unique_lock lock(StuckPost::mutex);
        EXPECT_TRUE(StuckPost::changed.wait_for(lock, 10s, [] { return StuckPost::entered == 1; }));
    }
    std::future<void> later = std::async(std::launch::async, [&] {
        wake.wake();
        wake.requestStop();
        wake.abandonWakeUps();
    });
    EXPECT_TRUE(returns(later)) << "a wake or the way out waited for a post under way";
    EXPECT_TRUE(wake.stopRequested());

    // Let the stuck post return, so the test ends either way.
    {
        std::lock_guard lock(StuckPost::mutex);
        StuckPost::open = true;
    }
    StuckPost::changed.notify_all();
    first.wait();
    later.wait();
    wake.endWakeUps();
    std::lock_guard lock(StuckPost::mutex);
    EXPECT_EQ(StuckPost::entered, 1) << "a post started after the wake-ups were abandoned";
}

} // namespace

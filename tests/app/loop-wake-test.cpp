#include <gtest/gtest.h>

#include "app/loop-wake.h"

namespace {

int posts = 0;
void countPost() { ++posts; }

// Outside the loop's run GLFW is not there to post to: before it starts and
// after it ends a wake must post nothing, while a stop is still recorded.
TEST(LoopWake, PostsOnlyWhileTheLoopRunsAndAStopIsSeenAtAnyTime)
{
    posts = 0;
    LoopWake wake(countPost);
    wake.wake();
    wake.requestStop();
    EXPECT_EQ(posts, 0);
    EXPECT_TRUE(wake.stopRequested());

    wake.startWakeUps();
    wake.wake();
    wake.requestStop();
    EXPECT_EQ(posts, 2);

    wake.endWakeUps();
    wake.wake();
    wake.requestStop();
    EXPECT_EQ(posts, 2);
}

TEST(LoopWake, AStopRequestedWhileTheLoopRunsWakesIt)
{
    posts = 0;
    LoopWake wake(countPost);
    wake.startWakeUps();
    EXPECT_FALSE(wake.stopRequested());
    wake.requestStop();
    EXPECT_EQ(posts, 1);
    EXPECT_TRUE(wake.stopRequested());
}

} // namespace

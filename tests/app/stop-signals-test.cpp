#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>
#include <unistd.h>

#include "app/stop-signals.h"

namespace {

// Each test runs in a process of its own, with no other thread yet: the
// signals are blocked before the watch starts, as the program does.
class StopSignalsWatched : public testing::TestWithParam<int> {};

TEST_P(StopSignalsWatched, ASignalSentToTheProcessReachesTheWatchOnce)
{
    blockStopSignals();
    std::atomic<int> received = 0;
    std::atomic<int> count = 0;
    {
        StopSignalWatch watch([&](int signal) {
            received = signal;
            ++count;
        });
        kill(getpid(), GetParam());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (count == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    EXPECT_EQ(received, GetParam());
    EXPECT_EQ(count, 1);
}

INSTANTIATE_TEST_SUITE_P(EachSignal, StopSignalsWatched, testing::Values(SIGTERM, SIGINT, SIGHUP));

// The watch's thread is joined at the end, with no signal ever sent.
TEST(StopSignalWatch, EndsWithoutASignal)
{
    blockStopSignals();
    bool called = false;
    {
        StopSignalWatch watch([&](int) { called = true; });
    }
    EXPECT_FALSE(called);
}

} // namespace

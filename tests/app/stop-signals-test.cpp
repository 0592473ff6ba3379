#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app/stop-signals.h"

namespace {

constexpr int STOP_SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};

// Each test blocks the signals before the watch starts, as the program
// does, and leaves the process as it found it: no stop signal pending,
// blocked or ignored, so the tests run in one process in any order.
class StopSignalTest : public testing::Test {
protected:
    void SetUp() override
    {
        pthread_sigmask(SIG_SETMASK, nullptr, &mask);
        for (int i = 0; i < 3; ++i) {
            sigaction(STOP_SIGNALS[i], nullptr, &actions[i]);
        }
    }

    void TearDown() override
    {
        // Ignoring a signal discards it where it is pending, so unblocking
        // cannot deliver a leftover one.
        for (int signal : STOP_SIGNALS) {
            std::signal(signal, SIG_IGN);
        }
        pthread_sigmask(SIG_SETMASK, &mask, nullptr);
        for (int i = 0; i < 3; ++i) {
            sigaction(STOP_SIGNALS[i], &actions[i], nullptr);
        }
    }

private:
    sigset_t mask{};
    struct sigaction actions[3]{};
};

class StopSignalsWatched : public StopSignalTest, public testing::WithParamInterface<int> {};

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

// Started with one of them ignored (nohup, trap '' HUP): that one stays
// ignored, neither queued nor handed over, while the others still come.
class StopSignalIgnoredAtStart : public StopSignalTest, public testing::WithParamInterface<int> {};

TEST_P(StopSignalIgnoredAtStart, NeverReachesTheWatchWhileTheOthersDo)
{
    const int ignored = GetParam();
    const int other = ignored == SIGTERM ? SIGINT : SIGTERM;
    std::signal(ignored, SIG_IGN);
    blockStopSignals();
    std::mutex mutex;
    std::vector<int> received;
    const auto receivedSoFar = [&] {
        std::lock_guard lock(mutex);
        return received;
    };
    {
        StopSignalWatch watch([&](int signal) {
            std::lock_guard lock(mutex);
            received.push_back(signal);
        });
        kill(getpid(), ignored);
        kill(getpid(), other);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (receivedSoFar().empty() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // A queued one is either still pending or, read by the watch before
        // it ends, among the received.
        sigset_t pending;
        sigpending(&pending);
        EXPECT_EQ(sigismember(&pending, ignored), 0) << "the ignored signal waits to be read";
    }
    EXPECT_EQ(receivedSoFar(), std::vector<int>{other});
}

INSTANTIATE_TEST_SUITE_P(EachSignal, StopSignalIgnoredAtStart, testing::Values(SIGTERM, SIGINT, SIGHUP));

// The watch's thread is joined at the end, with no signal ever sent.
using StopSignalWatchEnd = StopSignalTest;

TEST_F(StopSignalWatchEnd, EndsWithoutASignal)
{
    blockStopSignals();
    bool called = false;
    {
        StopSignalWatch watch([&](int) { called = true; });
    }
    EXPECT_FALSE(called);
}

} // namespace

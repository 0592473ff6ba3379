#include <gtest/gtest.h>

#include <new>
#include <string>
#include <thread>
#include <vector>

#include "app/queue.h"
#include "failing-allocation.h"

namespace {

TEST(Queue, KeepsOrderAndNeverWaitsOnTryTake)
{
    Queue<int> queue;
    EXPECT_EQ(queue.tryTake(), std::nullopt);
    for (int i = 0; i < 5; ++i) {
        queue.put(i);
    }
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(queue.take(), i);
    }
    EXPECT_EQ(queue.tryTake(), std::nullopt);
}

TEST(Queue, AClosedQueueHandsOutWhatItHoldsThenNothingAndDropsLatePuts)
{
    Queue<int> queue;
    queue.put(1);
    queue.put(2);
    queue.close();
    queue.put(3);
    EXPECT_EQ(queue.take(), 1);
    EXPECT_EQ(queue.take(), 2);
    EXPECT_EQ(queue.take(), std::nullopt);
    EXPECT_EQ(queue.tryTake(), std::nullopt);
}

TEST(Queue, CloseWakesAWaitingTaker)
{
    Queue<int> queue;
    std::optional<int> got = 42;
    std::thread taker([&] { got = queue.take(); });
    queue.close();
    taker.join();
    EXPECT_EQ(got, std::nullopt);
}

TEST(Queue, ItemsFromSeveralProducersArriveOnceEachInEachProducersOrder)
{
    Queue<std::pair<int, int>> queue;
    constexpr int PRODUCERS = 4;
    constexpr int ITEMS = 20000;
    std::vector<std::thread> producers;
    for (int p = 0; p < PRODUCERS; ++p) {
        producers.emplace_back([&queue, p] {
            for (int i = 0; i < ITEMS; ++i) {
                queue.put({p, i});
            }
        });
    }
    std::vector<int> next(PRODUCERS, 0);
    for (int n = 0; n < PRODUCERS * ITEMS; ++n) {
        const auto item = queue.take();
        ASSERT_TRUE(item.has_value());
        ASSERT_EQ(item->second, next[item->first]++);
    }
    for (auto& producer : producers) {
        producer.join();
    }
    EXPECT_EQ(queue.tryTake(), std::nullopt);
}

// A queue closed keeping late puts still ends ordinary takes, but a taker
// owed an item waits past the close for it; one closed dropping them never
// makes that taker wait.
TEST(Queue, ATakerOwedAnItemWaitsPastACloseThatKeepsLatePuts)
{
    Queue<int> keeping;
    keeping.close(LatePuts::Keep);
    EXPECT_EQ(keeping.take(), std::nullopt);
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        keeping.put(7);
    });
    EXPECT_EQ(keeping.take(true), 7);
    late.join();

    Queue<int> dropping;
    dropping.close();
    dropping.put(8);
    EXPECT_EQ(dropping.take(true), std::nullopt);
}

// A taker that sleeps elsewhere is woken after each put; by then the item
// must be there to take, or the woken taker would find nothing and sleep on.
TEST(Queue, TheHookAfterAPutFindsTheItemAlreadyThereAndAClosedQueueCallsItNoMore)
{
    std::vector<std::optional<int>> seen;
    Queue<int>* self = nullptr;
    Queue<int> queue([&] { seen.push_back(self->tryTake()); });
    self = &queue;
    queue.put(1);
    queue.put(2);
    queue.close();
    queue.put(3);
    EXPECT_EQ(seen, (std::vector<std::optional<int>>{1, 2}));
}

// Room reserved ahead takes its puts without allocating, into whichever
// queue of the type, in put order; a queue closed to late puts drops them.
TEST(Queue, PutsIntoReservedRoomNeverAllocate)
{
    Queue<std::string> first;
    Queue<std::string> second;
    Queue<std::string> closed;
    closed.close();
    Queue<std::string>::Room room = Queue<std::string>::reserve(4);
    EXPECT_EQ(room.size(), 4u);
    const std::string longText(100, 'x'); // too long to live inside the string
    std::string moved = longText;
    testsupport::failAllocationAfter(0);
    first.put(room, std::move(moved));
    second.put(room, std::string());
    closed.put(room, std::string());
    first.put(room, std::string());
    const bool allocated = testsupport::allocationFailed();
    testsupport::failAllocationAfter(-1);
    EXPECT_FALSE(allocated);
    EXPECT_EQ(room.size(), 0u);
    EXPECT_EQ(first.tryTake(), longText);
    EXPECT_EQ(first.tryTake(), "");
    EXPECT_EQ(first.tryTake(), std::nullopt);
    EXPECT_EQ(second.tryTake(), "");
    EXPECT_EQ(closed.tryTake(), std::nullopt);

    // Without memory for it, no room is made.
    testsupport::failAllocationAfter(1);
    EXPECT_THROW(Queue<std::string>::reserve(3), std::bad_alloc);
    testsupport::failAllocationAfter(-1);
}

// A put into room that is used up, or was never reserved, is the caller's
// fault: it ends the program with a line in every build, instead of running
// on with a corrupted queue.
TEST(QueueDeathTest, APutIntoUsedUpRoomEndsTheProgramWithALine)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto putPastTheRoom = [](std::size_t reserved) {
        Queue<std::string> queue;
        Queue<std::string>::Room room = Queue<std::string>::reserve(reserved);
        for (std::size_t i = 0; i <= reserved; ++i) {
            queue.put(room, "item");
        }
    };
    EXPECT_DEATH(putPastTheRoom(0), "a put into reserved room that is used up");
    EXPECT_DEATH(putPastTheRoom(2), "a put into reserved room that is used up");
}

} // namespace

/*
 * Follows a shared count of live values to check that a persistent list frees its nodes when their
 * last holder goes. Each test resets the count, builds and drops lists in an inner scope, then
 * expects zero, so the tests must not run side by side in one process. The last test brings its
 * own element type, whose copy can throw, and feeds the same count.
 */
#include "editor/persistent-list.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// Counts the values alive, so that a node freed twice, too early or never
// shows in the count; nodes may be freed on any thread.
struct Counted {
    static inline std::atomic<int> alive = 0;
    int value = 0;
    explicit Counted(int value) : value(value) { ++alive; }
    Counted(const Counted& other) : value(other.value) { ++alive; }
    Counted(Counted&& other) noexcept : value(other.value) { ++alive; }
    ~Counted() { --alive; }
    bool operator==(const Counted& other) const { return value == other.value; }
};

std::vector<int> valuesOf(const PersistentList<Counted>& list)
{
    std::vector<int> values;
    for (const Counted& c : list) {
        values.push_back(c.value);
    }
    return values;
}

// Pushes 1 first and count last, so iteration runs downwards: countdown(3) reads 3, 2, 1. A count
// of 0 gives an empty list.
PersistentList<Counted> countdown(int count)
{
    PersistentList<Counted> list;
    for (int i = 1; i <= count; ++i) {
        list = list.pushFront(Counted(i));
    }
    return list;
}

TEST(PersistentList, VersionsShareTheirTailsAndFreeEachNodeOnceTheLastHolderGoes)
{
    Counted::alive = 0;
    {
        const PersistentList<Counted> three = countdown(3);
        PersistentList<Counted> longer = three.pushFront(Counted(4));
        PersistentList<Counted> shorter = three.rest();
        // Three nodes from countdown plus the 4; rest() shares existing nodes and adds none.
        EXPECT_EQ(Counted::alive, 4);
        EXPECT_EQ(valuesOf(longer), (std::vector<int>{4, 3, 2, 1}));
        EXPECT_EQ(valuesOf(shorter), (std::vector<int>{2, 1}));
        EXPECT_TRUE(longer.rest().sharesHeadWith(three));

        PersistentList<Counted> copy = longer;
        longer = shorter; // the 4 is still held by the copy
        EXPECT_EQ(Counted::alive, 4);
        // A self-move must keep the contents instead of releasing them first.
        copy = std::move(copy);
        EXPECT_EQ(valuesOf(copy), (std::vector<int>{4, 3, 2, 1}));
        copy = PersistentList<Counted>();
        // Only the 4 goes, as three still holds the other nodes.
        EXPECT_EQ(Counted::alive, 3);
        PersistentList<Counted> moved = std::move(shorter);
        EXPECT_TRUE(shorter.empty());
        EXPECT_EQ(valuesOf(moved), (std::vector<int>{2, 1}));
        EXPECT_EQ(valuesOf(PersistentList<Counted>{Counted(7), Counted(8)}), (std::vector<int>{7, 8}));
        EXPECT_EQ(three, countdown(3));
        EXPECT_NE(three, countdown(2));
    }
    EXPECT_EQ(Counted::alive, 0);
}

// A list too long for nested destructors on any stack, dropped from threads
// that each hold a version of it.
TEST(PersistentList, AMillionNodesDropFromAnyThreadWithoutRecursing)
{
    Counted::alive = 0;
    {
        PersistentList<Counted> huge = countdown(1'000'000);
        std::vector<PersistentList<Counted>> versions;
        PersistentList<Counted> tail = huge;
        for (int i = 0; i < 8; ++i) {
            // Version i puts its own head, -i, on the list that starts at 1'000'000 - i, so all
            // eight share one long tail.
            versions.push_back(tail.pushFront(Counted(-i)));
            tail = tail.rest();
        }
        // With these two handles gone the versions are the only holders, so the long chain is
        // freed on one of the threads.
        huge = PersistentList<Counted>();
        tail = PersistentList<Counted>();
        std::vector<std::thread> droppers;
        for (PersistentList<Counted>& version : versions) {
            droppers.emplace_back([held = std::move(version)]() mutable { held = PersistentList<Counted>(); });
        }
        for (std::thread& dropper : droppers) {
            dropper.join();
        }
    }
    EXPECT_EQ(Counted::alive, 0);
}

// A value that fails to copy part way through a list built from a range
// leaves nothing behind.
TEST(PersistentList, ARangeThatThrowsPartWayFreesWhatWasMade)
{
    struct Fragile {
        int value = 0;
        Fragile(int value) : value(value) {}
        Fragile(const Fragile& other) : value(other.value)
        {
            // Throws before the count goes up; the destructor does not run for a half-built
            // object, so the count stays balanced.
            if (value == 3) {
                throw std::runtime_error("no copy");
            }
            ++Counted::alive;
        }
        ~Fragile() { --Counted::alive; }
    };
    Counted::alive = 0;
    {
        std::vector<Fragile> values;
        // Without the reserve, growth would copy the elements and throw at 3 too early.
        values.reserve(4);
        for (int v : {1, 2, 3, 4}) {
            values.emplace_back(v);
            // The int constructor does not count, yet the destructor subtracts, so each element is
            // added by hand.
            ++Counted::alive;
        }
        const int before = Counted::alive.load();
        EXPECT_THROW((PersistentList<Fragile>(values.begin(), values.end())), std::runtime_error);
        EXPECT_EQ(Counted::alive, before);
    }
    EXPECT_EQ(Counted::alive, 0);
}

} // namespace

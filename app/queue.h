#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

// What a closed queue does with later puts: drop them, or keep them for a
// taker that waits past the close.
enum class LatePuts { Drop, Keep };

// An unbounded first-in-first-out queue shared between tasks. Putting never
// waits. Once closed, it hands out what it still holds, after which take()
// gives nothing instead of waiting; later puts are dropped, unless it was
// closed with LatePuts::Keep and the taker waits past the close.
//
// A put may run out of memory. Where several puts must all happen or none,
// the room for them is reserved first; putting into reserved room cannot fail.
template <typename T>
class Queue {
public:
    // Room for puts, allocated ahead; what is not used is freed with it.
    class Room {
    public:
        std::size_t size() const { return nodes.size(); }

    private:
        friend class Queue;
        std::list<T> nodes;
    };

    Queue() = default;
    // afterPut runs after each item is in, on the putting thread: a taker
    // that sleeps elsewhere than in take() can be woken by it. It must not
    // throw.
    explicit Queue(std::function<void()> afterPut) : afterPut(std::move(afterPut)) {}

    void put(T item)
    {
        std::list<T> node;
        node.push_back(std::move(item));
        putFirstOf(node);
    }

    // Room for count puts into any queue of T; throws std::bad_alloc if there
    // is no memory for it.
    static Room reserve(std::size_t count = 1)
    {
        Room room;
        room.nodes.resize(count);
        return room;
    }

    // Takes one place of room, which must have one left: a put into room
    // used up is a fault of the caller, which ends the program at once.
    void put(Room& room, T item) noexcept
    {
        static_assert(std::is_nothrow_move_assignable_v<T>);
        if (room.nodes.empty()) {
            std::fputs("tessella: internal fault: a put into reserved room that is used up\n", stderr);
            std::abort();
        }
        room.nodes.front() = std::move(item);
        putFirstOf(room.nodes);
    }

    // Waits while the queue is empty and open; with waitPastClose, also while
    // it is empty and closed with LatePuts::Keep, for an item still owed.
    std::optional<T> take(bool waitPastClose = false)
    {
        std::unique_lock lock(mutex);
        ready.wait(lock, [&] { return !items.empty() || (closed && !(waitPastClose && latePuts == LatePuts::Keep)); });
        return popLocked();
    }

    // Never waits.
    std::optional<T> tryTake()
    {
        std::lock_guard lock(mutex);
        return popLocked();
    }

    // Calls look with what is still queued, oldest first, without taking it,
    // and returns its answer. The queue stays locked meanwhile, so look must
    // be quick and must not use the queue.
    template <typename Look>
    auto peek(Look&& look)
    {
        std::lock_guard lock(mutex);
        return std::forward<Look>(look)(std::as_const(items));
    }

    bool isClosed()
    {
        std::lock_guard lock(mutex);
        return closed;
    }

    void close(LatePuts late = LatePuts::Drop)
    {
        {
            std::lock_guard lock(mutex);
            closed = true;
            latePuts = late;
        }
        ready.notify_all();
    }

private:
    // Moves the first node of from into the queue, or drops it once closed;
    // a dropped item is destroyed outside the lock.
    void putFirstOf(std::list<T>& from) noexcept
    {
        std::list<T> dropped;
        {
            std::lock_guard lock(mutex);
            std::list<T>& to = closed && latePuts == LatePuts::Drop ? dropped : items;
            to.splice(to.end(), from, from.begin());
        }
        if (!dropped.empty()) {
            return;
        }
        ready.notify_one();
        if (afterPut) {
            afterPut();
        }
    }

// g++ 12 takes the members of variant alternatives not held for used
// uninitialised after the move: -Wuninitialized at -O2, and
// -Wmaybe-uninitialized at other levels (ThreadSanitizer's -O1). Clang
// gives neither false alarm and knows no -Wmaybe-uninitialized.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
    std::optional<T> popLocked()
    {
        if (items.empty()) {
            return std::nullopt;
        }
        T item = std::move(items.front());
        items.pop_front();
        return item;
    }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

    const std::function<void()> afterPut;
    std::mutex mutex;
    std::condition_variable ready;
    std::list<T> items;
    bool closed = false;
    LatePuts latePuts = LatePuts::Drop;
};

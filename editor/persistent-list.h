#pragma once

#include <atomic>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <utility>

// An immutable singly linked list whose tails are shared between versions:
// pushFront and rest are O(1) and never copy the elements, so successive
// editor states (and file requests taken from them) share one drawing.
template <typename T>
class PersistentList {
    // Counted in the node itself, not by a shared_ptr: a drawing of a
    // million triangles is a million nodes, and a control block and a
    // second pointer would make each a third larger.
    struct Node {
        T value;
        const Node* next; // holds one reference to it
        mutable std::atomic<std::size_t> references;
    };

    static const Node* hold(const Node* node)
    {
        if (node != nullptr) {
            node->references.fetch_add(1, std::memory_order_relaxed);
        }
        return node;
    }

    // Drops one reference to a chain, walking on while that frees the node
    // in hand, so that dropping a list of a million triangles cannot
    // overflow the stack through nested destructors, whichever thread drops
    // it last.
    static void release(const Node* node)
    {
        while (node != nullptr && node->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            const Node* next = node->next;
            delete node;
            node = next;
        }
    }

public:
    class Iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = const T*;
        using reference = const T&;

        Iterator() = default;
        explicit Iterator(const Node* node) : node(node) {}
        const T& operator*() const { return node->value; }
        const T* operator->() const { return &node->value; }
        Iterator& operator++()
        {
            node = node->next;
            return *this;
        }
        Iterator operator++(int)
        {
            Iterator before = *this;
            ++*this;
            return before;
        }
        bool operator==(const Iterator&) const = default;

    private:
        const Node* node = nullptr;
    };

    PersistentList() = default;
    PersistentList(std::initializer_list<T> values) : PersistentList(values.begin(), values.end()) {}

    // Builds the list in the order of [first, last): *first becomes the head.
    template <typename InputIt>
    PersistentList(InputIt first, InputIt last)
    {
        const Node** tail = &head;
        try {
            for (; first != last; ++first) {
                Node* node = new Node{*first, nullptr, {1}};
                *tail = node;
                tail = &node->next;
            }
        } catch (...) {
            release(head);
            throw;
        }
    }

    PersistentList(const PersistentList& other) : head(hold(other.head)) {}
    PersistentList(PersistentList&& other) noexcept : head(std::exchange(other.head, nullptr)) {}
    PersistentList& operator=(const PersistentList& other)
    {
        const Node* held = hold(other.head);
        release(std::exchange(head, held));
        return *this;
    }
    PersistentList& operator=(PersistentList&& other) noexcept
    {
        if (this != &other) {
            release(std::exchange(head, std::exchange(other.head, nullptr)));
        }
        return *this;
    }

    ~PersistentList() { release(head); }

    bool empty() const { return head == nullptr; }
    const T& front() const { return head->value; }

    // The list without its head; the empty list for the empty list.
    PersistentList rest() const { return head ? PersistentList(hold(head->next)) : PersistentList(); }

    PersistentList pushFront(T value) const
    {
        // Made before this list's head is held again, so a failed
        // allocation leaves every count as it was.
        Node* node = new Node{std::move(value), nullptr, {1}};
        node->next = hold(head);
        return PersistentList(node);
    }

    // O(n): walks the list.
    std::size_t size() const { return static_cast<std::size_t>(std::distance(begin(), end())); }

    Iterator begin() const { return Iterator(head); }
    Iterator end() const { return Iterator(); }

    // True when both lists are the same version; O(1).
    bool sharesHeadWith(const PersistentList& other) const { return head == other.head; }

    bool operator==(const PersistentList& other) const
    {
        if (head == other.head) {
            return true;
        }
        Iterator a = begin();
        Iterator b = other.begin();
        for (; a != end() && b != end(); ++a, ++b) {
            if (!(*a == *b)) {
                return false;
            }
        }
        return a == end() && b == end();
    }

private:
    // Takes over one reference to head.
    explicit PersistentList(const Node* head) : head(head) {}

    const Node* head = nullptr;
};

#pragma once

#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <utility>

// An immutable singly linked list whose tails are shared between versions:
// pushFront and rest are O(1) and never copy the elements, so successive
// editor states (and file requests taken from them) share one drawing.
template <typename T>
class PersistentList {
    struct Node {
        Node(T value, std::shared_ptr<Node> next) : value(std::move(value)), next(std::move(next)) {}
        Node(const Node&) = delete;
        Node& operator=(const Node&) = delete;
        // The chain behind a freed node is freed one node at a time, so that
        // dropping a list of a million triangles cannot overflow the stack
        // through nested destructors, whichever thread drops it last.
        ~Node() { release(std::move(next)); }

        T value;
        std::shared_ptr<Node> next;
    };

    // Drops one reference to a chain, walking on only while that frees the
    // node in hand. Nodes are never written here: whether one is still held
    // elsewhere is left to the reference count itself, as a guess from
    // use_count() would let two threads race on the same node.
    static void release(std::shared_ptr<Node> node)
    {
        while (node) {
            std::shared_ptr<Node> next = node->next;
            std::weak_ptr<Node> watch = node;
            node.reset();
            if (!watch.expired()) {
                return; // someone else holds it, and the rest through it
            }
            node = std::move(next);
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
            node = node->next.get();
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
        std::shared_ptr<Node>* tail = &head;
        for (; first != last; ++first) {
            *tail = std::make_shared<Node>(*first, nullptr);
            tail = &(*tail)->next;
        }
    }

    PersistentList(const PersistentList&) = default;
    PersistentList(PersistentList&&) noexcept = default;
    PersistentList& operator=(const PersistentList&) = default;
    PersistentList& operator=(PersistentList&&) noexcept = default;

    ~PersistentList() { release(std::move(head)); }

    bool empty() const { return head == nullptr; }
    const T& front() const { return head->value; }

    // The list without its head; the empty list for the empty list.
    PersistentList rest() const { return head ? PersistentList(head->next) : PersistentList(); }

    PersistentList pushFront(T value) const { return PersistentList(std::make_shared<Node>(std::move(value), head)); }

    // O(n): walks the list.
    std::size_t size() const { return static_cast<std::size_t>(std::distance(begin(), end())); }

    Iterator begin() const { return Iterator(head.get()); }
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
    explicit PersistentList(std::shared_ptr<Node> head) : head(std::move(head)) {}

    std::shared_ptr<Node> head;
};

// The registry behind each kind of handle (transforms, profiles): which nodes are live, in the
// order they were registered, and which calls are using them. Any thread may call in.
#pragma once
#include <condition_variable>
#include <mutex>

#include "core/pointer_set.h"
#include "core/types.h"

namespace qv2 {

// A Node carries, besides its payload:
//   Node *next, *prev;        registration order, for callers that walk the list
//   u32 pins;                 calls holding the node, guarded by the registry's mutex
//   SharedLock use;           shared by calls that only read the payload, exclusive for one
//                             that changes it (taken by the holder, not by the registry)
template <typename Node>
class HandleRegistry {
  public:
    // The first live node (null when none); a node's next is the one registered after it. Read
    // it only while no other thread registers or removes nodes (tests do).
    Node *head = nullptr;

    // Appends a node; false when the lookup set cannot grow for want of memory.
    bool Add(Node *node) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!members_.Insert(node)) return false;
        node->prev = tail_;
        node->next = nullptr;
        (tail_ != nullptr ? tail_->next : head) = node;
        tail_ = node;
        return true;
    }

    // Unlinks a live node and returns once no call holds it any more, so that the caller may
    // release it. False (nothing done) for a node that is not registered, stale ones included.
    bool Remove(Node *node) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!members_.Erase(node)) return false;
        (node->prev != nullptr ? node->prev->next : head) = node->next;
        (node->next != nullptr ? node->next->prev : tail_) = node->prev;
        node->next = node->prev = nullptr;
        unpinned_.wait(lock, [node] { return node->pins == 0; });
        return true;
    }

    // The node, held against removal until Release, when it is registered; null otherwise.
    Node *Hold(Node *node) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!members_.Contains(node)) return nullptr;
        ++node->pins;
        return node;
    }
    void Release(Node *node) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (--node->pins == 0) unpinned_.notify_all();
    }

    bool Contains(const Node *node) {
        std::lock_guard<std::mutex> lock(mutex_);
        return members_.Contains(node);
    }
    u32 Count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return members_.Size();
    }

  private:
    Node *tail_ = nullptr;
    PointerSet members_;
    std::mutex mutex_;
    std::condition_variable unpinned_;
};

// Process-wide state that is never destroyed: nothing is released at unload, and a call made
// while the process exits (from a destructor of the caller's, say) still finds the state valid.
template <typename T>
union Unreleased {
    T value;
    Unreleased() : value() {}
    ~Unreleased() {}
    Unreleased(const Unreleased &) = delete;
    Unreleased &operator=(const Unreleased &) = delete;
};

}  // namespace qv2

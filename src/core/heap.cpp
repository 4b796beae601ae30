#include "core/heap.h"

#include <atomic>
#include <cstdlib>

namespace qv2 {

namespace {
// Atomic so that allocations from several threads never race on the test hook's counter; the
// hook itself is meant for a test that allocates from one thread.
std::atomic<u32> failAt{0};
std::atomic<u32> calls{0};
}  // namespace

void *AllocBlock(std::size_t size) {
    const u32 call = calls.fetch_add(1, std::memory_order_relaxed) + 1;
    u32 nth = failAt.load(std::memory_order_relaxed);
    if (nth != 0 && call == nth &&
        failAt.compare_exchange_strong(nth, 0, std::memory_order_relaxed))
        return nullptr;
    // A zero-byte request still yields a distinct, freeable block.
    return std::malloc(size == 0 ? 1 : size);
}

void FreeBlock(void *block) {
    if (block != nullptr) std::free(block);
}

void SetAllocFailure(u32 nth) {
    failAt.store(nth, std::memory_order_relaxed);
    calls.store(0, std::memory_order_relaxed);
}

u32 AllocCallCount() { return calls.load(std::memory_order_relaxed); }

}  // namespace qv2

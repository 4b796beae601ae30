#include "core/heap.h"

#include <cstdlib>

namespace qv2 {

namespace {
u32 failAt = 0;
u32 calls = 0;
}  // namespace

void *AllocBlock(std::size_t size) {
    ++calls;
    if (failAt != 0 && calls == failAt) {
        failAt = 0;
        return nullptr;
    }
    // A zero-byte request still yields a distinct, freeable block.
    return std::malloc(size == 0 ? 1 : size);
}

void FreeBlock(void *block) {
    if (block != nullptr) std::free(block);
}

void SetAllocFailure(u32 nth) {
    failAt = nth;
    calls = 0;
}

u32 AllocCallCount() { return calls; }

}  // namespace qv2

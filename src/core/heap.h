// Every allocation and release of the library goes through these two functions.
#pragma once
#include "core/types.h"

namespace qv2 {

void *AllocBlock(std::size_t size);
void FreeBlock(void *block);

// Test hook: when non-zero, the n-th following AllocBlock call (1 = the next one) fails, once.
// Zero (the default) never fails on purpose.
void SetAllocFailure(u32 nth);
// How many AllocBlock calls have been made since the last SetAllocFailure.
u32 AllocCallCount();

// Owns one block until released or handed on with release(); frees it on every other path.
template <typename T = u8>
class BlockGuard {
  public:
    explicit BlockGuard(void *block = nullptr) : block_(static_cast<T *>(block)) {}
    BlockGuard(const BlockGuard &) = delete;
    BlockGuard &operator=(const BlockGuard &) = delete;
    ~BlockGuard() { FreeBlock(block_); }
    T *get() const { return block_; }
    T *release() {
        T *b = block_;
        block_ = nullptr;
        return b;
    }
    void reset(void *block = nullptr) {
        FreeBlock(block_);
        block_ = static_cast<T *>(block);
    }
    explicit operator bool() const { return block_ != nullptr; }

  private:
    T *block_;
};

}  // namespace qv2

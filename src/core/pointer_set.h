// A set of addresses with constant-time lookup: which handles are registered. The addresses are
// only compared, never followed, so a stale one is safe to ask about.
#pragma once
#include "core/types.h"

namespace qv2 {

class PointerSet {
  public:
    PointerSet() = default;
    PointerSet(const PointerSet &) = delete;
    PointerSet &operator=(const PointerSet &) = delete;
    ~PointerSet();

    bool Contains(const void *p) const;
    // Adds an address not yet in the set (null is never one); false when the set would have to
    // grow and no memory is left. Up to INLINE_SLOTS / 2 addresses need no allocation.
    bool Insert(const void *p);
    // Removes an address; false when it was not in the set.
    bool Erase(const void *p);
    u32 Size() const { return size_; }

    static constexpr u32 INLINE_SLOTS = 64;

  private:
    u32 Find(const void *p) const;  // its slot, or capacity_ when absent
    u32 Home(const void *p) const;
    bool Grow();

    // Open addressing with linear probing, at most half full; null marks a free slot.
    const void *inline_[INLINE_SLOTS] = {};
    const void **slots_ = inline_;
    u32 capacity_ = INLINE_SLOTS;  // a power of two
    u32 size_ = 0;
};

}  // namespace qv2

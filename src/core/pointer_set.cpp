#include "core/pointer_set.h"

#include <cstdint>
#include <cstring>

#include "core/heap.h"

namespace qv2 {

PointerSet::~PointerSet() {
    if (slots_ != inline_) FreeBlock(slots_);
}

u32 PointerSet::Home(const void *p) const {
    // Heap addresses share their low bits; a 64-bit mix spreads them over the table.
    u64 x = reinterpret_cast<std::uintptr_t>(p);
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDull;
    x ^= x >> 33;
    return u32(x & (capacity_ - 1));
}

u32 PointerSet::Find(const void *p) const {
    if (p == nullptr) return capacity_;
    for (u32 i = Home(p);; i = (i + 1) & (capacity_ - 1)) {
        if (slots_[i] == p) return i;
        if (slots_[i] == nullptr) return capacity_;
    }
}

bool PointerSet::Contains(const void *p) const { return Find(p) != capacity_; }

bool PointerSet::Grow() {
    const u32 capacity = capacity_ * 2;
    auto *slots = static_cast<const void **>(AllocBlock(sizeof(void *) * std::size_t(capacity)));
    if (slots == nullptr) return false;
    std::memset(slots, 0, sizeof(void *) * std::size_t(capacity));
    const void **old = slots_;
    const u32 oldCapacity = capacity_;
    slots_ = slots;
    capacity_ = capacity;
    for (u32 k = 0; k < oldCapacity; ++k) {
        if (old[k] == nullptr) continue;
        u32 i = Home(old[k]);
        while (slots_[i] != nullptr) i = (i + 1) & (capacity_ - 1);
        slots_[i] = old[k];
    }
    if (old != inline_) FreeBlock(old);
    return true;
}

bool PointerSet::Insert(const void *p) {
    if (p == nullptr) return false;
    if (2 * (size_ + 1) > capacity_ && !Grow()) return false;
    u32 i = Home(p);
    while (slots_[i] != nullptr) i = (i + 1) & (capacity_ - 1);
    slots_[i] = p;
    ++size_;
    return true;
}

bool PointerSet::Erase(const void *p) {
    u32 hole = Find(p);
    if (hole == capacity_) return false;
    // Later entries of the probe run move back into the hole unless their home lies after it,
    // so every remaining entry is still reached from its home without a marker.
    const u32 mask = capacity_ - 1;
    for (u32 j = (hole + 1) & mask; slots_[j] != nullptr; j = (j + 1) & mask) {
        const u32 home = Home(slots_[j]);
        const bool stays = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
        if (stays) continue;
        slots_[hole] = slots_[j];
        hole = j;
    }
    slots_[hole] = nullptr;
    --size_;
    return true;
}

}  // namespace qv2

#include "core/pointer_set.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "core/heap.h"

using namespace qv2;

namespace {

// Addresses as the heap hands them out: close together, low bits alike.
std::vector<const void *> Addresses(std::size_t n) {
    static std::vector<char> arena(1 << 20);
    std::vector<const void *> v;
    for (std::size_t k = 0; k < n; ++k) v.push_back(arena.data() + 48 * k);
    return v;
}

// Random insertions and removals, growing well past the inline slots, checked against std::set
// after every step (a removal must leave every other address reachable).
TEST(PointerSet, AgreesWithAReferenceSetThroughGrowthAndRemovals) {
    const std::vector<const void *> pool = Addresses(3000);
    PointerSet set;
    std::set<const void *> reference;
    u32 seed = 7;
    for (int step = 0; step < 20000; ++step) {
        seed = seed * 1664525u + 1013904223u;
        const void *p = pool[(seed >> 8) % (step < 10000 ? pool.size() : pool.size() / 8)];
        if (reference.count(p) != 0) {
            ASSERT_TRUE(set.Erase(p));
            reference.erase(p);
        } else {
            ASSERT_TRUE(set.Insert(p));
            reference.insert(p);
        }
        ASSERT_EQ(set.Size(), reference.size());
        if (step % 97 != 0) continue;
        for (const void *q : pool) ASSERT_EQ(set.Contains(q), reference.count(q) != 0);
    }
}

TEST(PointerSet, NullAndAbsentAddresses) {
    PointerSet set;
    int a = 0, b = 0;
    EXPECT_FALSE(set.Contains(nullptr));
    EXPECT_FALSE(set.Insert(nullptr));
    EXPECT_FALSE(set.Erase(&a));
    EXPECT_TRUE(set.Insert(&a));
    EXPECT_TRUE(set.Contains(&a));
    EXPECT_FALSE(set.Contains(&b));
    EXPECT_FALSE(set.Erase(&b));
    EXPECT_TRUE(set.Erase(&a));
    EXPECT_FALSE(set.Contains(&a));
}

// Up to half the inline slots need no allocation; growing past them fails cleanly (the set keeps
// what it had) when no memory is left.
TEST(PointerSet, GrowthWithoutMemoryKeepsTheSet) {
    const std::vector<const void *> pool = Addresses(PointerSet::INLINE_SLOTS);
    PointerSet set;
    SetAllocFailure(0);
    for (u32 k = 0; k < PointerSet::INLINE_SLOTS / 2; ++k) ASSERT_TRUE(set.Insert(pool[k]));
    EXPECT_EQ(AllocCallCount(), 0u);
    SetAllocFailure(1);
    EXPECT_FALSE(set.Insert(pool[PointerSet::INLINE_SLOTS / 2]));
    SetAllocFailure(0);
    EXPECT_EQ(set.Size(), PointerSet::INLINE_SLOTS / 2);
    for (u32 k = 0; k < PointerSet::INLINE_SLOTS / 2; ++k) EXPECT_TRUE(set.Contains(pool[k]));
    EXPECT_TRUE(set.Insert(pool[PointerSet::INLINE_SLOTS / 2]));
}

}  // namespace

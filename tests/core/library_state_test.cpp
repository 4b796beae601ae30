/*
 * Checks the state the library keeps between calls: the last error code, the list of registered
 * transform handles and the version record, and also the byte-order helpers. The error code and
 * the list are global, so the tests reset the one and delete every handle they register; the list
 * test relies on starting empty.
 */
#include <gtest/gtest.h>

#include "core/byte_order.h"
#include "core/heap.h"
#include "core/status.h"
#include "core/transform_list.h"
#include "core/transform_object.h"
#include "qv2/api.h"

using namespace qv2;

namespace {

// Uses EXPECT because a gtest ASSERT cannot be used in a function that returns a value.
TransformHandle NewHandle() {
    void *object = NewMatrix16(3, 3, TABLES_NONE);
    TransformHandle h = RegisterObject(object);
    EXPECT_NE(h, nullptr);
    return h;
}

TEST(LibraryState, ErrorCodeStaysUntilReset) {
    QV2ResetErrorCode();
    EXPECT_EQ(QV2GetLastError(), 0u);
    Fail(QV2_ERR_INVALID_ARG);
    EXPECT_EQ(QV2GetLastError(), QV2_ERR_INVALID_ARG);
    VersionRecord r;
    QV2GetVersion(&r);  // a successful call does not clear the code
    EXPECT_EQ(QV2GetLastError(), QV2_ERR_INVALID_ARG);
    QV2ResetErrorCode();
    EXPECT_EQ(QV2GetLastError(), 0u);
}

TEST(LibraryState, VersionRecord) {
    // Starting from ones shows that every field is written, the reserved one included.
    VersionRecord r{1, 1, 1};
    EXPECT_EQ(QV2GetVersion(&r), &r);
    EXPECT_EQ(r.version, 0x02010002u);
    EXPECT_EQ(r.reserved, 0u);
    EXPECT_EQ(r.date, 20031205u);
}

TEST(LibraryState, DeleteTwiceAndNull) {
    TransformHandle h = NewHandle();
    // An arbitrary mark: neither a successful deletion nor a refused one may change the error
    // code.
    lastError = 77;
    EXPECT_EQ(QV2DeleteTransform(h), 1u);
    EXPECT_EQ(QV2DeleteTransform(h), 0u);
    EXPECT_EQ(QV2DeleteTransform(nullptr), 0u);
    EXPECT_EQ(lastError, 77u);
    QV2ResetErrorCode();
}

TEST(LibraryState, HandleListOrder) {
    ASSERT_EQ(transformList, nullptr);
    TransformHandle a = NewHandle(), b = NewHandle(), c = NewHandle();
    EXPECT_EQ(transformList, a);
    EXPECT_EQ(QV2DeleteTransform(b), 1u);
    EXPECT_EQ(QV2DeleteTransform(a), 1u);
    EXPECT_EQ(transformList, c);
    EXPECT_EQ(c->next, nullptr);
    // With a and b gone, c is both first and last; d must be linked behind it, which fails if the
    // deletions left a stale end of list.
    TransformHandle d = NewHandle();
    EXPECT_EQ(c->next, d);
    EXPECT_EQ(QV2DeleteTransform(c), 1u);
    EXPECT_EQ(QV2DeleteTransform(d), 1u);
    EXPECT_EQ(transformList, nullptr);
}

TEST(LibraryState, RegisterFailsCleanlyWithoutMemory) {
    void *object = NewLut8(3, 3, 17);
    ASSERT_NE(object, nullptr);
    // Registration allocates at least twice, and a failure of either allocation must leave the
    // list empty.
    for (u32 n = 1; n <= 2; ++n) {
        SetAllocFailure(n);
        lastError = 0;
        EXPECT_EQ(RegisterObject(object), nullptr);
        EXPECT_EQ(lastError, QV2_ERR_NO_MEMORY);
    }
    SetAllocFailure(0);
    EXPECT_EQ(transformList, nullptr);
    // A failed registration does not take the object over, so the caller still frees it.
    FreeBlock(object);
    QV2ResetErrorCode();
}

TEST(ByteOrder, Helpers) {
    EXPECT_EQ(Widen8To16(255, Sig("RGB ")), 65535);
    // Lab widens by 256, giving 255 x 256 = 65280, while RGB widens by 257 to reach 65535.
    EXPECT_EQ(Widen8To16(255, Sig("Lab ")), 65280);
    EXPECT_EQ(Widen8To16(0, Sig("RGB ")), 0);
    EXPECT_EQ(Widen8To16(0, Sig("Lab ")), 0);
    EXPECT_EQ(HighByte16(65535), 255);
    EXPECT_EQ(HighByte16(255), 0);
    EXPECT_EQ(Swap32(0x61637370u), 0x70736361u);
    EXPECT_EQ(Swap32(Swap32(0x12345678u)), 0x12345678u);
    EXPECT_EQ(Swap16(0x1234), 0x3412);
    EXPECT_EQ(Sig("acsp"), 0x61637370u);
}

}  // namespace

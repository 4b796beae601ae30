/*
 * Exercises the public transform calls, from translation and getters to save, load and delete, on
 * small objects whose correct results can be worked out by hand. Builder helpers allocate an
 * object and fill its header and its matrix, table or grid sections; the fixture registers it, and
 * the calls under test then go through the resulting handle. Error codes come back in the shared
 * lastError, so a test sets that to a known value before the call it wants to judge. Nodes
 * registered over records on the stack stay out of the fixture's handles, and the test that made
 * them unregisters them itself.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/heap.h"
#include "core/status.h"
#include "core/transform_list.h"
#include "core/transform_object.h"
#include "persist/transform_file.h"
#include "qv2/api.h"
#include "support/portable.h"

using namespace qv2;

namespace {

// Small objects whose results follow directly from the evaluation rules.

// 'wm16' RGB to RGB without tables, identity matrix (4096 on the diagonal).
void *IdentityMatrix16() {
    void *o = NewMatrix16(3, 3, TABLES_NONE);
    TransformHeader &h = ObjectHeader(o);
    h.inputSpace = h.outputSpace = Sig("RGB ");
    s16 *m = ObjectSection<s16>(o, h.gridOffset);
    // The matrix is stored as nine values in a row, so the diagonal sits at indices 0, 4 and 8,
    // the multiples of 4.
    for (u32 i = 0; i < 9; ++i) m[i] = i % 4 == 0 ? 4096 : 0;
    return o;
}

// 'wm08' RGB to RGB: input tables v -> 257 v, identity matrix, output tables i -> 255 i / 4095
// rounded.
void *IdentityMatrix8() {
    void *o = NewMatrix8(3, 3);
    TransformHeader &h = ObjectHeader(o);
    h.inputSpace = h.outputSpace = Sig("RGB ");
    u16 *in = ObjectSection<u16>(o, h.inputOffset);
    // 257 spreads a byte over the full 16-bit range: 0 stays 0, 100 becomes 25700 and 255 becomes
    // exactly 65535.
    for (u32 c = 0; c < 3; ++c)
        for (u32 v = 0; v < 256; ++v) in[c * 256 + v] = u16(v * 257);
    s16 *m = ObjectSection<s16>(o, h.gridOffset);
    for (u32 i = 0; i < 9; ++i) m[i] = i % 4 == 0 ? 4096 : 0;
    u8 *out = ObjectSection<u8>(o, h.outputOffset);
    // Adding 2047, just under half of 4095, before dividing rounds to the nearest byte. The ends
    // stay exact: entry 0 gives 0, and entry 4095 gives 1046272 / 4095, cut to 255.
    for (u32 c = 0; c < 3; ++c)
        for (u32 i = 0; i < 4096; ++i) out[c * 4096 + i] = u8((i * 255 + 2047) / 4095);
    return o;
}

// 'wl16' 3 to 3 without tables; node (i0, i1, i2) holds (4096 i0, 4096 i1, 4096 i2), clamped.
void *IdentityLut16(u32 out = 3) {
    void *o = NewLut16(3, out, 17, TABLES_NONE);
    TransformHeader &h = ObjectHeader(o);
    h.inputSpace = h.outputSpace = Sig("RGB ");
    u16 *g = ObjectSection<u16>(o, h.gridOffset);
    // A 17-point grid with three inputs has 17 * 17 * 17 = 4913 nodes, the last input running
    // fastest. Node 1000 splits into 3, 7 and 14, since 3 * 289 + 7 * 17 + 14 = 1000.
    for (u32 n = 0; n < 4913; ++n) {
        const u32 idx[3] = {n / 289, n / 17 % 17, n % 17};
        // With more than three outputs the coordinates repeat, so outputs 3 and 4 copy 0 and 1.
        // The clamp matters for index 16 alone: 16 * 4096 is 65536, which would wrap to 0 in a u16
        // and turn the top node black.
        for (u32 k = 0; k < out; ++k) g[n * out + k] = u16(std::min(idx[k % 3] * 4096u, 65535u));
    }
    return o;
}

// 'wl08' 3 to 3: input tables v -> position 256 v, node values 16 i (the 12-bit value 256 i),
// output tables i -> i / 16, so every byte below 240 comes back unchanged.
void *IdentityLut8() {
    void *o = NewLut8(3, 3, 17);
    TransformHeader &h = ObjectHeader(o);
    h.inputSpace = h.outputSpace = Sig("RGB ");
    u16 *in = ObjectSection<u16>(o, h.inputOffset);
    for (u32 c = 0; c < 3; ++c)
        for (u32 v = 0; v < 256; ++v) in[c * 256 + v] = u16(v << 8);
    u8 *g = ObjectSection<u8>(o, h.gridOffset);
    for (u32 n = 0; n < 4913; ++n) {
        const u32 idx[3] = {n / 289, n / 17 % 17, n % 17};
        // Index 16 would give 256, which a byte cannot hold, so it is clamped to 255. The last
        // interval is therefore 15 wide instead of 16, which is why bytes from 240 on are not
        // promised back unchanged.
        for (u32 k = 0; k < 3; ++k) g[n * 3 + k] = u8(std::min(idx[k] * 16u, 255u));
    }
    u8 *out = ObjectSection<u8>(o, h.outputOffset);
    for (u32 c = 0; c < 3; ++c)
        for (u32 i = 0; i < 4096; ++i) out[c * 4096 + i] = u8(i >> 4);
    return o;
}

// Resets the state the tests share: lastError and the allocation failure counter are cleared
// before a test, so an earlier test that stopped halfway cannot make this one fail. Handles put
// into the list are deleted afterwards, even when an ASSERT leaves the test body early.
class TransformApi : public testing::Test {
  protected:
    void SetUp() override {
        lastError = 0;
        SetAllocFailure(0);
    }
    void TearDown() override {
        for (TransformHandle h : handles) QV2DeleteTransform(h);
        lastError = 0;
    }
    // Registers an object as the library's builders do.
    TransformHandle Adopt(void *object) {
        // After a successful registration the handle is what the fixture deletes, so the test must
        // not free the object itself. A null handle is returned but not stored, which leaves the
        // check to the caller.
        TransformHandle h = RegisterObject(object);
        if (h != nullptr) handles.push_back(h);
        return h;
    }
    std::vector<TransformHandle> handles;
};

TEST_F(TransformApi, EachKindRunsItsKernel) {
    TransformHandle m16 = Adopt(IdentityMatrix16()), m8 = Adopt(IdentityMatrix8());
    TransformHandle l16 = Adopt(IdentityLut16()), l8 = Adopt(IdentityLut8());
    ASSERT_TRUE(m16 && m8 && l16 && l8);

    // Two pixels per call, so the step from one pixel to the next is tested too. The second is
    // full white, which must stay 65535 and not lose a unit to rounding.
    const u16 in16[6] = {1000, 30000, 65534, 65535, 65535, 65535};
    u16 out16[6] = {};
    ASSERT_EQ(QV2TranslateColors16(m16, in16, 2, out16), 1u);
    EXPECT_EQ(std::vector<u16>(out16, out16 + 6),
              (std::vector<u16>{1000, 30000, 65534, 65535, 65535, 65535}));

    // 61439 is the last value below node 15 at 61440. Up to there the nodes lie exactly 4096 apart
    // and interpolation gives the input back; the interval above it is one unit short because of
    // the clamped top node.
    const u16 lin[6] = {0, 12345, 61439, 65535, 65535, 65535};
    ASSERT_EQ(QV2TranslateColors16(l16, lin, 2, out16), 1u);
    EXPECT_EQ(std::vector<u16>(out16, out16 + 6),
              (std::vector<u16>{0, 12345, 61439, 65535, 65535, 65535}));

    const u8 in8[6] = {0, 100, 255, 7, 128, 239};
    u8 out8[6] = {};
    ASSERT_EQ(QV2TranslateColors8(m8, in8, 2, out8), 1u);
    EXPECT_EQ(std::vector<u8>(out8, out8 + 6), std::vector<u8>(in8, in8 + 6));
    // Only the second pixel goes through the lookup object. The first contains 255, which is
    // outside the range below 240 that this object returns unchanged.
    ASSERT_EQ(QV2TranslateColors8(l8, in8 + 3, 1, out8), 1u);
    EXPECT_EQ(std::vector<u8>(out8, out8 + 3), std::vector<u8>(in8 + 3, in8 + 6));

    // In place, and a count of 0 that touches nothing.
    u8 same[3] = {7, 128, 239};
    ASSERT_EQ(QV2TranslateColors8(l8, same, 1, same), 1u);
    EXPECT_EQ(std::vector<u8>(same, same + 3), (std::vector<u8>{7, 128, 239}));
    u16 untouched[3] = {1, 2, 3};
    EXPECT_EQ(QV2TranslateColors16(l16, untouched, 0, untouched + 0), 1u);
    EXPECT_EQ(std::vector<u16>(untouched, untouched + 3), (std::vector<u16>{1, 2, 3}));
}

TEST_F(TransformApi, TranslationRefusesWrongKindsAndShapes) {
    TransformHandle m16 = Adopt(IdentityMatrix16()), m8 = Adopt(IdentityMatrix8());
    TransformHandle l16 = Adopt(IdentityLut16()), l8 = Adopt(IdentityLut8());
    // Shapes no kernel handles: a grid with 5 outputs, one of a single point, and a record whose
    // kind disagrees with its object.
    TransformHandle five = Adopt(IdentityLut16(5));
    TransformHandle g1 = Adopt(NewLut8(3, 3, 1));
    // The record says lookup table while its object is a matrix. It lives on the stack and its
    // object is owned by this test, hence the unregistering and the FreeBlock at the end instead
    // of an entry in the fixture's handles.
    TransformRecord mismatch{KIND_WL16, IdentityMatrix16()};
    TransformRecord empty{KIND_WL08, nullptr};
    // Registered nodes with such records, and one never registered (no transform at all).
    TransformHandle mismatchNode = RegisterTransform(&mismatch);
    TransformHandle emptyNode = RegisterTransform(&empty), noRecord = RegisterTransform(nullptr);
    ASSERT_TRUE(mismatchNode && emptyNode && noRecord);
    // Its record is the same one a registered node carries, but the node itself was never put on
    // the list.
    QV2TransformNode stranger{&mismatch, nullptr};

    u8 buf8[64] = {};
    u16 buf16[64] = {};
    const u8 guard8[64] = {};
    // Handles of the 8-bit kinds are wrong here by depth. The five-output grid and the mismatched
    // record do name a 16-bit kind, so they get past a check of depth alone and must be refused
    // for their shape or their object.
    for (TransformHandle h :
         {m8, l8, five, mismatchNode, noRecord, &stranger, TransformHandle(nullptr)}) {
        lastError = 0;
        EXPECT_EQ(QV2TranslateColors16(h, buf16, 1, buf16), 0u);
        EXPECT_EQ(lastError, QV2_ERR_INVALID_ARG);
    }
    // The mirror case: 16-bit kinds are wrong by depth, while the single-point grid and the record
    // without an object carry the 8-bit kind and have to be refused for what they hold.
    for (TransformHandle h :
         {m16, l16, g1, emptyNode, noRecord, &stranger, TransformHandle(nullptr)}) {
        lastError = 0;
        EXPECT_EQ(QV2TranslateColors8(h, buf8, 1, buf8), 0u);
        EXPECT_EQ(lastError, QV2_ERR_INVALID_ARG);
    }
    EXPECT_EQ(std::memcmp(buf8, guard8, sizeof buf8), 0);
    for (u16 v : buf16) EXPECT_EQ(v, 0);
    // Counts from 2^31 on reach the kernels as negative numbers.
    lastError = 0;
    // The handle is a valid 8-bit transform that translated colours in the test above, so the
    // count alone causes the refusal. As a signed 32-bit number 0x80000000 is -2147483648.
    EXPECT_EQ(QV2TranslateColors8(l8, buf8, 0x80000000u, buf8), 0u);
    EXPECT_EQ(lastError, QV2_ERR_INVALID_ARG);
    for (TransformHandle h : {mismatchNode, emptyNode, noRecord}) UnregisterTransform(h);
    FreeBlock(mismatch.object);
}

TEST_F(TransformApi, Getters) {
    void *o = NewLut8(4, 3, 17);
    ObjectHeader(o).inputSpace = Sig("CMYK");
    ObjectHeader(o).outputSpace = Sig("Lab ");
    TransformHandle h = Adopt(o);
    ASSERT_NE(h, nullptr);
    // The sections account for the size: input tables 4 * 256 * 2 = 2048 bytes, grid 83521 nodes *
    // 3 = 250563, output tables 3 * 4096 = 12288. That leaves 40 bytes besides them, the same as
    // in the 58-byte matrix object, whose nine s16 values take 18.
    EXPECT_EQ(QV2GetTransformSize(h), 264939u);
    EXPECT_EQ(QV2GetInputColorSpace(h), Sig("CMYK"));
    EXPECT_EQ(QV2GetOutputColorSpace(h), Sig("Lab "));
    EXPECT_EQ(QV2GetInputChannels(h), 4);
    EXPECT_EQ(QV2GetOutputChannels(h), 3);

    // No transform: 0 and no code. A record without an object: 0 and 11. A node that was never
    // registered is no transform, whatever it points to.
    TransformHandle noRecord = RegisterTransform(nullptr);
    TransformRecord empty{KIND_WL08, nullptr};
    TransformHandle noObject = RegisterTransform(&empty);
    QV2TransformNode stranger{&empty, nullptr};
    ASSERT_TRUE(noRecord && noObject);
    for (TransformHandle bad : {TransformHandle(nullptr), noRecord, noObject, &stranger}) {
        // 77 is a marker set before the calls. It survives only if none of the five getters writes
        // a code, which tells "leaves the code alone" apart from "sets it to 0".
        const u32 expected = bad == noObject ? QV2_ERR_INVALID_ARG : 77u;
        lastError = 77;
        EXPECT_EQ(QV2GetTransformSize(bad), 0u);
        EXPECT_EQ(QV2GetInputColorSpace(bad), 0u);
        EXPECT_EQ(QV2GetOutputColorSpace(bad), 0u);
        EXPECT_EQ(QV2GetInputChannels(bad), 0);
        EXPECT_EQ(QV2GetOutputChannels(bad), 0);
        EXPECT_EQ(lastError, expected);
    }
    // Unregistering hands back the record pointer the node was registered with, null included.
    // Both nodes must go before the test returns, because one points to a record on this stack
    // frame.
    EXPECT_EQ(UnregisterTransform(noRecord), nullptr);
    EXPECT_EQ(UnregisterTransform(noObject), &empty);
}

TEST_F(TransformApi, SaveAndLoadThroughHandles) {
    TransformHandle l16 = Adopt(IdentityLut16());
    // The process tag in the name keeps test processes that run at the same time from overwriting
    // each other's file.
    const std::string name =
        (std::filesystem::temp_directory_path() / ("qv2_api_" + ProcessTag() + ".qv2")).string();
    ASSERT_EQ(QV2SaveTransform(l16, QV2_SOURCE_FILE, const_cast<char *>(name.c_str()), 0), 1u);
    TransformHandle back = QV2LoadTransform(QV2_SOURCE_FILE, name.c_str());
    // Removed before the load is checked, so a failed load does not leave the file behind.
    std::filesystem::remove(name);
    ASSERT_NE(back, nullptr);
    handles.push_back(back);
    EXPECT_EQ(back->record->kind, u32(KIND_WL16));
    EXPECT_EQ(std::memcmp(back->record->object, l16->record->object, QV2GetTransformSize(l16)), 0);

    std::vector<u8> image(QV2GetTransformSize(l16));
    ASSERT_EQ(QV2SaveTransform(back, QV2_SOURCE_MEMORY, image.data(), u32(image.size())), 1u);
    TransformHandle again = QV2LoadTransform(QV2_SOURCE_MEMORY, image.data());
    ASSERT_NE(again, nullptr);
    handles.push_back(again);
    const u16 in[3] = {100, 20000, 40000};
    u16 out[3] = {};
    ASSERT_EQ(QV2TranslateColors16(again, in, 1, out), 1u);
    EXPECT_EQ(std::vector<u16>(out, out + 3), (std::vector<u16>{100, 20000, 40000}));

    TransformHandle noRecord = RegisterTransform(nullptr);
    // It borrows the record of a transform that has just been saved successfully, so being
    // unregistered is the only thing that can get it refused.
    QV2TransformNode stranger{back->record, nullptr};
    for (TransformHandle bad : {TransformHandle(nullptr), noRecord, &stranger}) {
        lastError = 0;
        EXPECT_EQ(QV2SaveTransform(bad, QV2_SOURCE_MEMORY, image.data(), u32(image.size())), 0u);
        EXPECT_EQ(lastError, QV2_ERR_INVALID_ARG);
    }
    UnregisterTransform(noRecord);
    // A failed load hands on the loader's code and keeps nothing.
    lastError = 0;
    EXPECT_EQ(QV2LoadTransform(QV2_SOURCE_FILE, "/nonexistent/qv2/none.qv2"), nullptr);
    EXPECT_EQ(lastError, QV2_ERR_FILE_NOT_FOUND);
    lastError = 0;
    EXPECT_EQ(QV2LoadTransform(0x30003u, image.data()), nullptr);
    EXPECT_EQ(lastError, QV2_ERR_INVALID_ARG);
}

TEST_F(TransformApi, LoadRunsOutOfMemoryAtEveryAllocation) {
    void *o = IdentityMatrix16();
    // 58 bytes are 40 plus nine s16 matrix values of 2 bytes. The object was never registered, so
    // the test frees it once the image is written.
    std::vector<u8> image(58);
    ASSERT_EQ(SaveTransformObject(o, QV2_SOURCE_MEMORY, image.data(), 58), 1u);
    FreeBlock(o);
    // The record, the object block and the list node.
    for (u32 n = 1; n <= 3; ++n) {
        // Makes the n-th allocation from here fail, so each of the load's three allocations is the
        // failing one in turn.
        SetAllocFailure(n);
        lastError = 0;
        EXPECT_EQ(QV2LoadTransform(QV2_SOURCE_MEMORY, image.data()), nullptr) << n;
        EXPECT_EQ(lastError, QV2_ERR_NO_MEMORY);
    }
    // With the failure moved to the fourth allocation the load succeeds, which shows it makes no
    // more than three. The counter is set back to 0 right after, before anything else allocates.
    SetAllocFailure(4);
    TransformHandle h = QV2LoadTransform(QV2_SOURCE_MEMORY, image.data());
    SetAllocFailure(0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(QV2DeleteTransform(h), 1u);
    // The handle is off the list after the first delete, so the second finds no transform and
    // returns 0. It was never added to the fixture's handles.
    EXPECT_EQ(QV2DeleteTransform(h), 0u);
}

TEST_F(TransformApi, UnknownSignatureLoadsAsKindZero) {
    // Bytes from 18 on keep the 0xAB filler. Nothing can interpret them for an unknown signature,
    // yet the comparison at the end requires the save to write them back unchanged.
    std::vector<u8> image(48, 0xAB);
    WriteBE32(&image[0], Sig("zz99"));
    WriteBE32(&image[4], 48);
    WriteBE32(&image[8], Sig("GRAY"));
    WriteBE32(&image[12], Sig("RGB "));
    image[16] = 1;
    image[17] = 3;
    TransformHandle h = QV2LoadTransform(QV2_SOURCE_MEMORY, image.data());
    ASSERT_NE(h, nullptr);
    handles.push_back(h);
    EXPECT_EQ(h->record->kind, u32(KIND_UNKNOWN));
    EXPECT_EQ(QV2GetTransformSize(h), 48u);
    EXPECT_EQ(QV2GetInputColorSpace(h), Sig("GRAY"));
    EXPECT_EQ(QV2GetOutputColorSpace(h), Sig("RGB "));
    EXPECT_EQ(QV2GetInputChannels(h), 1);
    EXPECT_EQ(QV2GetOutputChannels(h), 3);
    u8 b[8] = {};
    u16 w[8] = {};
    lastError = 0;
    EXPECT_EQ(QV2TranslateColors8(h, b, 1, b), 0u);
    EXPECT_EQ(lastError, QV2_ERR_INVALID_ARG);
    lastError = 0;
    EXPECT_EQ(QV2TranslateColors16(h, w, 1, w), 0u);
    EXPECT_EQ(lastError, QV2_ERR_INVALID_ARG);
    std::vector<u8> saved(48);
    ASSERT_EQ(QV2SaveTransform(h, QV2_SOURCE_MEMORY, saved.data(), 48), 1u);
    EXPECT_EQ(saved, image);
}

}  // namespace

/*
 * Checks the functions that derive one transform object from another: reducing a 16-bit table or
 * matrix object to 8 bits, and sampling a matrix object into a 17-point grid at either depth. Each
 * test builds a source block, derives a second block and reads it back through the offsets in its
 * header. Owned releases the blocks, and ExpectCopiedHeader checks the fields a derivation must
 * carry over. A failure shows as a null result plus a code in the shared lastError, so lastError
 * is cleared before calls that should fail.
 */
#include "create/derived_transforms.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>

#include "core/heap.h"
#include "core/status.h"
#include "core/transform_object.h"

using namespace qv2;

namespace {

constexpr u32 RGB = Sig("RGB ");
constexpr u32 XYZ = Sig("XYZ ");
constexpr u32 CMYK = Sig("CMYK");

// Hands its block to FreeBlock when the scope ends, also when an ASSERT leaves the test early.
// Each block needs exactly one Owned, so the derivations are given the raw p.
struct Owned {
    void *p;
    explicit Owned(void *q) : p(q) {}
    ~Owned() { FreeBlock(p); }
    const TransformHeader &h() const { return ObjectHeader(p); }
    template <typename T>
    T *at(u32 offset) const {
        return ObjectSection<T>(p, offset);
    }
};

// A wm16 with the given matrix, identity-like tables (entry i = i) where present.
void *MakeMatrix16(u32 in, u32 out, u32 tables, const s16 (&m)[9]) {
    void *o = NewMatrix16(3, 3, tables);
    TransformHeader &h = ObjectHeader(o);
    h.inputSpace = in;
    h.outputSpace = out;
    h.intentRecord = 0x47;
    h.reserved = 0xDEADBEEF;
    // Absent tables have offset 0, and filling them would overwrite the header at the start of the
    // block.
    for (u32 off : {h.inputOffset, h.outputOffset})
        if (off != 0)
            for (u32 c = 0; c < 3; ++c)
                for (u32 i = 0; i < 65536; ++i) ObjectSection<u16>(o, off)[c * 65536 + i] = u16(i);
    for (u32 e = 0; e < 9; ++e) ObjectSection<s16>(o, h.gridOffset)[e] = m[e];
    return o;
}

// Matrix entries have 12 fractional bits, so 4096 is 1.0 and 32767 is just under 8.0.
constexpr s16 IDENTITY[9] = {4096, 0, 0, 0, 4096, 0, 0, 0, 4096};

// Leaves out signature, totalSize, gridPoints and the section offsets, which may differ between
// source and result.
void ExpectCopiedHeader(const TransformHeader &from, const TransformHeader &to) {
    EXPECT_EQ(to.inputSpace, from.inputSpace);
    EXPECT_EQ(to.outputSpace, from.outputSpace);
    EXPECT_EQ(to.intentRecord, from.intentRecord);
    EXPECT_EQ(to.reserved, from.reserved);
    EXPECT_EQ(to.inputChannels, from.inputChannels);
    EXPECT_EQ(to.outputChannels, from.outputChannels);
}

TEST(DerivedTransforms, NullAndWrongKindSourcesFail) {
    using Derive = void *(*)(const void *);
    Owned wl16(NewLut16(3, 3, 17, TABLES_BOTH));
    for (Derive d :
         {&ReduceLut16To8, &ReduceMatrix16To8, &SampleMatrix16ToLut16, &SampleMatrix8ToLut8}) {
        lastError = 0;
        EXPECT_EQ(d(nullptr), nullptr);
        EXPECT_EQ(lastError, QV2_ERR_INVALID_ARG);
    }
    // A wl16 handed to a matrix derivation would be read with the wrong layout.
    lastError = 0;
    EXPECT_EQ(ReduceMatrix16To8(wl16.p), nullptr);
    EXPECT_EQ(lastError, QV2_ERR_INVALID_ARG);
}

TEST(DerivedTransforms, ReduceLut16To8WithoutTables) {
    Owned src(NewLut16(3, 4, 17, TABLES_NONE));
    TransformHeader &h = ObjectHeader(src.p);
    h.inputSpace = RGB;
    h.outputSpace = CMYK;
    h.intentRecord = 0x41;
    h.reserved = 7;
    u16 *grid = src.at<u16>(h.gridOffset);
    const u32 entries = 4913 * 4;
    for (u32 e = 0; e < entries; ++e) grid[e] = u16(e * 13);
    // The low byte 0xFF tells truncation from rounding: keeping the high byte gives 0x12, rounding
    // would give 0x13.
    grid[5] = 0x12FF;
    Owned dst(ReduceLut16To8(src.p));
    ASSERT_NE(dst.p, nullptr);
    EXPECT_EQ(dst.h().signature, SIG_WL08);
    // 40 header bytes, 3 x 256 x 2 for the input tables, 4913 x 4 for the grid and 4 x 4096 for
    // the output tables.
    EXPECT_EQ(dst.h().totalSize, 37612u);
    EXPECT_EQ(dst.h().gridPoints, 17);
    ExpectCopiedHeader(h, dst.h());
    // With no source tables the result still gets both kinds, as identity ramps: input entry i is
    // i * 257, so 255 reaches 65535, and output entry j is j >> 4, so 4095 gives 255.
    const u16 *in = dst.at<u16>(dst.h().inputOffset);
    for (u32 c = 0; c < 3; ++c)
        for (u32 i = 0; i < 256; ++i) ASSERT_EQ(in[c * 256 + i], i * 257) << c << " " << i;
    const u8 *g8 = dst.at<u8>(dst.h().gridOffset);
    EXPECT_EQ(g8[5], 0x12);
    for (u32 e = 0; e < entries; ++e) ASSERT_EQ(g8[e], e == 5 ? 0x12 : u16(e * 13) >> 8);
    const u8 *out = dst.at<u8>(dst.h().outputOffset);
    for (u32 c = 0; c < 4; ++c) {
        EXPECT_EQ(out[c * 4096 + 4095], 255);
        EXPECT_EQ(out[c * 4096 + 15], 0);
        EXPECT_EQ(out[c * 4096 + 16], 1);
        for (u32 j = 0; j < 4096; ++j) ASSERT_EQ(out[c * 4096 + j], j >> 4);
    }
}

TEST(DerivedTransforms, ReduceLut16To8ReadsTables) {
    Owned src(NewLut16(3, 3, 17, TABLES_BOTH));
    const TransformHeader &h = src.h();
    u16 *in = src.at<u16>(h.inputOffset);
    u16 *out = src.at<u16>(h.outputOffset);
    // Falling input tables and half-slope output tables differ from the identity ramps, so a
    // result built from the default ramps would fail. Adding the channel number sets the output
    // tables apart.
    for (u32 i = 0; i < 3 * 65536; ++i) {
        in[i] = u16(65535 - (i & 0xFFFF));
        out[i] = u16((i & 0xFFFF) / 2 + (i >> 16));
    }
    Owned dst(ReduceLut16To8(src.p));
    ASSERT_NE(dst.p, nullptr);
    const u16 *in8 = dst.at<u16>(dst.h().inputOffset);
    EXPECT_EQ(in8[0], 65535);
    EXPECT_EQ(in8[255], 0);
    EXPECT_EQ(in8[256 + 1], 65535 - 257);
    const u8 *out8 = dst.at<u8>(dst.h().outputOffset);
    // j = 4095 widens to 65535, j = 0x800 to 0x8008.
    EXPECT_EQ(out8[4095], HighByte16(65535 / 2));
    EXPECT_EQ(out8[2 * 4096 + 0x800], HighByte16(u16(0x8008 / 2 + 2)));
}

TEST(DerivedTransforms, ReduceMatrix16To8) {
    const s16 m[9] = {4096, -17, 3, 5, 4000, 6, -7, 8, 32767};
    Owned src(MakeMatrix16(RGB, XYZ, TABLES_NO_OUTPUT, m));
    Owned dst(ReduceMatrix16To8(src.p));
    ASSERT_NE(dst.p, nullptr);
    EXPECT_EQ(dst.h().signature, SIG_WM08);
    EXPECT_EQ(dst.h().totalSize, 13882u);
    ExpectCopiedHeader(src.h(), dst.h());
    const s16 *m8 = dst.at<s16>(dst.h().gridOffset);
    for (u32 e = 0; e < 9; ++e) EXPECT_EQ(m8[e], m[e]);
    const u16 *in = dst.at<u16>(dst.h().inputOffset);
    EXPECT_EQ(in[2 * 256 + 100], 25700);
    const u8 *out = dst.at<u8>(dst.h().outputOffset);
    EXPECT_EQ(out[4095], 255);
    EXPECT_EQ(out[16], 1);
}

TEST(DerivedTransforms, SampleMatrix16ToLut16Identity) {
    // A table absent from the matrix object stays absent in the grid object, unlike in the 8-bit
    // reduction, which fills in ramps.
    for (u32 tables : {TABLES_BOTH, TABLES_NO_INPUT, TABLES_NO_OUTPUT, TABLES_NONE}) {
        Owned src(MakeMatrix16(RGB, RGB, tables, IDENTITY));
        Owned dst(SampleMatrix16ToLut16(src.p));
        ASSERT_NE(dst.p, nullptr);
        EXPECT_EQ(dst.h().signature, SIG_WL16);
        EXPECT_EQ(dst.h().gridPoints, 17);
        EXPECT_EQ(dst.h().inputOffset != 0, src.h().inputOffset != 0);
        EXPECT_EQ(dst.h().outputOffset != 0, src.h().outputOffset != 0);
        ExpectCopiedHeader(src.h(), dst.h());
        const u16 *g = dst.at<u16>(dst.h().gridOffset);
        // Position of node k: 16 * 4096 would be 65536, one more than u16 holds, so the last node
        // sits at 65535.
        auto p = [](u32 k) { return k < 16 ? k * 4096 : 65535u; };
        for (u32 i = 0; i < 17; ++i)
            for (u32 j = 0; j < 17; ++j)
                for (u32 k = 0; k < 17; ++k) {
                    // The third input varies fastest: node (1, 2, 3) is number 289 + 34 + 3 = 326
                    // and starts at entry 978.
                    const u16 *n = g + ((i * 17 + j) * 17 + k) * 3;
                    ASSERT_EQ(n[0], p(i));
                    ASSERT_EQ(n[1], p(j));
                    ASSERT_EQ(n[2], p(k));
                }
        if (dst.h().inputOffset != 0) {
            EXPECT_EQ(dst.at<u16>(dst.h().inputOffset)[2 * 65536 + 777], 777);
        }
        if (dst.h().outputOffset != 0) {
            EXPECT_EQ(dst.at<u16>(dst.h().outputOffset)[65535], 65535);
        }
    }
}

TEST(DerivedTransforms, SampleMatrixShiftsByColourSpacePair) {
    // The kernels' shifts: RGB to XYZ halves full scale (32768 is 1.0 in XYZ), XYZ to RGB doubles.
    const s16 m[9] = {4096, 0, 0, 0, 4096, 0, 0, 0, -4096};
    // The temporary Owned frees the matrix object at the end of this statement, so the grid read
    // below must not depend on the source block.
    Owned toXyz(SampleMatrix16ToLut16(Owned(MakeMatrix16(RGB, XYZ, TABLES_NONE, m)).p));
    ASSERT_NE(toXyz.p, nullptr);
    const u16 *g = toXyz.at<u16>(toXyz.h().gridOffset);
    // Node (16, 8, 16): 12 matrix bits plus one for the halving make a shift of 13, and adding
    // 4096 rounds to nearest. Input 8 is 32768 and halves to 16384.
    EXPECT_EQ(g[(16 * 289 + 8 * 17 + 16) * 3 + 0], (4096 * 65535 + 4096) >> 13);  // 32768
    EXPECT_EQ(g[(16 * 289 + 8 * 17 + 16) * 3 + 1], 16384);
    EXPECT_EQ(g[(16 * 289 + 8 * 17 + 16) * 3 + 2], 0);  // negative limited to 0
    Owned toRgb(SampleMatrix16ToLut16(Owned(MakeMatrix16(XYZ, RGB, TABLES_NONE, m)).p));
    ASSERT_NE(toRgb.p, nullptr);
    g = toRgb.at<u16>(toRgb.h().gridOffset);
    EXPECT_EQ(g[(4 * 289) * 3], 32768);
    EXPECT_EQ(g[(8 * 289) * 3], 65535);  // 65536 limited

    lastError = 0;
    EXPECT_EQ(SampleMatrix16ToLut16(Owned(MakeMatrix16(CMYK, RGB, TABLES_NONE, m)).p), nullptr);
    EXPECT_EQ(lastError, QV2_ERR_INVALID_ARG);
}

TEST(DerivedTransforms, SampleMatrix8ToLut8Identity) {
    Owned src16(MakeMatrix16(RGB, RGB, TABLES_BOTH, IDENTITY));
    Owned src(ReduceMatrix16To8(src16.p));
    ASSERT_NE(src.p, nullptr);
    Owned dst(SampleMatrix8ToLut8(src.p));
    ASSERT_NE(dst.p, nullptr);
    EXPECT_EQ(dst.h().signature, SIG_WL08);
    EXPECT_EQ(dst.h().totalSize, 28603u);
    ExpectCopiedHeader(src.h(), dst.h());
    const u8 *g = dst.at<u8>(dst.h().gridOffset);
    for (u32 k = 0; k < 17; ++k)
        EXPECT_EQ(g[(5 * 289 + 3 * 17 + k) * 3 + 2], k < 16 ? 16 * k : 255);
    EXPECT_EQ(dst.at<u16>(dst.h().inputOffset)[100], 25700);
    EXPECT_EQ(
        std::memcmp(dst.at<u8>(dst.h().outputOffset), src.at<u8>(src.h().outputOffset), 3 * 4096),
        0);

    Owned xyz16(MakeMatrix16(XYZ, Sig("Lab "), TABLES_BOTH, IDENTITY));
    Owned xyz8(ReduceMatrix16To8(xyz16.p));
    // Cleared after the reduction, so the code checked below belongs to the sampling call.
    lastError = 0;
    EXPECT_EQ(SampleMatrix8ToLut8(xyz8.p), nullptr);
    EXPECT_EQ(lastError, QV2_ERR_INVALID_ARG);
}

TEST(DerivedTransforms, AllocationFailureLeavesNoBlock) {
    Owned src(MakeMatrix16(RGB, RGB, TABLES_BOTH, IDENTITY));
    Owned wl16(NewLut16(3, 3, 17, TABLES_BOTH));
    Owned wm08(ReduceMatrix16To8(src.p));
    using Derive = void *(*)(const void *);
    const std::pair<Derive, void *> cases[] = {{&ReduceLut16To8, wl16.p},
                                               {&ReduceMatrix16To8, src.p},
                                               {&SampleMatrix16ToLut16, src.p},
                                               {&SampleMatrix8ToLut8, wm08.p}};
    for (auto [derive, from] : cases) {
        // Makes the first allocation fail; the call with 0 switches this off again so that later
        // work can allocate.
        SetAllocFailure(1);
        lastError = 0;
        EXPECT_EQ(derive(from), nullptr);
        EXPECT_EQ(lastError, QV2_ERR_NO_MEMORY);
        SetAllocFailure(0);
    }
}

}  // namespace

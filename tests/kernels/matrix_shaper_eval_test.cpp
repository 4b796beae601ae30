/*
 * Checks the two matrix evaluators, which pass three samples through optional input tables, a 3 x
 * 3 matrix and optional output tables. Matrix16 and Matrix8 build objects with known tables and
 * the identity matrix, and tests then replace the entries they need. The colour spaces in the
 * header select the final shift, and a pixel at full value on all channels takes a shortcut from
 * the matrix rows alone. EvalMatrixShaper16 results are compared directly, whereas the 12-bit
 * results of EvalMatrixShaper8 are mostly rebuilt by Indices8 from two runs.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "core/status.h"
#include "core/transform_object.h"
#include "kernels/kernels.h"
#include "support/object_fixtures.h"

using namespace qv2;

using namespace fixtures;

namespace {

constexpr u32 RGB = Sig("RGB ");
constexpr u32 XYZ = Sig("XYZ ");

// The matrix lies at gridOffset, row by row, with one row of three factors per output channel.
// 4096 stands for 1.0, so s16 entries reach from -8 to just under 8. Callers must pass nine
// values; the count is not checked.
void SetMatrix(const Object &o, std::initializer_list<s16> m) {
    s16 *dst = o.at<s16>(o.header().gridOffset);
    for (s16 v : m) *dst++ = v;
}
void SetIdentityMatrix(const Object &o) { SetMatrix(o, {4096, 0, 0, 0, 4096, 0, 0, 0, 4096}); }

// wm16 with identity tables where present and the identity matrix.
Object Matrix16(u32 inSpace, u32 outSpace, u32 tables) {
    Object o(NewMatrix16(3, 3, tables));
    TransformHeader &h = o.header();
    h.inputSpace = inSpace;
    h.outputSpace = outSpace;
    for (u32 offset : {h.inputOffset, h.outputOffset}) {
        // Offset 0 means the object has no such table, so there is nothing to fill.
        if (offset == 0) continue;
        u16 *t = o.at<u16>(offset);
        for (u32 c = 0; c < 3; ++c)
            for (u32 v = 0; v < 65536; ++v) t[c * 65536 + v] = u16(v);
    }
    SetIdentityMatrix(o);
    return o;
}

// wm08 whose input tables map byte v to v x 257 and whose output tables keep the low byte of
// the 12-bit index (or, after SetHighByteOutput, its high byte).
Object Matrix8(u32 inSpace, u32 outSpace) {
    Object o(NewMatrix8(3, 3));
    TransformHeader &h = o.header();
    h.inputSpace = inSpace;
    h.outputSpace = outSpace;
    u16 *t = o.at<u16>(h.inputOffset);
    for (u32 c = 0; c < 3; ++c)
        for (u32 v = 0; v < 256; ++v) t[c * 256 + v] = u16(v * 257);
    u8 *ot = o.at<u8>(h.outputOffset);
    for (u32 k = 0; k < 3; ++k)
        for (u32 i = 0; i < 4096; ++i) ot[k * 4096 + i] = u8(i);
    SetIdentityMatrix(o);
    return o;
}

// The 12-bit result of a wm08 call, from runs through low-byte and high-byte output tables.
void Indices8(const Object &o, const u8 *px, u32 *index) {
    // Output bytes cannot carry 12 bits, so two runs are joined. Index 1606 is 0x646: the first
    // run gives 0x46, the second 0x64, and (0x64 << 4) | 6 restores it. The object keeps the
    // high-byte tables afterwards. ASSERT_EQ needs a void function and leaves only this helper,
    // not the calling test.
    u8 *ot = o.at<u8>(o.header().outputOffset);
    u8 lo[3], hi[3];
    for (u32 i = 0; i < 3 * 4096; ++i) ot[i] = u8(i % 4096);
    ASSERT_EQ(EvalMatrixShaper8(o.get(), px, lo, 1), 1u);
    for (u32 i = 0; i < 3 * 4096; ++i) ot[i] = u8((i % 4096) >> 4);
    ASSERT_EQ(EvalMatrixShaper8(o.get(), px, hi, 1), 1u);
    for (u32 k = 0; k < 3; ++k) index[k] = (u32(hi[k]) << 4) | (lo[k] & 0xF);
}

struct Case16 {
    u32 inSpace, outSpace, tables;
    u16 in[3];
    u16 expected[3];
};

TEST(EvalMatrixShaper16, KnownResults) {
    // Rounding adds half of the divisor before the shift. For XYZ to RGB, sample 1 gives (4096 +
    // 1024) >> 11 = 2, and 40000 doubles to 80000, limited to 65535. For XYZ to XYZ, the shortcut
    // shows in the result: white becomes 32768, though 65534 passes unchanged.
    const Case16 cases[] = {
        // Identity RGB to RGB keeps values; white goes through the shortcut, 4096 << 4 limited.
        {RGB, RGB, TABLES_BOTH, {1000, 30000, 65534}, {1000, 30000, 65534}},
        {RGB, RGB, TABLES_BOTH, {65535, 65535, 65535}, {65535, 65535, 65535}},
        {RGB, RGB, TABLES_NONE, {0, 1, 2}, {0, 1, 2}},
        // RGB to XYZ: shift 13, rounding 4096, white shortcut 4096 << 3.
        {RGB, XYZ, TABLES_NO_OUTPUT, {65535, 0, 0}, {32768, 0, 0}},
        {RGB, XYZ, TABLES_NO_OUTPUT, {65535, 65535, 65535}, {32768, 32768, 32768}},
        {RGB, XYZ, TABLES_NONE, {1, 2, 3}, {1, 1, 2}},  // (4096 v + 4096) >> 13
        // XYZ to RGB: shift 11, rounding 1024; 1.0 in XYZ is 32768.
        {XYZ, RGB, TABLES_NO_INPUT, {32768, 16384, 40000}, {65535, 32768, 65535}},
        {XYZ, RGB, TABLES_NO_INPUT, {1, 0, 0}, {2, 0, 0}},
        // XYZ to XYZ: shift 12, white shortcut << 3.
        {XYZ, XYZ, TABLES_NONE, {123, 32768, 65534}, {123, 32768, 65534}},
        {XYZ, XYZ, TABLES_NONE, {65535, 65535, 65535}, {32768, 32768, 32768}},
    };
    for (const Case16 &c : cases) {
        Object o = Matrix16(c.inSpace, c.outSpace, c.tables);
        u16 out[3];
        ASSERT_EQ(EvalMatrixShaper16(o.get(), c.in, out, 1), 1u);
        for (u32 k = 0; k < 3; ++k)
            EXPECT_EQ(out[k], c.expected[k]) << "input " << c.in[0] << " channel " << k;
    }
}

TEST(EvalMatrixShaper16, MatrixArithmetic) {
    Object o = Matrix16(RGB, RGB, TABLES_NONE);
    SetMatrix(o, {4096, -4096, 0, 2048, 1024, 512, 0, 0, 8192});
    u16 out[3];
    const u16 green[3] = {0, 65535, 0};
    ASSERT_EQ(EvalMatrixShaper16(o.get(), green, out, 1), 1u);
    EXPECT_EQ(out[0], 0);                             // negative sums are limited to 0
    EXPECT_EQ(out[1], (1024u * 65535 + 2048) >> 12);  // 16384
    EXPECT_EQ(out[2], 0);
    const u16 px[3] = {1001, 3, 40000};
    ASSERT_EQ(EvalMatrixShaper16(o.get(), px, out, 1), 1u);
    // 1001 - 3 = 998 exactly. The next row adds 2050048 + 3072 + 20480000 and the rounding 2048,
    // and 22535168 >> 12 is 5501.
    EXPECT_EQ(out[0], (4096 * 1001 - 4096 * 3 + 2048) >> 12);
    EXPECT_EQ(out[1], (2048 * 1001 + 1024 * 3 + 512 * 40000 + 2048) >> 12);
    EXPECT_EQ(out[2], 65535);  // 80000 limited

    // Tables on both sides: output k = output table k at the product of the input table values.
    Object t = Matrix16(RGB, RGB, TABLES_BOTH);
    u16 *in = t.at<u16>(t.header().inputOffset);
    u16 *ot = t.at<u16>(t.header().outputOffset);
    // Sample 10 becomes 100, passes the identity matrix unchanged and selects entry 100, which
    // holds 7. Different values per channel expose a mixed-up channel or a wrong 65536 stride.
    in[0 * 65536 + 10] = 100;
    in[1 * 65536 + 20] = 200;
    in[2 * 65536 + 30] = 300;
    ot[0 * 65536 + 100] = 7;
    ot[1 * 65536 + 200] = 8;
    ot[2 * 65536 + 300] = 9;
    const u16 small[3] = {10, 20, 30};
    ASSERT_EQ(EvalMatrixShaper16(t.get(), small, out, 1), 1u);
    EXPECT_EQ(out[0], 7);
    EXPECT_EQ(out[1], 8);
    EXPECT_EQ(out[2], 9);
}

// Rows whose products add up beyond 32 bits, and white rows summing below zero, still give
// limited values.
TEST(EvalMatrixShaper16, ExtremeMatricesAreLimitedNotWrapped) {
    Object o = Matrix16(RGB, RGB, TABLES_NONE);
    SetMatrix(o, {32767, 32767, 32767, -32768, -32768, -32768, -100, 0, 0});
    // 65534 stays one below white and so takes the general path. The first row sums to 3 x 32767 x
    // 65534, about 6.4 x 10^9, and needs more than 32 bits. The white pixel below tests the same
    // limits on the row sums 98301, -98304 and -100.
    const u16 bright[3] = {65534, 65534, 65534};
    u16 out[3];
    ASSERT_EQ(EvalMatrixShaper16(o.get(), bright, out, 1), 1u);
    EXPECT_EQ(out[0], 65535);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[2], 0);
    const u16 white[3] = {65535, 65535, 65535};
    ASSERT_EQ(EvalMatrixShaper16(o.get(), white, out, 1), 1u);
    EXPECT_EQ(out[0], 65535);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[2], 0);
}

TEST(EvalMatrixShaper8, KnownResults) {
    Object o = Matrix8(RGB, RGB);
    u32 index[3];
    const u8 px[3] = {100, 0, 254};
    Indices8(o, px, index);
    EXPECT_EQ(index[0], 1606u);  // (4096 x 25700 + 32768) >> 16
    EXPECT_EQ(index[1], 0u);
    EXPECT_EQ(index[2], (4096u * 254 * 257 + 32768) >> 16);
    const u8 white[3] = {255, 255, 255};
    Indices8(o, white, index);  // shortcut: 4096 limited to 4095
    for (u32 k = 0; k < 3; ++k) EXPECT_EQ(index[k], 4095u);
    // The limit matters for the lookup: tables hold 4096 entries per channel, so index 4096 of
    // channel 0 would land on the first entry of channel 1.
    const u8 one[3] = {255, 254, 0};  // general path: 4096 limited to 4095
    Indices8(o, one, index);
    EXPECT_EQ(index[0], 4095u);

    // RGB to XYZ: shift 17, white shortcut 4096 >> 1; XYZ to RGB: shift 15.
    Object toXyz = Matrix8(RGB, XYZ);
    Indices8(toXyz, px, index);
    EXPECT_EQ(index[0], (4096u * 25700 + 65536) >> 17);
    Indices8(toXyz, white, index);
    EXPECT_EQ(index[1], 2048u);
    Object fromXyz = Matrix8(XYZ, RGB);
    Indices8(fromXyz, px, index);
    EXPECT_EQ(index[0], (4096u * 25700 + 16384) >> 15);
    Indices8(fromXyz, white, index);
    EXPECT_EQ(index[2], 4095u);  // 4096 >> 0, limited

    // Without output tables the byte is the low 8 bits of the 12-bit result.
    Object bare = Matrix8(RGB, RGB);
    bare.header().outputOffset = 0;
    u8 out[3];
    ASSERT_EQ(EvalMatrixShaper8(bare.get(), px, out, 1), 1u);
    EXPECT_EQ(out[0], 1606 & 0xFF);
    // Without input tables the bytes themselves enter the product.
    bare.header().inputOffset = 0;
    const u8 raw[3] = {200, 16, 255};
    ASSERT_EQ(EvalMatrixShaper8(bare.get(), raw, out, 1), 1u);
    EXPECT_EQ(out[0], (4096 * 200 + 32768) >> 16);  // 13
    EXPECT_EQ(out[2], (4096 * 255 + 32768) >> 16);  // 16, no shortcut for byte 255
}

TEST(EvalMatrixShaper, InPlace) {
    Object o16 = Matrix16(RGB, XYZ, TABLES_BOTH);
    // Every output depends on all three samples, so storing one before the others are computed
    // would change the result; an identity matrix would hide that. Each row sums to 4096. The
    // first pixel takes the general path, the second is white.
    SetMatrix(o16, {1000, 2000, 1096, 500, 3000, 596, 100, 400, 3596});
    u16 in16[6] = {100, 20000, 65535, 65535, 65535, 65535}, sep16[6], same16[6];
    std::memcpy(same16, in16, sizeof in16);
    ASSERT_EQ(EvalMatrixShaper16(o16.get(), in16, sep16, 2), 1u);
    ASSERT_EQ(EvalMatrixShaper16(o16.get(), same16, same16, 2), 1u);
    EXPECT_EQ(std::memcmp(sep16, same16, sizeof sep16), 0);

    Object o8 = Matrix8(RGB, RGB);
    SetMatrix(o8, {1000, 2000, 1096, 500, 3000, 596, 100, 400, 3596});
    u8 in8[6] = {1, 128, 255, 255, 255, 255}, sep8[6], same8[6];
    std::memcpy(same8, in8, sizeof in8);
    ASSERT_EQ(EvalMatrixShaper8(o8.get(), in8, sep8, 2), 1u);
    ASSERT_EQ(EvalMatrixShaper8(o8.get(), same8, same8, 2), 1u);
    EXPECT_EQ(std::memcmp(sep8, same8, sizeof sep8), 0);
}

TEST(EvalMatrixShaper, Refusals) {
    Object ok16 = Matrix16(RGB, RGB, TABLES_NONE);
    Object ok8 = Matrix8(RGB, RGB);
    u16 in16[3] = {}, out16[3] = {7, 7, 7};
    u8 in8[3] = {}, out8[3] = {7, 7, 7};
    lastError = 0;
    EXPECT_EQ(EvalMatrixShaper16(ok16.get(), in16, out16, 0), 1u);
    EXPECT_EQ(EvalMatrixShaper8(ok8.get(), in8, out8, 0), 1u);
    EXPECT_EQ(lastError, 0u);

    // Runs the same bad call on both evaluators. in and out serve only as null or non-null flags;
    // the buffers really passed are the local ones of the right width, so in8 and out8 can stand
    // for both. lastError is cleared in between so that the second check cannot pass on the first
    // call's error.
    auto refused = [&](const void *o16, const void *o8, const void *in, void *out, s32 count) {
        lastError = 0;
        EXPECT_EQ(EvalMatrixShaper16(o16, static_cast<const u16 *>(in ? in16 : nullptr),
                                     static_cast<u16 *>(out ? out16 : nullptr), count),
                  0u);
        EXPECT_EQ(lastError, QV2_ERR_INVALID_ARG);
        lastError = 0;
        EXPECT_EQ(EvalMatrixShaper8(o8, static_cast<const u8 *>(in ? in8 : nullptr),
                                    static_cast<u8 *>(out ? out8 : nullptr), count),
                  0u);
        EXPECT_EQ(lastError, QV2_ERR_INVALID_ARG);
    };
    refused(nullptr, nullptr, in8, out8, 1);
    refused(ok16.get(), ok8.get(), nullptr, out8, 1);
    refused(ok16.get(), ok8.get(), in8, nullptr, 1);
    refused(ok16.get(), ok8.get(), in8, out8, -1);

    // These objects keep three channels on each side, so the spaces alone cause the refusal. One
    // unsupported side is enough, as Lab with RGB shows in both directions.
    const struct {
        u32 inSpace, outSpace;
    } pairs[] = {{Sig("CMYK"), Sig("CMYK")}, {Sig("Lab "), RGB},         {RGB, Sig("Lab ")},
                 {Sig("GRAY"), RGB},         {Sig("Lab "), Sig("Lab ")}, {Sig("CMYK"), XYZ}};
    for (auto p : pairs) {
        Object b16 = Matrix16(p.inSpace, p.outSpace, TABLES_NONE);
        Object b8 = Matrix8(p.inSpace, p.outSpace);
        refused(b16.get(), b8.get(), in8, out8, 1);
    }
    Object four16(NewMatrix16(4, 3, TABLES_NONE)), four8(NewMatrix8(4, 3));
    for (const Object *o : {&four16, &four8}) {
        // Accepted spaces leave the four input channels as the reason for refusal.
        o->header().inputSpace = RGB;
        o->header().outputSpace = RGB;
    }
    refused(four16.get(), four8.get(), in8, out8, 1);
    // The 7s must survive all calls above, the accepted ones with count 0 included.
    EXPECT_EQ(out16[0], 7);
    EXPECT_EQ(out8[0], 7);
}

}  // namespace

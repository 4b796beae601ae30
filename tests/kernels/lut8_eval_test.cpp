/*
 * Tests the 8-bit lookup-table kernel at two depths. The first three tests build a small grid by
 * hand and compare the 12-bit values from Lut8Indices, taken before the output tables, with worked
 * numbers. The rest call EvalLut8 on whole pixels: against a reference interpolation on random
 * objects, in place, and with arguments it must refuse. Objects come from the fixtures, and each
 * test then overwrites grid or table sections through the offsets in the object's header.
 * lastError is shared state, so tests clear it before a call whose error code they check.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/heap.h"
#include "core/status.h"
#include "core/transform_object.h"
#include "kernels/kernels.h"
#include "support/object_fixtures.h"

using namespace qv2;

using namespace fixtures;

namespace {

struct Shape {
    u32 in, out;
};
constexpr Shape SHAPES[] = {{3, 3}, {3, 4}, {4, 3}, {4, 4}};

// Writes the same value to every output channel of one grid node, so a test can check any channel
// against one number. The node list needs one coordinate per input channel.
void SetCell(const Object &o, std::initializer_list<u32> node, u8 value) {
    for (u32 k = 0; k < o.out(); ++k)
        o.at<u8>(o.header().gridOffset)[NodeIndex(o.in(), o.out(), node, k)] = value;
}

// Byte 255 maps to position 65535 (cell 15, fraction 4095): three outputs take 16 times node 16,
// four outputs interpolate between nodes 15 and 16 of the diagonal.
TEST(EvalLut8, WhiteTakesTheLastNodeOnlyWithThreeOutputs) {
    for (Shape s : SHAPES) {
        Object o = Lut8(s.in, s.out);
        if (s.in == 3) {
            SetCell(o, {15, 15, 15}, 100);
            SetCell(o, {16, 16, 16}, 200);
        } else {
            SetCell(o, {15, 15, 15, 15}, 100);
            SetCell(o, {16, 16, 16, 16}, 200);
        }
        // Four samples serve both input counts; three-input objects need just the first three. The
        // expected results differ by one step, 16 x 200 = 3200 against 3199, which is enough to
        // tell the two paths apart.
        const u8 white[4] = {255, 255, 255, 255};
        u32 index[4];
        Lut8Indices(o, white, index);
        // 100 x 4096 + (200 - 100) x 4095 = 819100, shifted right by 8: 3199.
        const u32 expected = s.out == 3 ? 3200 : 3199;
        for (u32 k = 0; k < s.out; ++k) EXPECT_EQ(index[k], expected) << s.in << ">" << s.out;
    }
}

TEST(EvalLut8, GridValuesScaleToTwelveBits) {
    Object o = Lut8(3, 4);
    // 4913 is 17 x 17 x 17 nodes, with four output bytes each.
    std::fill(o.at<u8>(o.header().gridOffset), o.at<u8>(o.header().gridOffset) + 4913 * 4, u8(255));
    SetCell(o, {0, 0, 0}, 0);
    // Must follow SetCell, which zeroes all four channels of the node. Channel 2 then differs from
    // its neighbours, so a mix-up of output channels shows.
    o.at<u8>(o.header().gridOffset)[NodeIndex(3, 4, {0, 0, 0}, 2)] = 9;
    u32 index[4];
    const u8 grey[3] = {77, 140, 201};  // every vertex of this cell is 255
    Lut8Indices(o, grey, index);
    // 16 x 255 = 4080, so a full grid byte stays below the 4096 entries of an output table.
    for (u32 k = 0; k < 4; ++k) EXPECT_EQ(index[k], 4080u);
    const u8 black[3] = {0, 0, 0};
    Lut8Indices(o, black, index);
    EXPECT_EQ(index[0], 0u);
    EXPECT_EQ(index[2], 144u);  // 16 x 9
}

// The six tetrahedra with 8-bit vertex values: the same cell as the 16-bit test with values
// unit x 32, so the 12-bit result is the 16-bit sum over 8, rounded down.
TEST(EvalLut8, SixTetrahedra) {
    Object o = Lut8(3, 3);
    // Input tables: byte b is position 2 x 4096 + fraction table[b].
    u16 *t = o.at<u16>(o.header().inputOffset);
    const u16 fractions[] = {400, 2000, 3500};
    for (u32 c = 0; c < 3; ++c)
        for (u32 b = 0; b < 3; ++b) t[c * 256 + b] = u16(2 * 4096 + fractions[b]);
    // Indexed by the step along inputs 0, 1 and 2. The eight values are distinct, so a walk
    // through the wrong vertices changes the sum; the largest, 7 x 32 = 224, still fits a byte.
    const u32 unit[2][2][2] = {{{0, 3}, {2, 6}}, {{1, 5}, {4, 7}}};
    for (u32 a = 0; a < 2; ++a)
        for (u32 b = 0; b < 2; ++b)
            for (u32 c = 0; c < 2; ++c) SetCell(o, {2 + a, 2 + b, 2 + c}, u8(unit[a][b][c] * 32));
    // The walk from the low corner takes the channel with the largest fraction first. For {2, 1,
    // 0} the fractions are 3500, 2000, 400 and the vertices 0, 1, 4, 7: 1 x 3500 + 3 x 2000 + 3 x
    // 400 = 10700, giving index 1337. The six rows cover the six orders of three different
    // fractions.
    struct Case {
        u8 b0, b1, b2;  // 0: 400, 1: 2000, 2: 3500
        u32 sum;
    } cases[] = {{2, 1, 0, 10700}, {2, 0, 1, 12300}, {1, 0, 2, 15300},
                 {1, 2, 0, 12200}, {0, 2, 1, 15400}, {0, 1, 2, 16900}};
    for (const Case &c : cases) {
        const u8 px[3] = {c.b0, c.b1, c.b2};
        u32 index[3];
        Lut8Indices(o, px, index);
        EXPECT_EQ(index[0], c.sum / 8) << int(c.b0) << int(c.b1) << int(c.b2);
    }
}

TEST(EvalLut8, MatchesTheRuleOnRandomObjects) {
    for (Shape s : SHAPES) {
        Object o = Lut8(s.in, s.out);
        const TransformHeader &h = o.header();
        // The seed depends on the shape, so a failure repeats with the same data.
        Random rnd(s.in * 131 + s.out);
        u8 *grid = o.at<u8>(h.gridOffset);
        for (u32 i = 0; i < NodeCount(s.in) * s.out; ++i) grid[i] = u8(rnd.next());
        u16 *inTables = o.at<u16>(h.inputOffset);
        for (u32 i = 0; i < s.in * 256; ++i) inTables[i] = u16(rnd.next());
        // Random entries would rarely hit 65535; pinning the last one lets the all-255 first pixel
        // reach the last position in every channel.
        for (u32 c = 0; c < s.in; ++c) inTables[c * 256 + 255] = 65535;
        u8 *outTables = o.at<u8>(h.outputOffset);
        for (u32 i = 0; i < s.out * 4096; ++i) outTables[i] = u8(rnd.next());
        const u32 count = 3000;
        std::vector<u8> in(count * s.in), out(count * s.out);
        for (u8 &v : in) v = u8(rnd.next());
        for (u32 c = 0; c < s.in; ++c) in[c] = 255;  // the last position
        ASSERT_EQ(EvalLut8(o.get(), in.data(), out.data(), s32(count)), 1u);
        for (u32 n = 0; n < count; ++n) {
            u32 pos[4];
            // Stays true only if all inputs are at 65535; a single lower channel means ordinary
            // interpolation.
            bool last = true;
            for (u32 c = 0; c < s.in; ++c) {
                pos[c] = inTables[c * 256 + in[n * s.in + c]];
                last = last && pos[c] == 65535;
            }
            std::int64_t r[4];
            ReferenceInterpolate(grid, s.in, s.out, pos, 8, 4095, r);
            // The last-node rule is applied here on top of the reference result, and for three
            // outputs alone. With four outputs the interpolated value stands.
            if (last && s.out == 3) {
                for (u32 k = 0; k < 3; ++k) {
                    r[k] = 16 * grid[s.in == 3 ? NodeIndex(3, 3, {16, 16, 16}, k)
                                               : NodeIndex(4, 3, {16, 16, 16, 16}, k)];
                }
            }
            for (u32 k = 0; k < s.out; ++k) {
                // The result indexes the 4096-entry table of its own output channel.
                ASSERT_EQ(out[n * s.out + k], outTables[k * 4096 + r[k]])
                    << s.in << ">" << s.out << " pixel " << n;
            }
        }
    }
}

TEST(EvalLut8, InPlaceCalls) {
    for (Shape s : SHAPES) {
        Object o = Lut8(s.in, s.out);
        Random rnd(s.in * 3 + s.out);
        u8 *grid = o.at<u8>(o.header().gridOffset);
        for (u32 i = 0; i < NodeCount(s.in) * s.out; ++i) grid[i] = u8(rnd.next());
        // Room for four pixels of up to four samples, the largest shape on either side.
        u8 in[16], separate[16], same[16];
        for (u8 &v : in) v = u8(rnd.next());
        ASSERT_EQ(EvalLut8(o.get(), in, separate, 4), 1u);
        std::copy(in, in + 16, same);
        SetAllocFailure(0);
        ASSERT_EQ(EvalLut8(o.get(), same, same, 4), 1u);
        // Three inputs to four outputs is the one shape whose output pixels outgrow the input, so
        // writing in place would overrun pixels not yet read; one temporary buffer is expected
        // there and none elsewhere.
        EXPECT_EQ(AllocCallCount(), s.in < s.out ? 1u : 0u);
        for (u32 i = 0; i < 4 * s.out; ++i) EXPECT_EQ(same[i], separate[i]) << s.in << ">" << s.out;
    }
    // Uses the shape that allocates, since a forced allocation failure would not reach the others.
    // The call must return 0 and leave the first sample as it was.
    Object o = Lut8(3, 4);
    u8 buf[16] = {1, 2, 3};
    lastError = 0;
    SetAllocFailure(1);
    EXPECT_EQ(EvalLut8(o.get(), buf, buf, 4), 0u);
    SetAllocFailure(0);
    EXPECT_EQ(lastError, QV2_ERR_NO_MEMORY);
    EXPECT_EQ(buf[0], 1);
}

TEST(EvalLut8, ArgumentsAndShapes) {
    Object o = Lut8(3, 3);
    // The 7 is a marker: no call below may write a pixel, and the last check of the test relies on
    // it.
    u8 in[8] = {}, out[8] = {7};
    lastError = 0;
    // Zero pixels is a success that leaves lastError alone, while a negative count is an invalid
    // argument.
    EXPECT_EQ(EvalLut8(o.get(), in, out, 0), 1u);
    EXPECT_EQ(lastError, 0u);
    EXPECT_EQ(EvalLut8(o.get(), in, out, -1), 0u);
    EXPECT_EQ(lastError, QV2_ERR_INVALID_ARG);
    lastError = 0;
    EXPECT_EQ(EvalLut8(nullptr, in, out, 1), 0u);
    EXPECT_EQ(lastError, QV2_ERR_INVALID_ARG);
    lastError = 0;
    EXPECT_EQ(EvalLut8(o.get(), in, nullptr, 1), 0u);
    EXPECT_EQ(lastError, QV2_ERR_INVALID_ARG);
    lastError = 0;
    EXPECT_EQ(EvalLut8(o.get(), nullptr, out, 1), 0u);
    EXPECT_EQ(lastError, QV2_ERR_INVALID_ARG);

    // Unsupported shapes, grids outside 2 to 65 points and missing table sections are refused
    // unread.
    Object twoIn(NewLut8(2, 3, 17)), fiveOut(NewLut8(3, 5, 17)), small(NewLut8(3, 3, 1));
    Object large(NewLut8(3, 3, 66)), noTables(NewLut8(3, 3, 17));
    // An offset of 0 means the section is absent.
    noTables.header().inputOffset = 0;
    for (const Object *bad : {&twoIn, &fiveOut, &small, &large, &noTables}) {
        lastError = 0;
        EXPECT_EQ(EvalLut8(bad->get(), in, out, 1), 0u);
        EXPECT_EQ(lastError, QV2_ERR_INVALID_ARG);
    }
    EXPECT_EQ(out[0], 7);
}

}  // namespace

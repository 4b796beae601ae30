#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/grid_geometry.h"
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
constexpr u32 TABLES[] = {TABLES_BOTH, TABLES_NO_INPUT, TABLES_NO_OUTPUT, TABLES_NONE};

// Node (i0, i1, ...) holds i_k x 4096 (limited to 65535) on output channel k, the last output
// channel of a 3-to-4 object repeating the first.
void FillIdentityGrid(const Object &o) {
    u16 *grid = o.at<u16>(o.header().gridOffset);
    const u32 in = o.in(), out = o.out();
    for (u32 node = 0; node < NodeCount(in); ++node) {
        u32 coord[4], rest = node;
        for (int c = int(in) - 1; c >= 0; --c) coord[c] = rest % 17, rest /= 17;
        for (u32 k = 0; k < out; ++k) {
            grid[node * out + k] = u16(std::min(coord[k % in] * 4096u, 65535u));
        }
    }
}

TEST(EvalLut16, IdentityGridReproducesSamplesBelowTheLastCell) {
    for (Shape s : SHAPES) {
        for (u32 tables : TABLES) {
            Object o = Lut16(s.in, s.out, tables);
            FillIdentityGrid(o);
            Random rnd(s.in * 10 + s.out + tables);
            std::vector<u16> in(1000 * s.in), out(1000 * s.out);
            for (u16 &v : in) v = u16(rnd.next() % 61440);
            in[0] = in[1] = in[2] = 0;
            ASSERT_EQ(EvalLut16(o.get(), in.data(), out.data(), 1000), 1u);
            for (u32 n = 0; n < 1000; ++n) {
                for (u32 k = 0; k < s.out; ++k) {
                    ASSERT_EQ(out[n * s.out + k], in[n * s.in + k % s.in])
                        << s.in << ">" << s.out << " tables " << std::hex << tables << " pixel "
                        << n;
                }
            }
        }
    }
}

// One cell of a 3-input grid whose vertices hold distinct values: each tetrahedron picks its own
// pair of middle vertices, so every row of the decision order gives a different result.
TEST(EvalLut16, SixTetrahedra) {
    // Vertex values in units of 4096 by the (i0, i1, i2) offsets from the base node.
    const u32 unit[2][2][2] = {{{0, 3}, {2, 6}}, {{1, 5}, {4, 7}}};
    struct Case {
        u32 f0, f1, f2;
        u32 expected;  // for channel 0; channel k holds the vertex values shifted down by k
    } cases[] = {
        {3500, 2000, 400, 10700},  // f0 >= f1 >= f2: vertices (1,0,0), (1,1,0)
        {3500, 400, 2000, 12300},  // f0 >= f2 > f1: (1,0,0), (1,0,1)
        {2000, 400, 3500, 15300},  // f2 > f0 >= f1: (0,0,1), (1,0,1)
        {2000, 3500, 400, 12200},  // f1 > f0 >= f2: (0,1,0), (1,1,0)
        {400, 3500, 2000, 15400},  // f1 >= f2 > f0: (0,1,0), (0,1,1)
        {400, 2000, 3500, 16900},  // f2 > f1 > f0: (0,0,1), (0,1,1)
        // Ties: the vertex between equal fractions has weight 0, either order gives the same.
        {2000, 2000, 400, 9200},
        {2000, 400, 2000, 10800},
        {400, 2000, 2000, 12400},
        {1000, 1000, 1000, 7000},
    };
    for (u32 out : {3u, 4u}) {
        Object o = Lut16(3, out, TABLES_NONE);
        u16 *grid = o.at<u16>(o.header().gridOffset);
        const u32 cell[3] = {15, 7, 2};
        for (u32 a = 0; a < 2; ++a)
            for (u32 b = 0; b < 2; ++b)
                for (u32 c = 0; c < 2; ++c)
                    for (u32 k = 0; k < out; ++k)
                        grid[NodeIndex(3, out, {cell[0] + a, cell[1] + b, cell[2] + c}, k)] =
                            u16((unit[a][b][c] * 4096) >> k);
        for (const Case &t : cases) {
            const u16 px[3] = {u16(cell[0] * 4096 + t.f0), u16(cell[1] * 4096 + t.f1),
                               u16(cell[2] * 4096 + t.f2)};
            u16 res[4];
            ASSERT_EQ(EvalLut16(o.get(), px, res, 1), 1u);
            for (u32 k = 0; k < out; ++k) {
                EXPECT_EQ(res[k], t.expected >> k) << out << " outputs, f " << t.f0 << " " << t.f1
                                                   << " " << t.f2 << " channel " << k;
            }
        }
    }
}

// All 24 orders of four fractions, in a cell whose vertices hold values that are not linear in
// their coordinates (a linear grid would hide a wrong simplex): each order must take its own
// chain of vertices from the base node to the opposite corner.
TEST(EvalLut16, TwentyFourSimplices) {
    u32 value[16];  // by vertex bit mask, bit 3 for axis 0
    for (u32 m = 0; m < 16; ++m) value[m] = ((m * 7 + 3) * (m + 1)) % 61 * 1000;
    for (u32 out : {3u, 4u}) {
        Object o = Lut16(4, out, TABLES_NONE);
        u16 *grid = o.at<u16>(o.header().gridOffset);
        const u32 cell[4] = {3, 14, 0, 9};
        for (u32 m = 0; m < 16; ++m)
            for (u32 k = 0; k < out; ++k)
                grid[NodeIndex(4, out,
                               {cell[0] + (m >> 3 & 1), cell[1] + (m >> 2 & 1),
                                cell[2] + (m >> 1 & 1), cell[3] + (m & 1)},
                               k)] = u16(value[m] + k);
        const u32 fractions[4] = {3600, 2400, 1300, 500};
        u32 order[4] = {0, 1, 2, 3};  // order[r] = the axis given the r-th largest fraction
        u32 seen = 0;
        do {
            u32 f[4];
            for (u32 r = 0; r < 4; ++r) f[order[r]] = fractions[r];
            s32 sum = s32(value[0]) * 4096;
            u32 mask = 0;
            for (u32 r = 0; r < 4; ++r) {
                mask |= 8u >> order[r];
                const s32 w = s32(fractions[r] - (r < 3 ? fractions[r + 1] : 0));
                sum += (s32(value[mask]) - s32(value[0])) * w;
            }
            const u16 px[4] = {u16(cell[0] * 4096 + f[0]), u16(cell[1] * 4096 + f[1]),
                               u16(cell[2] * 4096 + f[2]), u16(cell[3] * 4096 + f[3])};
            u16 res[4];
            ASSERT_EQ(EvalLut16(o.get(), px, res, 1), 1u);
            for (u32 k = 0; k < out; ++k) {
                // k is the same at every vertex and passes through unchanged.
                EXPECT_EQ(res[k], (sum >> 12) + s32(k))
                    << "order " << order[0] << order[1] << order[2] << order[3];
            }
            ++seen;
        } while (std::next_permutation(order, order + 4));
        EXPECT_EQ(seen, 24u);
    }
}

// Random grids and tables against the generic rule: strides, table layout and simplex choice of
// every case and table-presence variant, ties and extreme cells included.
TEST(EvalLut16, MatchesTheRuleOnRandomObjects) {
    for (Shape s : SHAPES) {
        for (u32 tables : TABLES) {
            Object o = Lut16(s.in, s.out, tables);
            const TransformHeader &h = o.header();
            Random rnd(s.in * 977 + s.out * 31 + tables);
            u16 *grid = o.at<u16>(h.gridOffset);
            for (u32 i = 0; i < NodeCount(s.in) * s.out; ++i) grid[i] = u16(rnd.next());
            if (h.inputOffset)
                for (u32 i = 0; i < s.in * 65536; ++i)
                    o.at<u16>(h.inputOffset)[i] = u16(rnd.next());
            if (h.outputOffset)
                for (u32 i = 0; i < s.out * 65536; ++i)
                    o.at<u16>(h.outputOffset)[i] = u16(rnd.next());
            const u32 count = 4000;
            std::vector<u16> in(count * s.in), out(count * s.out);
            for (u32 n = 0; n < count; ++n) {
                for (u32 c = 0; c < s.in; ++c) {
                    u32 v = rnd.next();
                    if (n % 4 == 1) v &= 0xF0FF;  // frequent ties
                    if (n % 4 == 2) v |= 0xFFF0;  // the last cell
                    in[n * s.in + c] = u16(v);
                }
            }
            ASSERT_EQ(EvalLut16(o.get(), in.data(), out.data(), s32(count)), 1u);
            for (u32 n = 0; n < count; ++n) {
                u32 pos[4];
                for (u32 c = 0; c < s.in; ++c) {
                    const u16 v = in[n * s.in + c];
                    pos[c] = h.inputOffset ? o.at<u16>(h.inputOffset)[c * 65536 + v] : v;
                }
                std::int64_t r[4];
                ReferenceInterpolate(grid, s.in, s.out, pos, 12, 65535, r);
                for (u32 k = 0; k < s.out; ++k) {
                    const u16 expected =
                        h.outputOffset ? o.at<u16>(h.outputOffset)[k * 65536 + r[k]] : u16(r[k]);
                    ASSERT_EQ(out[n * s.out + k], expected)
                        << s.in << ">" << s.out << " pixel " << n;
                }
            }
        }
    }
}

// Node 15 holds 0 and node 16 holds 40000 on every axis of the last cell's diagonal; all other
// nodes of the cell 20000.
Object LastCellObject(u32 in, u32 out, u32 tables) {
    Object o = Lut16(in, out, tables);
    u16 *grid = o.at<u16>(o.header().gridOffset);
    for (u32 m = 0; m < (1u << in); ++m) {
        u32 index = 0;
        for (u32 c = 0; c < in; ++c) index = index * 17 + 15 + (m >> (in - 1 - c) & 1);
        const u16 value = m == 0 ? 0 : (m == (1u << in) - 1 ? 40000 : 20000);
        for (u32 k = 0; k < out; ++k) grid[index * out + k] = value;
    }
    return o;
}

TEST(EvalLut16, LastNodeShortcutOnlyWithThreeOutputs) {
    for (Shape s : SHAPES) {
        Object o = LastCellObject(s.in, s.out, TABLES_NONE);
        const u16 white[4] = {65535, 65535, 65535, 65535};
        u16 res[4];
        ASSERT_EQ(EvalLut16(o.get(), white, res, 1), 1u);
        // Four outputs: cell 15, fraction 4095 on every axis: 40000 x 4095 / 4096, rounded down.
        const u16 expected = s.out == 3 ? 40000 : 39990;
        for (u32 k = 0; k < s.out; ++k) EXPECT_EQ(res[k], expected) << s.in << ">" << s.out;

        // One channel short of the last position: interpolated (1 x 20000 + 4094 x 40000) / 4096
        // on three inputs with the short axis weighted last.
        u16 near[4] = {65535, 65535, 65535, 65535};
        near[1] = 65534;
        ASSERT_EQ(EvalLut16(o.get(), near, res, 1), 1u);
        EXPECT_EQ(res[0], (20000u * 1 + 40000u * 4094) / 4096) << s.in << ">" << s.out;
    }
}

TEST(EvalLut16, ShortcutTestsPositionsNotSamples) {
    // Input tables that send every sample to the last position take the shortcut for any pixel.
    Object o = LastCellObject(3, 3, TABLES_NO_OUTPUT);
    u16 *t = o.at<u16>(o.header().inputOffset);
    std::fill(t, t + 3 * 65536, u16(65535));
    const u16 px[3] = {0, 1234, 65535};
    u16 res[3];
    ASSERT_EQ(EvalLut16(o.get(), px, res, 1), 1u);
    EXPECT_EQ(res[0], 40000);
    // And input tables that send white elsewhere do not.
    for (u32 c = 0; c < 3; ++c) t[c * 65536 + 65535] = 0;
    const u16 white[3] = {65535, 65535, 65535};
    ASSERT_EQ(EvalLut16(o.get(), white, res, 1), 1u);
    EXPECT_EQ(res[0], 0);  // node (0, 0, 0)
}

TEST(EvalLut16, FallingGridDoesNotWrap) {
    Object o = Lut16(3, 3, TABLES_NONE);
    u16 *grid = o.at<u16>(o.header().gridOffset);
    for (u32 k = 0; k < 3; ++k) grid[NodeIndex(3, 3, {0, 0, 0}, k)] = 65535;
    const u16 px[3] = {4095, 4095, 4095};  // next to node (1, 1, 1), which is 0
    u16 res[3];
    ASSERT_EQ(EvalLut16(o.get(), px, res, 1), 1u);
    for (u32 k = 0; k < 3; ++k) EXPECT_EQ(res[k], 15);  // 65535 x 1 / 4096, rounded down
}

TEST(EvalLut16, InPlaceCalls) {
    for (Shape s : SHAPES) {
        Object o = Lut16(s.in, s.out);
        Random rnd(s.in + 7 * s.out);
        u16 *grid = o.at<u16>(o.header().gridOffset);
        for (u32 i = 0; i < NodeCount(s.in) * s.out; ++i) grid[i] = u16(rnd.next());
        std::vector<u16> in(4 * 4), separate(4 * 4), same(4 * 4);
        for (u32 i = 0; i < 4 * s.in; ++i) in[i] = u16(rnd.next());
        ASSERT_EQ(EvalLut16(o.get(), in.data(), separate.data(), 4), 1u);
        std::copy(in.begin(), in.end(), same.begin());
        SetAllocFailure(0);
        ASSERT_EQ(EvalLut16(o.get(), same.data(), same.data(), 4), 1u);
        for (u32 i = 0; i < 4 * s.out; ++i) EXPECT_EQ(same[i], separate[i]) << s.in << ">" << s.out;
        // Only a widening in-place call needs the temporary buffer.
        EXPECT_EQ(AllocCallCount(), s.in < s.out ? 1u : 0u) << s.in << ">" << s.out;
    }
}

TEST(EvalLut16, TemporaryBufferUnavailable) {
    Object o = Lut16(3, 4);
    u16 buf[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    lastError = 0;
    SetAllocFailure(1);
    EXPECT_EQ(EvalLut16(o.get(), buf, buf, 4), 0u);
    SetAllocFailure(0);
    EXPECT_EQ(lastError, QV2_ERR_NO_MEMORY);
    for (u32 i = 0; i < 16; ++i) EXPECT_EQ(buf[i], i + 1);  // nothing written
}

TEST(EvalLut16, ArgumentsAndShapes) {
    Object o = Lut16(3, 3);
    u16 in[12] = {}, out[12] = {7, 7, 7};
    lastError = 0;
    EXPECT_EQ(EvalLut16(o.get(), in, out, 0), 1u);
    EXPECT_EQ(out[0], 7);
    EXPECT_EQ(lastError, 0u);
    struct {
        const void *object;
        const u16 *in;
        u16 *out;
        s32 count;
    } bad[] = {{nullptr, in, out, 1},
               {o.get(), nullptr, out, 1},
               {o.get(), in, nullptr, 1},
               {o.get(), in, out, -1}};
    for (auto &b : bad) {
        lastError = 0;
        EXPECT_EQ(EvalLut16(b.object, b.in, b.out, b.count), 0u);
        EXPECT_EQ(lastError, QV2_ERR_INVALID_ARG);
    }
    EXPECT_EQ(out[0], 7);

    // Channel counts outside 3 and 4, on either side, and grids outside 2 to 65 points: refused
    // before anything is read or written.
    for (u32 in_ch : {2u, 3u, 5u}) {
        for (u32 out_ch : {1u, 3u, 5u}) {
            if (in_ch == 3 && out_ch == 3) continue;
            Object odd(NewLut16(in_ch, out_ch, 17, TABLES_NONE));
            lastError = 0;
            EXPECT_EQ(EvalLut16(odd.get(), in, out, 1), 0u) << in_ch << ">" << out_ch;
            EXPECT_EQ(lastError, QV2_ERR_INVALID_ARG);
        }
    }
    for (u32 points : {1u, 66u}) {
        Object odd(NewLut16(3, 3, points, TABLES_NONE));
        lastError = 0;
        EXPECT_EQ(EvalLut16(odd.get(), in, out, 1), 0u) << points;
        EXPECT_EQ(lastError, QV2_ERR_INVALID_ARG);
    }
    EXPECT_EQ(out[0], 7);
}

// Grids of other sizes: a grid whose nodes hold their own evenly spaced values, behind input
// tables that turn a value into its position, gives back every input to within a code, and the
// last node exactly (through the all-white shortcut where it lies at 65536, by the limited
// position elsewhere). Four outputs repeat the first input, which has no shortcut.
TEST(EvalLut16, AnyGridSizeReproducesAnIdentityGrid) {
    for (u32 points : {2u, 5u, 18u, 33u, 49u, 65u}) {
        for (u32 outs : {3u, 4u}) {
            Object o(NewLut16(3, outs, points, TABLES_NO_OUTPUT));
            TransformHeader &h = o.header();
            u16 *tables = o.at<u16>(h.inputOffset);
            for (u32 c = 0; c < 3; ++c)
                for (u32 v = 0; v < 65536; ++v)
                    tables[c * 65536 + v] = u16(GridPositionOfValue(points, v));
            u16 *grid = o.at<u16>(h.gridOffset);
            for (u32 i = 0; i < points; ++i)
                for (u32 j = 0; j < points; ++j)
                    for (u32 k = 0; k < points; ++k) {
                        u16 *node = grid + ((i * points + j) * points + k) * outs;
                        node[0] = u16(GridNodeValue(points, i));
                        node[1] = u16(GridNodeValue(points, j));
                        node[2] = u16(GridNodeValue(points, k));
                        if (outs == 4) node[3] = node[0];
                    }
            Random rnd(points * 10 + outs);
            for (u32 n = 0; n < 2000; ++n) {
                u16 px[3] = {u16(rnd.next()), u16(rnd.next()), u16(rnd.next())};
                if (n < 3) px[0] = px[1] = px[2] = n == 0 ? 0 : n == 1 ? 65535 : 65534;
                u16 r[4];
                ASSERT_EQ(EvalLut16(o.get(), px, r, 1), 1u);
                for (u32 c = 0; c < outs; ++c) {
                    const int want = px[c % 3];
                    // A position step spans 65535 / last values; the last node at 65536 is
                    // reached by the shortcut alone, which only the three-output case has.
                    int slack = int(65535 / GridLastPosition(points)) + 1;
                    if (outs == 4 && GridLastPosition(points) == 65536) slack = 64;
                    EXPECT_NEAR(r[c], want, slack) << points << " points, channel " << c;
                }
                if (n == 1 && outs == 3) {
                    EXPECT_EQ(r[0], 65535) << points;
                }
            }
        }
    }
}

}  // namespace

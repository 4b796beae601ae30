/*
 * Tests how 17-point, 16-bit grid objects are built from profile models and how further stages are
 * joined onto them. The StageFrom functions turn a table or matrix model into a first object. The
 * Compose functions take such an object and a model, run the grid nodes through the model and
 * return a new object, folding the first object's output tables into the grid on the way. Most
 * models are small and built by hand with identity parts, so the expected nodes can be computed
 * directly. The last test makes one allocation after another fail.
 */
#include "create/lut_stage_composition.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/status.h"
#include "create/lut_stage_fixtures.h"
#include "create/model_evaluation.h"
#include "profile/tag_elements.h"

using namespace qv2;

using namespace lut_test;

namespace {

// Expected tables come from the library's own ExpandCurve, so comparing with them shows that the
// right curve reached the right channel, not that the expansion itself is correct.
std::vector<u16> Expanded(u32 count, const u16 *entries) {
    std::vector<u16> table(65536);
    EXPECT_EQ(ExpandCurve(count, entries, table.data()), 1u);
    return table;
}

// A power curve with n entries, rounded to nearest. n must be at least 2 because of the division
// by n - 1; the first entry is 0 and the last is 65535.5 cut to 65535, which still fits u16.
std::vector<u16> Sampled(u32 n, double gamma) {
    std::vector<u16> v(n);
    for (u32 e = 0; e < n; ++e) v[e] = u16(std::pow(double(e) / (n - 1), gamma) * 65535.0 + 0.5);
    return v;
}

// Gives one answer for the whole table, so a wrong table is reported once and not up to 65536
// times.
bool TableEquals(const u16 *table, const std::vector<u16> &expected) {
    for (u32 i = 0; i < 65536; ++i)
        if (table[i] != expected[i]) return false;
    return true;
}

// Returns the node's number, with the third input varying fastest; callers multiply by the output
// channel count to reach its entries. Node (16, 0, 0) is 4624 and (16, 16, 16) is 4912, the last
// of 4913.
u32 NodeIndex(u32 j0, u32 j1, u32 j2) { return (j0 * 17 + j1) * 17 + j2; }

TEST(LutStage, SeventeenPointTableIsCopiedWithItsCurvesExpanded) {
    HandLut lut(TYPE_MFT2, 3, 3, 17, 256, 1024);
    for (u32 c = 0; c < 3; ++c) {
        // Each channel gets its own gamma (0.6, 1.0, 1.4 for input and 1.8, 1.5, 1.2 for output),
        // so swapped channels would be noticed.
        const std::vector<u16> in = Sampled(256, 0.6 + 0.4 * c);
        const std::vector<u16> out = Sampled(1024, 1.8 - 0.3 * c);
        for (u32 e = 0; e < 256; ++e) lut.SetIn(c, e, in[e]);
        for (u32 e = 0; e < 1024; ++e) lut.SetOut(c, e, out[e]);
    }
    lut.FillClut([](const u32 *j, u32 k) {
        return (j[0] * 2917 + j[1] * 811 + j[2] * 97 + k * 13) % 65536;
    });
    ASSERT_NE(lut.Make(RGB, LAB), nullptr);

    Object obj(StageFromLut16Model(lut.model, TABLES_BOTH));
    ASSERT_TRUE(obj);
    EXPECT_EQ(obj.h().signature, SIG_WL16);
    EXPECT_EQ(obj.h().inputSpace, RGB);
    EXPECT_EQ(obj.h().outputSpace, LAB);
    EXPECT_EQ(obj.h().gridPoints, 17);
    EXPECT_EQ(obj.h().inputOffset, 40u);
    EXPECT_NE(obj.h().outputOffset, 0u);
    // The model already has 17 points per axis, so its grid must arrive bit for bit, with no
    // interpolation in between.
    EXPECT_EQ(std::memcmp(Grid(obj.p), lut.clut16.data(), lut.clut16.size() * 2), 0);
    for (u32 c = 0; c < 3; ++c) {
        EXPECT_TRUE(TableEquals(InputTable(obj.p, c), Expanded(256, &lut.in16[c * 256]))) << c;
        EXPECT_TRUE(TableEquals(OutputTable(obj.p, c), Expanded(1024, &lut.out16[c * 1024]))) << c;
    }
}

// A linear grid of 9 or 33 points reproduces the node positions exactly when resampled, so the
// object's grid must hold the positions themselves, node 16 sampling input 65535.
TEST(LutStage, OtherGridSizesAreResampledAtTheNodePositions) {
    struct Case {
        u32 type, inputs, grid;
    };
    for (const Case &c : {Case{TYPE_MFT2, 3, 9}, Case{TYPE_MFT2, 3, 33}, Case{TYPE_MFT2, 4, 9},
                          Case{TYPE_MFT1, 3, 9}}) {
        SCOPED_TRACE(testing::Message() << c.type << " " << c.inputs << " " << c.grid);
        HandLut lut(c.type, c.inputs, 3, c.grid);
        lut.FillIdentityClut();
        ASSERT_NE(lut.Make(c.inputs == 4 ? CMYK : RGB, RGB), nullptr);
        Object obj(c.type == TYPE_MFT2 ? StageFromLut16Model(lut.model, TABLES_BOTH)
                                       : StageFromLut8Model(lut.model, TABLES_BOTH));
        ASSERT_TRUE(obj);
        const u32 nodes = c.inputs == 4 ? 83521 : 4913;
        const u16 *grid = Grid(obj.p);
        u32 wrong = 0;
        for (u32 n = 0; n < nodes; ++n) {
            u32 j[4], rest = n;
            // Takes n apart in base 17, last axis first: with three inputs, n = 300 gives j[2] =
            // 11, then j[1] = 0, then j[0] = 1.
            for (u32 a = c.inputs; a-- > 0; rest /= 17) j[a] = rest % 17;
            // Output k follows input k, so in the four-input case the fourth input must have no
            // effect on the result.
            for (u32 k = 0; k < 3; ++k) {
                const s32 expected = NodePosition(j[k]);
                // 8-bit tables are truncated on the 257 scale; allow that much.
                const s32 slack = c.type == TYPE_MFT1 ? 256 : 0;
                if (std::abs(s32(grid[n * 3 + k]) - expected) > slack) ++wrong;
            }
        }
        EXPECT_EQ(wrong, 0u);
        // The last node has to be exact even for 8-bit tables, since 255 * 257 is 65535.
        EXPECT_EQ(grid[(nodes - 1) * 3], 65535);
    }
}

TEST(LutStage, EightBitTablesWidenBySpace) {
    for (u32 space : {LAB, RGB}) {
        HandLut lut(TYPE_MFT1, 3, 3, 17);
        lut.FillClut([](const u32 *j, u32) { return j[0] == 16 ? 128u : 3u; });
        ASSERT_NE(lut.Make(space, space), nullptr);
        Object obj(StageFromLut8Model(lut.model, TABLES_BOTH));
        ASSERT_TRUE(obj);
        // Input entry 128 sits at device value 128 x 257; it enters the curve as 128 x 256 for Lab.
        EXPECT_EQ(InputTable(obj.p, 0)[128 * 257], space == LAB ? 32768 : 32896);
        // A grid byte of 128 becomes 128 * 256 = 32768 for Lab, the neutral a and b value in the
        // 16-bit encoding of these tables, but 128 * 257 = 32896 for RGB. In the same way 3
        // becomes 768 or 771.
        EXPECT_EQ(Grid(obj.p)[NodeIndex(16, 0, 0) * 3], space == LAB ? 32768 : 32896);
        EXPECT_EQ(Grid(obj.p)[0], space == LAB ? 768 : 771);
        // Output tables widen by 257 whatever the space.
        EXPECT_EQ(OutputTable(obj.p, 1)[128 * 257], 32896);
    }
}

TEST(LutStage, MatrixFirstStageGivesTheColorantSumsAtWhite) {
    HandMatrix m(MODEL_FORWARD_MATRIX, RGB, XYZ, SRGB_MATRIX);
    // Covers three forms of curve: a single gamma (563 / 256 is about 2.2), a sampled table, and
    // an empty curve that acts as the identity.
    m.SetGamma(0, 563);
    m.SetCurve(1, Sampled(1024, 2.2));
    m.SetCurve(2, {});
    Object obj(StageFromMatrixModel(&m.model, TABLES_BOTH));
    ASSERT_TRUE(obj);
    EXPECT_EQ(obj.h().inputSpace, RGB);
    EXPECT_EQ(obj.h().outputSpace, XYZ);
    EXPECT_EQ(obj.h().outputOffset, 0u);
    EXPECT_EQ(InputTable(obj.p, 0)[32768], 14271);
    EXPECT_TRUE(TableEquals(InputTable(obj.p, 1), Expanded(1024, m.curve[1].data())));
    EXPECT_EQ(InputTable(obj.p, 2)[12345], 12345);
    const u16 *white = Grid(obj.p) + NodeIndex(16, 16, 16) * 3;
    for (u32 r = 0; r < 3; ++r) {
        // Matrix entries have 16 fractional bits. The shift of 17 also halves the result, because
        // 1.0 in XYZ is 32768, and adding 65536 rounds to nearest. A row sum of 65536 gives 65536
        // * 65536 >> 17 = 32768. The product does not fit 32 bits, hence the 64-bit type.
        const std::int64_t sum =
            SRGB_MATRIX[r * 3] + SRGB_MATRIX[r * 3 + 1] + SRGB_MATRIX[r * 3 + 2];
        EXPECT_EQ(white[r], u16((sum * 65535 + 65536) >> 17)) << r;
    }
    EXPECT_EQ(white[1], 32768);  // Y of white is 1.0
    // The curves sit in the input tables, so the grid is purely linear: node 8 enters the matrix
    // as 32768, not as the 14271 its curve would give.
    const u16 *red = Grid(obj.p) + NodeIndex(8, 0, 0) * 3;
    EXPECT_EQ(red[0], u16((std::int64_t(SRGB_MATRIX[0]) * 32768 + 65536) >> 17));
    EXPECT_EQ(Grid(obj.p)[0], 0);
}

// With TABLES_LIGHTNESS_FIRST the input tables deliver lightness, so the nodes are evenly spaced
// in lightness and their positions must be turned back into linear values before the matrix
// applies. Node 8 sits at 32768, but the matrix must receive 12071 there; using the position
// itself would make the colour far too bright.
TEST(LutStage, LightnessDomainNodesSitAtEvenLightness) {
    HandMatrix m(MODEL_FORWARD_MATRIX, RGB, XYZ, SRGB_MATRIX);
    for (u32 c = 0; c < 3; ++c) m.SetCurve(c, Sampled(256, 2.2));
    Object obj(StageFromMatrixModel(&m.model, TABLES_LIGHTNESS_FIRST));
    ASSERT_TRUE(obj);
    std::vector<u16> expected(65536);
    ASSERT_EQ(ExpandCurveToLightness(RGB, 256, m.curve[0].data(), expected.data(), 1.0), 1u);
    EXPECT_TRUE(TableEquals(InputTable(obj.p, 0), expected));
    u16 positions[17], linear[17];
    for (u32 k = 0; k < 17; ++k) positions[k] = NodePosition(k);
    ASSERT_EQ(LightnessToLinear(RGB, positions, linear, 17, 1.0), 1u);
    EXPECT_EQ(linear[8], 12071);  // L* 50 is 18.4 % of white
    for (u32 k : {0u, 4u, 8u, 16u}) {
        const u16 *node = Grid(obj.p) + NodeIndex(k, 0, 0) * 3;
        EXPECT_EQ(node[0], u16((std::int64_t(SRGB_MATRIX[0]) * linear[k] + 65536) >> 17)) << k;
    }

    // A 17-point table is resampled too, at the lightness positions: its identity grid then
    // holds the linear values of those positions rather than the evenly spaced ones.
    HandLut lut(TYPE_MFT2, 3, 3, 17);
    lut.FillIdentityClut();
    ASSERT_NE(lut.Make(RGB, XYZ), nullptr);
    Object table(StageFromLut16Model(lut.model, TABLES_LIGHTNESS_FIRST));
    ASSERT_TRUE(table);
    for (u32 k = 0; k < 17; ++k)
        EXPECT_NEAR(Grid(table.p)[NodeIndex(0, 0, k) * 3 + 2], linear[k], 1) << k;
}

TEST(LutStage, ComposingATableRunsEveryNodeThroughIt) {
    // First object: RGB to XYZ by a matrix stage.
    HandMatrix m(MODEL_FORWARD_MATRIX, RGB, XYZ, SRGB_MATRIX);
    Object x(StageFromMatrixModel(&m.model, TABLES_BOTH));
    ASSERT_TRUE(x);

    // An identity XYZ table whose matrix swaps X and Z.
    HandLut lut(TYPE_MFT2, 3, 3, 2, 2, 2);
    lut.FillIdentityClut();
    // The swap makes the table's own matrix visible: if it were skipped, the nodes would come back
    // in their old order and nearly all would count as wrong.
    lut.SetMatrix({0, 0, 65536, 0, 65536, 0, 65536, 0, 0});
    ASSERT_NE(lut.Make(XYZ, RGB), nullptr);
    Object y(ComposeLut16Model(x.p, lut.model));
    ASSERT_TRUE(y);
    EXPECT_EQ(y.h().inputSpace, RGB);
    EXPECT_EQ(y.h().outputSpace, RGB);
    EXPECT_NE(y.h().outputOffset, 0u);
    // Composing changes what happens after the grid lookup, so the first object's input tables
    // must be carried over unchanged.
    EXPECT_EQ(std::memcmp(InputTable(y.p, 0), InputTable(x.p, 0), 3 * 65536 * 2), 0);
    u32 wrong = 0;
    for (u32 n = 0; n < 4913; ++n) {
        const u16 *a = Grid(x.p) + n * 3, *b = Grid(y.p) + n * 3;
        if (b[0] != a[2] || b[1] != a[1] || b[2] != a[0]) ++wrong;
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(OutputTable(y.p, 2)[40000], 40000);

    // Composed again with an 8-bit table from RGB (no matrix step): y's output tables are folded
    // in first, here the identity, and the 8-bit output curve is widened by 257.
    HandLut lut8(TYPE_MFT1, 3, 4, 2);
    lut8.FillIdentityClut();
    // Only the fourth output curve is inverted. It must end up in the output table, where entry 0
    // becomes 255 * 257 = 65535, and leave the grid alone, which is why node[3] below still
    // follows the input uninverted.
    for (u32 e = 0; e < 256; ++e) lut8.SetOut(3, e, 255 - e);
    ASSERT_NE(lut8.Make(RGB, CMYK), nullptr);
    Object z(ComposeLut8Model(y.p, lut8.model));
    ASSERT_TRUE(z);
    EXPECT_EQ(z.h().outputChannels, 4);
    EXPECT_EQ(z.h().outputSpace, CMYK);
    EXPECT_EQ(OutputTable(z.p, 3)[0], 65535);
    const u16 *node = Grid(z.p) + NodeIndex(16, 16, 16) * 4,
              *from = Grid(y.p) + NodeIndex(16, 16, 16) * 3;
    // One 8-bit step is 257 on the 16-bit scale, so the limit allows slightly more than one step.
    EXPECT_NEAR(node[0], from[0], 300);
    EXPECT_NEAR(node[3], from[0], 300);  // the fourth ink follows input 0
}

TEST(LutStage, ComposeFoldsTheOldOutputTables) {
    // A first stage whose output tables invert every value.
    HandLut first(TYPE_MFT2, 3, 3, 17, 2, 2);
    first.FillIdentityClut();
    for (u32 c = 0; c < 3; ++c) {
        first.SetOut(c, 0, 65535);
        first.SetOut(c, 1, 0);
    }
    ASSERT_NE(first.Make(RGB, LAB), nullptr);
    Object x(StageFromLut16Model(first.model, TABLES_BOTH));
    ASSERT_TRUE(x);
    HandLut second(TYPE_MFT2, 3, 3, 2, 2, 2);
    second.FillIdentityClut();
    ASSERT_NE(second.Make(LAB, RGB), nullptr);
    Object y(ComposeLut16Model(x.p, second.model));
    ASSERT_TRUE(y);
    // Node 0 holds 0 in x, which its output table turns into 65535 before the second stage, an
    // identity, sees it. Node 16 goes from 65535 to 0 and node 4 from 16384 to 49151. Without the
    // folding these would read 0, 65535 and 16384.
    EXPECT_EQ(Grid(y.p)[0], 65535);
    EXPECT_EQ(Grid(y.p)[NodeIndex(16, 0, 0) * 3], 0);
    EXPECT_EQ(Grid(y.p)[NodeIndex(4, 0, 0) * 3], 65535 - 16384);
}

TEST(LutStage, MismatchedStagesFailWithInvalidArgument) {
    HandLut cmyk(TYPE_MFT2, 3, 4, 2, 2, 2);
    cmyk.FillIdentityClut();
    ASSERT_NE(cmyk.Make(LAB, CMYK), nullptr);
    HandMatrix m(MODEL_FORWARD_MATRIX, RGB, XYZ, SRGB_MATRIX);
    Object x(StageFromMatrixModel(&m.model, TABLES_BOTH));
    // x ends in XYZ and this table starts from Lab, yet the join must succeed. That makes four a
    // valid object whose four outputs do not fit the three-input stages below.
    Object four(ComposeLut16Model(x.p, cmyk.model));
    ASSERT_TRUE(four);

    HandLut three(TYPE_MFT2, 3, 3, 2, 2, 2);
    three.FillIdentityClut();
    ASSERT_NE(three.Make(LAB, RGB), nullptr);
    HandMatrix cmykMatrix(MODEL_FORWARD_MATRIX, CMYK, XYZ, SRGB_MATRIX);
    HandMatrix inverse(MODEL_INVERSE_MATRIX, XYZ, RGB, SRGB_MATRIX);

    struct Case {
        const char *what;
        void *result;
    };
    lastError = 0;
    // The calls run in order while this array is initialized, so lastError has to be cleared
    // before it and holds what they leave behind.
    const Case cases[] = {
        {"four outputs into three inputs", ComposeLut16Model(four.p, three.model)},
        {"mft2 model given as mft1", ComposeLut8Model(x.p, three.model)},
        {"mft2 first stage given as mft1", StageFromLut8Model(three.model, TABLES_BOTH)},
        {"no model", StageFromLut16Model(nullptr, TABLES_BOTH)},
        {"no object", ComposeLut16Model(nullptr, three.model)},
        {"CMYK matrix", StageFromMatrixModel(&cmykMatrix.model, TABLES_BOTH)},
        {"matrix on four outputs", ComposeMatrixModel(four.p, &inverse.model)},
        {"matrix on the wrong space", ComposeMatrixModel(x.p, &m.model)},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.result, nullptr) << c.what;
        // Releases an object that a case produced although it should have failed.
        FreeBlock(c.result);
    }
    EXPECT_EQ(lastError, QV2_ERR_INVALID_ARG);
}

TEST(LutStage, InverseMatrixUndoesTheForwardOne) {
    HandMatrix forward(MODEL_FORWARD_MATRIX, RGB, XYZ, SRGB_MATRIX);
    Object x(StageFromMatrixModel(&forward.model, TABLES_BOTH));
    ASSERT_TRUE(x);

    // Identity curves: no output tables, and the grid returns to the node positions.
    HandMatrix inverse(MODEL_INVERSE_MATRIX, XYZ, RGB, SRGB_MATRIX);
    Object y(ComposeMatrixModel(x.p, &inverse.model));
    ASSERT_TRUE(y);
    EXPECT_EQ(y.h().outputOffset, 0u);
    EXPECT_EQ(y.h().inputOffset, 40u);
    EXPECT_EQ(y.h().outputSpace, RGB);
    s32 worst = 0;
    for (u32 j0 = 0; j0 < 17; ++j0)
        for (u32 j1 = 0; j1 < 17; ++j1)
            for (u32 j2 = 0; j2 < 17; ++j2) {
                const u16 *v = Grid(y.p) + NodeIndex(j0, j1, j2) * 3;
                const u32 j[3] = {j0, j1, j2};
                for (u32 k = 0; k < 3; ++k)
                    worst = std::max(worst, std::abs(s32(v[k]) - s32(NodePosition(j[k]))));
            }
    // XYZ is rounded to whole steps at half the RGB scale, and the way back enlarges that
    // rounding, so the nodes may miss their positions by a few steps out of 65535.
    EXPECT_LE(worst, 8);

    // Sampled curves: output tables hold the inverse curves.
    HandMatrix shaped(MODEL_INVERSE_MATRIX, XYZ, RGB, SRGB_MATRIX);
    // Curves 0 and 1 are shaped and curve 2 keeps its identity. Once output tables are needed they
    // cover all three channels, so channel 2 gets an identity table. Inverse curves apply after
    // the matrix, which lets them stay in the output tables.
    shaped.SetCurve(0, Sampled(1024, 2.2));
    shaped.SetGamma(1, 563);
    Object z(ComposeMatrixModel(x.p, &shaped.model));
    ASSERT_TRUE(z);
    ASSERT_NE(z.h().outputOffset, 0u);
    std::vector<u16> inv(65536);
    ASSERT_EQ(ExpandInverseCurve(1024, shaped.curve[0].data(), inv.data()), 1u);
    EXPECT_TRUE(TableEquals(OutputTable(z.p, 0), inv));
    EXPECT_EQ(OutputTable(z.p, 2)[777], 777);

    // A singular matrix cannot be inverted.
    HandMatrix singular(MODEL_INVERSE_MATRIX, XYZ, RGB, {65536, 65536, 0, 0, 0, 0, 0, 0, 65536});
    lastError = 0;
    EXPECT_EQ(ComposeMatrixModel(x.p, &singular.model), nullptr);
    EXPECT_NE(lastError, 0u);
}

// Here the curves come before the matrix, so they cannot be moved into output tables as the
// inverse ones are. They must be folded into the grid, and the result has no output tables.
TEST(LutStage, ForwardMatrixComposesThroughItsCurves) {
    // An RGB table stage followed by a forward matrix-shaper model (RGB to XYZ).
    HandLut lut(TYPE_MFT2, 3, 3, 17, 2, 2);
    lut.FillIdentityClut();
    ASSERT_NE(lut.Make(RGB, RGB), nullptr);
    Object x(StageFromLut16Model(lut.model, TABLES_BOTH));
    ASSERT_TRUE(x);
    HandMatrix m(MODEL_FORWARD_MATRIX, RGB, XYZ, SRGB_MATRIX);
    for (u32 c = 0; c < 3; ++c) m.SetGamma(c, 563);
    Object y(ComposeMatrixModel(x.p, &m.model));
    ASSERT_TRUE(y);
    EXPECT_EQ(y.h().outputOffset, 0u);
    EXPECT_EQ(y.h().outputSpace, XYZ);
    // Node (8, 0, 0): red at 32768, through gamma 2.2 = 14271, then the red column.
    const u16 *node = Grid(y.p) + NodeIndex(8, 0, 0) * 3;
    for (u32 r = 0; r < 3; ++r)
        EXPECT_EQ(node[r], u16((std::int64_t(SRGB_MATRIX[r * 3]) * 14271 + 65536) >> 17)) << r;
}

TEST(LutStage, OutOfMemoryAnywhereFailsCleanly) {
    HandLut lut(TYPE_MFT2, 3, 3, 9, 256, 256);
    lut.FillIdentityClut();
    for (u32 c = 0; c < 3; ++c) {
        const std::vector<u16> in = Sampled(256, 2.0);
        for (u32 e = 0; e < 256; ++e) lut.SetIn(c, e, in[e]);
    }
    ASSERT_NE(lut.Make(XYZ, RGB), nullptr);
    HandMatrix m(MODEL_FORWARD_MATRIX, RGB, XYZ, SRGB_MATRIX);
    for (u32 c = 0; c < 3; ++c) m.SetCurve(c, Sampled(300, 1.8));
    Object x(StageFromMatrixModel(&m.model, TABLES_BOTH));
    ASSERT_TRUE(x);
    HandMatrix inverse(MODEL_INVERSE_MATRIX, XYZ, RGB, SRGB_MATRIX);
    for (u32 c = 0; c < 3; ++c) inverse.SetCurve(c, Sampled(300, 1.8));
    HandLut rgb(TYPE_MFT2, 3, 3, 17, 2, 2);
    rgb.FillIdentityClut();
    ASSERT_NE(rgb.Make(RGB, RGB), nullptr);
    Object rgbObject(StageFromLut16Model(rgb.model, TABLES_BOTH));
    ASSERT_TRUE(rgbObject);

    // The models and source objects are built beforehand, so the sweep below covers only
    // allocations made inside a stage. Together the five calls take both table and matrix first
    // stages, and table, inverse matrix and forward matrix joins.
    const std::function<void *()> stages[] = {
        [&] { return StageFromLut16Model(lut.model, TABLES_LIGHTNESS_FIRST); },
        [&] { return StageFromMatrixModel(&m.model, TABLES_LIGHTNESS_FIRST); },
        [&] { return ComposeLut16Model(x.p, lut.model); },
        [&] { return ComposeMatrixModel(x.p, &inverse.model); },
        [&] { return ComposeMatrixModel(rgbObject.p, &m.model); },
    };
    for (u32 s = 0; s < std::size(stages); ++s) {
        // Fails the n-th allocation for growing n until a run no longer reaches it. A stage with
        // three allocations must fail for n = 1, 2 and 3; at n = 4 the count stays at 3, so the
        // stage must return an object and the loop ends.
        for (u32 n = 1;; ++n) {
            SetAllocFailure(n);
            lastError = 0;
            void *object = stages[s]();
            // Read before failures are switched off, while the count still belongs to the stage
            // just run.
            const bool reached = AllocCallCount() >= n;
            SetAllocFailure(0);
            if (!reached) {  // the n-th allocation never happened: the stage ran through
                EXPECT_NE(object, nullptr) << s;
                FreeBlock(object);
                break;
            }
            EXPECT_EQ(object, nullptr) << s << " allocation " << n;
            EXPECT_EQ(lastError, QV2_ERR_NO_MEMORY) << s << " allocation " << n;
            FreeBlock(object);
        }
    }
}

}  // namespace

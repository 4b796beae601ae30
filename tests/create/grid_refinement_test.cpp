#include "create/grid_refinement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/heap.h"
#include "core/status.h"
#include "core/transform_object.h"

using namespace qv2;

namespace {

constexpr u32 G = 17;
constexpr u32 NODES = G * G * G;
enum Ink { C, M, Y, K };

u32 At(u32 r, u32 g, u32 b) { return ((r * G + g) * G + b) * 4; }

// A wl16 RGB-to-CMYK object whose grid holds an irregular but reproducible pattern.
struct Lut {
    void *object = NewLut16(3, 4, G, TABLES_BOTH);
    Lut() {
        ObjectHeader(object).inputSpace = Sig("RGB ");
        ObjectHeader(object).outputSpace = Sig("CMYK");
        for (u32 i = 0; i < NODES * 4; ++i) grid()[i] = u16((i * 7919u + 13u) % 60001u);
    }
    ~Lut() { FreeBlock(object); }
    u16 *grid() { return ObjectSection<u16>(object, ObjectHeader(object).gridOffset); }
    u16 &at(u32 r, u32 g, u32 b, Ink ink) { return grid()[At(r, g, b) + ink]; }
};

// Every node that none of the thirteen lines passes through, plus black and white.
bool OffLines(u32 r, u32 g, u32 b) {
    const u32 e = G - 1;
    const bool diagonal = (r == g && g == b);
    const bool toWhite = (r == e && g == b) || (g == e && r == b) || (b == e && r == g) ||
                         (g == e && b == e) || (r == e && b == e) || (r == e && g == e);
    const bool fromBlack = (g == 0 && b == 0) || (r == 0 && b == 0) || (r == 0 && g == 0) ||
                           (r == 0 && g == b) || (g == 0 && r == b) || (b == 0 && r == g);
    const bool corner = (r == 0 || r == e) && (g == 0 || g == e) && (b == 0 || b == e);
    return corner ? (r == g && g == b) : !(diagonal || toWhite || fromBlack);
}

TEST(GridRefinement, CleanRedLineIsTheSmoothedRunningMinimum) {
    Lut lut;
    // The red line (16, t, t) already carries no cyan and no black; magenta rises at t = 4.
    const u16 magenta[G] = {60000, 50000, 40000, 20000, 25000, 30000, 15000, 14000, 13000,
                            12000, 11000, 10000, 9000,  8000,  7000,  6000,  100};
    const u16 yellow[G] = {55000, 54000, 53000, 52000, 51000, 50000, 40000, 30000, 20000,
                           10000, 9000,  8000,  7000,  6000,  5000,  4000,  200};
    for (u32 t = 0; t < G; ++t) {
        lut.at(16, t, t, C) = 0;
        lut.at(16, t, t, K) = 0;
        lut.at(16, t, t, M) = magenta[t];
        lut.at(16, t, t, Y) = yellow[t];
    }
    const std::vector<u16> before(lut.grid(), lut.grid() + NODES * 4);
    ASSERT_EQ(RefineOutputGrid(lut.object), 1u);

    u32 minM[G], minY[G];
    for (u32 t = 0; t < G; ++t) {
        minM[t] = t == 0 || t == G - 1 ? magenta[t] : std::min<u32>(minM[t - 1], magenta[t]);
        minY[t] = t == 0 || t == G - 1 ? yellow[t] : std::min<u32>(minY[t - 1], yellow[t]);
    }
    EXPECT_EQ(lut.at(16, 0, 0, M), 60000);  // the corner keeps its values
    EXPECT_EQ(lut.at(16, 0, 0, Y), 55000);
    for (u32 t = 1; t + 1 < G; ++t) {
        EXPECT_EQ(lut.at(16, t, t, M), (minM[t - 1] + minM[t] + minM[t + 1]) / 3) << t;
        EXPECT_EQ(lut.at(16, t, t, Y), (minY[t - 1] + minY[t] + minY[t + 1]) / 3) << t;
        EXPECT_EQ(lut.at(16, t, t, C), 0);
        EXPECT_EQ(lut.at(16, t, t, K), 0);
    }
    // The rise at t = 4 is cut to 20000 before smoothing.
    EXPECT_EQ(lut.at(16, 4, 4, M), 20000);

    for (u32 r = 0; r < G; ++r)
        for (u32 g = 0; g < G; ++g)
            for (u32 b = 0; b < G; ++b)
                if (OffLines(r, g, b)) {
                    for (u32 k = 0; k < 4; ++k)
                        ASSERT_EQ(lut.grid()[At(r, g, b) + k], before[At(r, g, b) + k])
                            << r << "," << g << "," << b;
                }
}

TEST(GridRefinement, CyanCornerTransfersInkIntoTheAverages) {
    Lut lut;
    const u16 corner[4] = {30000, 2000, 4000, 0};
    for (u32 k = 0; k < 4; ++k) lut.at(0, 16, 16, Ink(k)) = corner[k];
    lut.at(1, 16, 16, C) = 31000;
    lut.at(1, 16, 16, M) = lut.at(1, 16, 16, Y) = lut.at(1, 16, 16, K) = 0;
    lut.at(2, 16, 16, C) = 29000;
    lut.at(2, 16, 16, M) = 100;
    lut.at(2, 16, 16, Y) = 200;
    lut.at(2, 16, 16, K) = 301;  // share (100 + 200 + 301) / 2 = 300
    const std::vector<u16> before(lut.grid(), lut.grid() + NODES * 4);
    ASSERT_EQ(RefineOutputGrid(lut.object), 1u);

    EXPECT_EQ(lut.at(0, 16, 16, C), 30000);
    EXPECT_EQ(lut.at(0, 16, 16, M), 0);
    EXPECT_EQ(lut.at(0, 16, 16, Y), 0);
    EXPECT_EQ(lut.at(0, 16, 16, K), 0);
    // Transferred: 33000 at the corner, min(31000, 33000) and min(29300, 31000) beyond.
    EXPECT_EQ(lut.at(1, 16, 16, C), (33000 + 31000 + 29300) / 3);
    const u32 h3 = std::min<u32>(
        29300, before[At(3, 16, 16) + C] + (before[At(3, 16, 16) + M] + before[At(3, 16, 16) + Y] +
                                            before[At(3, 16, 16) + K]) /
                                               2);
    EXPECT_EQ(lut.at(2, 16, 16, C), (31000 + 29300 + h3) / 3);
    EXPECT_EQ(lut.at(1, 16, 16, M), 0);

    // The black-to-cyan line (0, t, t) ends at the corner: its last inner node averages with
    // the corner's transferred cyan and with its earlier values of the other inks.
    for (u32 k = 0; k < 4; ++k) {
        const u32 end = k == C ? 33000 : corner[k];
        EXPECT_EQ(lut.at(0, 15, 15, Ink(k)),
                  (before[At(0, 14, 14) + k] + before[At(0, 15, 15) + k] + end) / 3)
            << k;
    }
    // White, black and the corner's unused neighbours stay as they were.
    for (u32 k = 0; k < 4; ++k) {
        EXPECT_EQ(lut.at(16, 16, 16, Ink(k)), before[At(16, 16, 16) + k]);
        EXPECT_EQ(lut.at(0, 0, 0, Ink(k)), before[At(0, 0, 0) + k]);
    }
}

TEST(GridRefinement, TwoInkTransferIsProportionalAndEvenWhenBothAreZero) {
    Lut lut;
    // Red line: t = 0 with M 30000, Y 10000, C 4000, K 8000 (share 6000: M + 4500, Y + 1500);
    // t = 1 with neither kept ink (share 2000 split evenly); t = 2 high again (cut to t = 1).
    const u16 nodes[3][4] = {{4000, 30000, 10000, 8000}, {1000, 0, 0, 3000}, {0, 40000, 40000, 0}};
    for (u32 t = 0; t < 3; ++t)
        for (u32 k = 0; k < 4; ++k) lut.at(16, t, t, Ink(k)) = nodes[t][k];
    ASSERT_EQ(RefineOutputGrid(lut.object), 1u);
    EXPECT_EQ(lut.at(16, 0, 0, M), 30000);
    EXPECT_EQ(lut.at(16, 0, 0, C), 0);
    EXPECT_EQ(lut.at(16, 0, 0, K), 0);
    EXPECT_EQ(lut.at(16, 1, 1, M), (34500 + 1000 + 1000) / 3);
    EXPECT_EQ(lut.at(16, 1, 1, Y), (11500 + 1000 + 1000) / 3);
}

TEST(GridRefinement, FullInksSaturateWithoutWrapping) {
    Lut lut;
    // Share times kept ink is 65535 x 65535: no sign or width wrap, the sum saturates.
    for (u32 t = 0; t < 3; ++t)
        for (u32 k = 0; k < 4; ++k) lut.at(16, t, t, Ink(k)) = 65535;
    ASSERT_EQ(RefineOutputGrid(lut.object), 1u);
    EXPECT_EQ(lut.at(16, 1, 1, M), 65535);
    EXPECT_EQ(lut.at(16, 1, 1, Y), 65535);
    EXPECT_EQ(lut.at(16, 1, 1, C), 0);
}

TEST(GridRefinement, EightBitGridMatchesTheWidenedSixteenBitOne) {
    void *lut8 = NewLut8(3, 4, G);
    ASSERT_NE(lut8, nullptr);
    BlockGuard<> guard(lut8);
    Lut lut16;
    u8 *grid8 = ObjectSection<u8>(lut8, ObjectHeader(lut8).gridOffset);
    for (u32 i = 0; i < NODES * 4; ++i) {
        grid8[i] = u8((i * 31u + 7u) % 256u);
        if (i % 97 == 0) grid8[i] = 255;
        lut16.grid()[i] = u16(grid8[i] * 257u);
    }
    const std::vector<u8> before(grid8, grid8 + NODES * 4);
    ASSERT_EQ(RefineOutputGrid(lut8), 1u);
    ASSERT_EQ(RefineOutputGrid(lut16.object), 1u);
    for (u32 i = 0; i < NODES * 4; ++i) ASSERT_EQ(grid8[i], lut16.grid()[i] / 257u) << i;
    for (u32 r = 0; r < G; ++r)
        for (u32 g = 0; g < G; ++g)
            for (u32 b = 0; b < G; ++b)
                if (OffLines(r, g, b)) {
                    for (u32 k = 0; k < 4; ++k)
                        ASSERT_EQ(grid8[At(r, g, b) + k], before[At(r, g, b) + k]);
                }
}

TEST(GridRefinement, RejectsAndFailsCleanly) {
    lastError = 0;
    EXPECT_EQ(RefineOutputGrid(nullptr), 0u);
    EXPECT_EQ(lastError, QV2_ERR_INVALID_ARG);

    void *matrix = NewMatrix16(3, 3, TABLES_BOTH);
    BlockGuard<> m(matrix);
    lastError = 0;
    EXPECT_EQ(RefineOutputGrid(matrix), 0u);
    EXPECT_EQ(lastError, QV2_ERR_INVALID_ARG);

    // A three-ink grid has no fourth value per node to work on.
    void *rgb = NewLut16(3, 3, G, TABLES_BOTH);
    BlockGuard<> r(rgb);
    lastError = 0;
    EXPECT_EQ(RefineOutputGrid(rgb), 0u);
    EXPECT_EQ(lastError, QV2_ERR_INVALID_ARG);

    // Out of memory inside the 16-bit work: success reported, grid unchanged, code 1 stored.
    Lut lut;
    const std::vector<u16> before(lut.grid(), lut.grid() + NODES * 4);
    lastError = 0;
    SetAllocFailure(1);
    EXPECT_EQ(RefineOutputGrid(lut.object), 1u);
    SetAllocFailure(0);
    EXPECT_EQ(lastError, QV2_ERR_NO_MEMORY);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), lut.grid()));

    // An 8-bit grid whose working copy cannot be made fails and stays as it was.
    void *lut8 = NewLut8(3, 4, G);
    BlockGuard<> l(lut8);
    u8 *grid8 = ObjectSection<u8>(lut8, ObjectHeader(lut8).gridOffset);
    for (u32 i = 0; i < NODES * 4; ++i) grid8[i] = u8(i * 13u);
    const std::vector<u8> before8(grid8, grid8 + NODES * 4);
    lastError = 0;
    SetAllocFailure(1);
    EXPECT_EQ(RefineOutputGrid(lut8), 0u);
    SetAllocFailure(0);
    EXPECT_EQ(lastError, QV2_ERR_NO_MEMORY);
    EXPECT_TRUE(std::equal(before8.begin(), before8.end(), grid8));
}

}  // namespace

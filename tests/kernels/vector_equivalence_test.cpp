// Every vector variant this processor runs against the scalar reference, byte for byte: random
// objects of every shape and table presence, pixel counts 0 to 67 and a large one, buffers at
// every offset from a vector boundary, in place, edge samples (0, the maximum, all-white pixels),
// fractions with ties, and matrices up to the limits a 32-bit sum allows and past them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/grid_geometry.h"
#include "core/transform_object.h"
#include "kernels/kernel_variant.h"
#include "kernels/kernels.h"
#include "support/object_fixtures.h"

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

using namespace qv2;
using namespace fixtures;

namespace {

constexpr u32 RGB = Sig("RGB ");
constexpr u32 XYZ = Sig("XYZ ");
constexpr u32 TABLES[] = {TABLES_BOTH, TABLES_NO_INPUT, TABLES_NO_OUTPUT, TABLES_NONE};
struct Shape {
    u32 in, out;
};
constexpr Shape SHAPES[] = {{3, 3}, {3, 4}, {4, 3}, {4, 4}};

std::vector<KernelVariant> SupportedVectorVariants() {
    std::vector<KernelVariant> v;
    for (u32 i = 1; i < KERNEL_VARIANT_COUNT; ++i) {
        if (KernelVariantSupported(KernelVariant(i))) v.push_back(KernelVariant(i));
    }
    return v;
}

// Table entries: uniform, or coarse (fractions in steps of 1024, so that ties between channels
// are common); the first and last entries 0 and 65535, as curves have them.
void FillTable(u16 *t, u32 size, Random &rnd, bool coarse) {
    for (u32 i = 0; i < size; ++i) {
        const u32 r = rnd.next();
        t[i] = u16(coarse ? (r & 0xFC00) | ((r >> 16) % 3 == 0 ? 0x3FF : 0) : r);
    }
    t[0] = 0;
    t[size - 1] = 65535;
}

// Grid and table values with the extremes over-represented.
u32 Value(Random &rnd, u32 max) {
    const u32 r = rnd.next();
    switch (r % 8) {
        case 0:
            return 0;
        case 1:
            return max;
        default:
            return (r >> 8) % (max + 1);
    }
}

u32 Nodes(u32 points, u32 in) {
    return in == 3 ? points * points * points : points * points * points * points;
}

Object RandomLut16(Shape s, u32 tables, u32 seed, u32 points = 17) {
    Object o(NewLut16(s.in, s.out, points, tables));
    TransformHeader &h = o.header();
    h.inputSpace = s.in == 3 ? RGB : Sig("CMYK");
    h.outputSpace = s.out == 3 ? RGB : Sig("CMYK");
    Random rnd(seed);
    for (u32 c = 0; h.inputOffset != 0 && c < s.in; ++c)
        FillTable(o.at<u16>(h.inputOffset) + 65536 * c, 65536, rnd, (seed + c) % 2 == 1);
    u16 *grid = o.at<u16>(h.gridOffset);
    for (u32 i = 0; i < Nodes(points, s.in) * s.out; ++i) grid[i] = u16(Value(rnd, 65535));
    for (u32 k = 0; h.outputOffset != 0 && k < s.out; ++k)
        FillTable(o.at<u16>(h.outputOffset) + 65536 * k, 65536, rnd, false);
    return o;
}

// wide: with the 16-bit grid of precise objects, which the kernels then read.
Object RandomLut8(Shape s, u32 seed, u32 points = 17, bool wide = false) {
    Object o(wide ? NewLut8Wide(s.in, s.out, points) : NewLut8(s.in, s.out, points));
    TransformHeader &h = o.header();
    h.inputSpace = s.in == 3 ? RGB : Sig("CMYK");
    h.outputSpace = s.out == 3 ? RGB : Sig("CMYK");
    Random rnd(seed);
    for (u32 c = 0; c < s.in; ++c)
        FillTable(o.at<u16>(h.inputOffset) + 256 * c, 256, rnd, (seed + c) % 2 == 1);
    u8 *grid = o.at<u8>(h.gridOffset);
    for (u32 i = 0; i < Nodes(points, s.in) * s.out; ++i) grid[i] = u8(Value(rnd, 255));
    if (wide) {
        u16 *wideGrid = WideGrid(o.get());
        for (u32 i = 0; i < Nodes(points, s.in) * s.out; ++i) wideGrid[i] = u16(Value(rnd, 65535));
    }
    u8 *ot = o.at<u8>(h.outputOffset);
    for (u32 i = 0; i < 4096 * s.out; ++i) ot[i] = u8(rnd.next());
    return o;
}

// A matrix-shaper object of the kind asked for, with the matrix given.
Object RandomMatrix(bool eight, u32 inSpace, u32 outSpace, u32 tables, const s16 (&m)[9],
                    u32 seed) {
    Object o(eight ? NewMatrix8(3, 3) : NewMatrix16(3, 3, tables));
    TransformHeader &h = o.header();
    if (eight) {
        // The 8-bit constructor always makes both sections; drop the ones this case lacks.
        if (tables == TABLES_NO_INPUT || tables == TABLES_NONE) h.inputOffset = 0;
        if (tables == TABLES_NO_OUTPUT || tables == TABLES_NONE) h.outputOffset = 0;
    }
    h.inputSpace = inSpace;
    h.outputSpace = outSpace;
    Random rnd(seed);
    const u32 inSize = eight ? 256 : 65536;
    if (h.inputOffset != 0) {
        for (u32 c = 0; c < 3; ++c)
            FillTable(o.at<u16>(h.inputOffset) + inSize * c, inSize, rnd, false);
    }
    std::memcpy(o.at<s16>(h.gridOffset), m, sizeof m);
    if (h.outputOffset != 0) {
        if (eight) {
            u8 *ot = o.at<u8>(h.outputOffset);
            for (u32 i = 0; i < 3 * 4096; ++i) ot[i] = u8(rnd.next());
        } else {
            FillTable(o.at<u16>(h.outputOffset), 3 * 65536, rnd, false);
        }
    }
    return o;
}

// Pixels with every channel at the maximum now and then (the white shortcut), else edge-heavy.
template <typename S>
std::vector<S> RandomPixels(u32 count, u32 channels, u32 max, u32 seed) {
    Random rnd(seed);
    std::vector<S> v(std::size_t(count) * channels);
    for (u32 n = 0; n < count; ++n) {
        const bool white = rnd.next() % 6 == 0;
        for (u32 c = 0; c < channels; ++c) v[n * channels + c] = S(white ? max : Value(rnd, max));
    }
    return v;
}

template <typename S>
using Kernel = u32 (*)(const void *, const S *, S *, s32, KernelVariant);

// Runs the reference and every vector variant on the same pixels: separate buffers at every
// element offset from a 64-byte boundary and every count 0 to 67, a large count, and in place
// (through the kernel's own temporary buffer where output pixels are larger). Outputs must match
// byte for byte and nothing after the last output pixel may be written.
template <typename S>
void ExpectSameAsReference(Kernel<S> kernel, const void *object, u32 in, u32 out,
                           const std::string &what, u32 seed, u32 large = 5000) {
    const u32 max = sizeof(S) == 1 ? 255 : 65535;
    const std::vector<S> pixels = RandomPixels<S>(large, in, max, seed);
    const S sentinel = S(0x5A5A);
    for (KernelVariant v : SupportedVectorVariants()) {
        const std::string where = what + " " + KernelVariantName(v);
        // 64-byte-aligned storage with room for the offsets.
        const std::size_t room = std::size_t(large + 64) * 4 + 64;
        std::vector<S> src(room), ref(room), got(room);
        const auto aligned = [](std::vector<S> &b, u32 offset) {
            const std::uintptr_t a = reinterpret_cast<std::uintptr_t>(b.data());
            return b.data() + ((64 - a % 64) % 64) / sizeof(S) + offset;
        };
        std::vector<u32> counts;
        for (u32 n = 0; n <= 67; ++n) counts.push_back(n);
        counts.push_back(large);
        for (u32 count : counts) {
            const u32 offset = count % (64 / sizeof(S));
            S *input = aligned(src, offset);
            std::memcpy(input, pixels.data(), std::size_t(count) * in * sizeof(S));
            std::fill(ref.begin(), ref.end(), sentinel);
            std::fill(got.begin(), got.end(), sentinel);
            S *expected = aligned(ref, (offset * 7) % (64 / sizeof(S)));
            S *actual = aligned(got, (offset * 7) % (64 / sizeof(S)));
            ASSERT_EQ(kernel(object, input, expected, s32(count), KernelVariant::SCALAR), 1u);
            ASSERT_EQ(kernel(object, input, actual, s32(count), v), 1u);
            for (u32 i = 0; i < count * out + 16; ++i) {
                ASSERT_EQ(actual[i], expected[i]) << where << " count " << count << " sample " << i;
            }
            // In place: the input buffer receives the output.
            std::vector<S> inPlace(std::size_t(count + 1) * (in > out ? in : out) + 16, sentinel);
            std::memcpy(inPlace.data(), pixels.data(), std::size_t(count) * in * sizeof(S));
            ASSERT_EQ(kernel(object, inPlace.data(), inPlace.data(), s32(count), v), 1u);
            for (u32 i = 0; i < count * out; ++i) {
                ASSERT_EQ(inPlace[i], expected[i]) << where << " in place, count " << count;
            }
        }
    }
}

class VectorVariants : public ::testing::Test {
  protected:
    void SetUp() override {
        if (SupportedVectorVariants().empty())
            GTEST_SKIP() << "this processor runs no vector variant";
    }
};

TEST_F(VectorVariants, Lut16EveryShapeAndTablePresence) {
    u32 seed = 1;
    for (Shape s : SHAPES) {
        for (u32 tables : TABLES) {
            for (u32 content = 0; content < 2; ++content, ++seed) {
                const Object o = RandomLut16(s, tables, seed);
                ExpectSameAsReference<u16>(EvalLut16, o.get(), s.in, s.out,
                                           "wl16 " + std::to_string(s.in) + ">" +
                                               std::to_string(s.out) + " tables " +
                                               std::to_string(tables & 0xFF),
                                           seed);
            }
        }
    }
}

TEST_F(VectorVariants, Lut8EveryShape) {
    u32 seed = 100;
    for (Shape s : SHAPES) {
        for (u32 content = 0; content < 2; ++content, ++seed) {
            const Object o = RandomLut8(s, seed);
            ExpectSameAsReference<u8>(EvalLut8, o.get(), s.in, s.out,
                                      "wl08 " + std::to_string(s.in) + ">" + std::to_string(s.out),
                                      seed);
        }
    }
}

// Grids of other sizes, from 2 to 65 points (four inputs up to 21: a 65^4 grid is larger than any
// object a file may hold): each of the three fraction widths, last nodes at 65536 (33 and 65
// points) and below it (18, 49), every table presence on one size, and the 8-bit objects with and
// without their 16-bit grid. Random table entries reach past the last node, where positions are
// limited.
TEST_F(VectorVariants, LutEveryGridSize) {
    u32 seed = 300;
    for (u32 points : {2u, 9u, 18u, 21u, 33u, 49u, 65u}) {
        for (Shape s : SHAPES) {
            // 21 points: four inputs with strides past a 16-bit multiply (four outputs).
            if (s.in == 4 ? points > 21 : points == 21) continue;
            const std::string what = std::to_string(s.in) + ">" + std::to_string(s.out) + " " +
                                     std::to_string(points) + " points";
            for (u32 tables : TABLES) {
                ++seed;
                if (points != 18 && tables != TABLES_BOTH) continue;
                const Object o = RandomLut16(s, tables, seed, points);
                ExpectSameAsReference<u16>(
                    EvalLut16, o.get(), s.in, s.out,
                    "wl16 " + what + " tables " + std::to_string(tables & 0xFF), seed);
            }
            const Object o8 = RandomLut8(s, seed, points);
            ExpectSameAsReference<u8>(EvalLut8, o8.get(), s.in, s.out, "wl08 " + what, seed);
            const Object wide = RandomLut8(s, seed, points, true);
            ExpectSameAsReference<u8>(EvalLut8, wide.get(), s.in, s.out,
                                      "wl08 with a 16-bit grid, " + what, seed);
        }
    }
}

// Long runs on large grids read equal tables as one and skip identity output tables: objects
// whose tables are equal (or an identity) and ones that differ from that in a few entries, at
// run lengths about the point where the comparison starts, in separate buffers and in place.
TEST_F(VectorVariants, LutLongRunsWithEqualTables) {
    constexpr u32 SIZE = 65536;
    u32 seed = 900;
    for (Shape s : {Shape{3, 3}, Shape{3, 4}}) {
        // A 37-point grid as precise objects have, and a larger one.
        const u32 points = s.out == 4 ? 37 : 49;
        for (u32 differ = 0; differ < 3; ++differ, ++seed) {
            Object o = RandomLut16(s, TABLES_BOTH, seed, points);
            const TransformHeader &h = o.header();
            u16 *in = o.at<u16>(h.inputOffset);
            u16 *out = o.at<u16>(h.outputOffset);
            for (u32 c = 1; c < s.in; ++c) std::memcpy(in + SIZE * c, in, SIZE * sizeof(u16));
            // Output channel 1 as channel 0, channel 2 an identity, channel 3 as channel 0.
            std::memcpy(out + SIZE, out, SIZE * sizeof(u16));
            for (u32 v = 0; v < SIZE; ++v) out[2 * SIZE + v] = u16(v);
            if (s.out == 4) std::memcpy(out + 3 * SIZE, out, SIZE * sizeof(u16));
            // 1: the last input table and output table 1 differ from their first tables,
            // 2: the identity differs from one; in a few entries each, spread so that the
            // pixels meet some of them.
            for (u32 v = 0; v < SIZE; v += 61) {
                if (differ == 1) {
                    in[SIZE * (s.in - 1) + v] ^= 1;
                    out[SIZE + v] ^= 4;
                } else if (differ == 2) {
                    out[2 * SIZE + v] ^= 1;
                }
            }
            const std::string what = std::to_string(s.in) + ">" + std::to_string(s.out) + " " +
                                     std::to_string(points) + " points, differ " +
                                     std::to_string(differ);
            constexpr u32 MOST = SIZE + 67;
            const std::vector<u16> pixels = RandomPixels<u16>(MOST, s.in, 65535, seed);
            std::vector<u16> expected(std::size_t(MOST) * s.out + 8);
            std::vector<u16> actual(expected.size());
            // Just below the run length that compares the tables, and past it with a tail.
            for (u32 count : {SIZE - 1, MOST}) {
                ASSERT_EQ(EvalLut16(o.get(), pixels.data(), expected.data(), s32(count),
                                    KernelVariant::SCALAR),
                          1u);
                const std::size_t samples = std::size_t(count) * s.out;
                for (KernelVariant v : SupportedVectorVariants()) {
                    std::fill(actual.begin(), actual.end(), u16(0x5A5A));
                    ASSERT_EQ(EvalLut16(o.get(), pixels.data(), actual.data(), s32(count), v), 1u);
                    ASSERT_TRUE(
                        std::equal(expected.begin(), expected.begin() + samples, actual.begin()))
                        << what << " " << KernelVariantName(v) << " count " << count;
                    ASSERT_EQ(actual[samples], u16(0x5A5A)) << what;
                    if (s.in == s.out) {
                        std::vector<u16> inPlace(pixels.begin(), pixels.begin() + samples);
                        ASSERT_EQ(EvalLut16(o.get(), inPlace.data(), inPlace.data(), s32(count), v),
                                  1u);
                        ASSERT_TRUE(std::equal(inPlace.begin(), inPlace.end(), expected.begin()))
                            << what << " in place, count " << count;
                    }
                }
            }
        }
    }
}

// Identity curves and a grid whose every node holds the same extreme: results at the limits.
TEST_F(VectorVariants, LutGridsAtTheLimits) {
    for (Shape s : SHAPES) {
        for (u16 value : {u16(0), u16(65535)}) {
            Object o = Lut16(s.in, s.out);
            u16 *grid = o.at<u16>(o.header().gridOffset);
            for (u32 i = 0; i < NodeCount(s.in) * s.out; ++i) grid[i] = value;
            ExpectSameAsReference<u16>(EvalLut16, o.get(), s.in, s.out, "wl16 flat", value);
            Object o8 = Lut8(s.in, s.out);
            std::memset(o8.at<u8>(o8.header().gridOffset), value & 0xFF, NodeCount(s.in) * s.out);
            ExpectSameAsReference<u8>(EvalLut8, o8.get(), s.in, s.out, "wl08 flat", value);
        }
    }
}

struct MatrixCase {
    const char *name;
    s16 m[9];
};
// Ordinary matrices, rows whose 32-bit sums just fit (so the vector path runs), and rows past
// that (so the 64-bit reference must run, whatever variant is asked for).
constexpr MatrixCase MATRICES[] = {
    {"srgb to clay", {2929, 1167, 0, 0, 4096, 0, 0, 169, 3927}},
    {"mixing", {5000, -1200, 300, -800, 4900, 100, 50, -300, 4400}},
    {"edge of 32 bits", {16384, 16383, 0, -16384, -16384, 0, 0, 32767, -16384}},
    {"past 32 bits", {32767, 32767, 32767, -32768, -32768, -32768, 32767, -32768, 0}},
    {"one row past", {4096, 0, 0, 0, 4096, 0, 30000, 30000, 0}},
};

// Every matrix with every table presence on RGB to RGB; every colour-space pair (its own shift and
// white) with every table presence on one matrix.
TEST_F(VectorVariants, MatrixShaperEveryPairTablesAndMatrix) {
    struct Pair {
        u32 in, out;
    };
    const Pair pairs[] = {{RGB, RGB}, {XYZ, XYZ}, {XYZ, RGB}, {RGB, XYZ}};
    u32 seed = 200;
    for (bool eight : {false, true}) {
        for (const Pair &p : pairs) {
            for (u32 tables : TABLES) {
                for (const MatrixCase &m : MATRICES) {
                    if (p.in != RGB || p.out != RGB) {
                        if (&m != &MATRICES[1]) continue;
                    }
                    ++seed;
                    const Object o = RandomMatrix(eight, p.in, p.out, tables, m.m, seed);
                    const std::string what = std::string(eight ? "wm08 " : "wm16 ") + m.name +
                                             " tables " + std::to_string(tables & 0xFF) +
                                             (p.in == XYZ ? " XYZ>" : " RGB>") +
                                             (p.out == XYZ ? "XYZ" : "RGB");
                    if (eight) {
                        ExpectSameAsReference<u8>(EvalMatrixShaper8, o.get(), 3, 3, what, seed);
                        // Long enough for the sums of product tables.
                        ExpectSameAsReference<u8>(EvalMatrixShaper8, o.get(), 3, 3, what, seed,
                                                  u32(MATRIX_SUMS_PIXELS) + 37);
                    } else {
                        ExpectSameAsReference<u16>(EvalMatrixShaper16, o.get(), 3, 3, what, seed);
                    }
                }
            }
        }
    }
}

// 8-bit four-sample pixels through the kernel an image of many pixels gets (the sums kernel
// where the object allows it, else the arithmetic on W pixels): every colour-space pair, table
// presence and matrix as above, destinations with the fourth sample last or first and copied,
// made opaque or kept; a count that ends in a short chunk; apart and in place.
TEST_F(VectorVariants, MatrixShaperFourSamplePixels8) {
    struct Layout {
        const char *name;
        VectorPixels p;
    };
    const Layout layouts[] = {
        {"BGRA>BGRA", {{2, 1, 0}, {2, 1, 0}, 3, 3, FourthSample::COPY}},
        {"RGBA>ARGB", {{0, 1, 2}, {1, 2, 3}, 3, 0, FourthSample::COPY}},
        {"ABGR>RGBX", {{3, 2, 1}, {0, 1, 2}, 0, 3, FourthSample::KEEP}},
        {"BGRX>ABGR", {{2, 1, 0}, {3, 2, 1}, 3, 0, FourthSample::OPAQUE}},
    };
    struct Pair {
        u32 in, out;
    };
    const Pair pairs[] = {{RGB, RGB}, {XYZ, XYZ}, {XYZ, RGB}, {RGB, XYZ}};
    constexpr u32 COUNT = u32(MATRIX_SUMS_PIXELS) + 37;
    const auto firstDifference = [](const std::vector<u8> &a, const std::vector<u8> &b) {
        for (std::size_t i = 0; i < a.size(); ++i)
            if (a[i] != b[i]) return std::to_string(i);
        return std::string();
    };
    u32 seed = 400, withSums = 0;
    for (const Pair &pair : pairs) {
        for (u32 tables : TABLES) {
            for (const MatrixCase &m : MATRICES) {
                if ((pair.in != RGB || pair.out != RGB) && &m != &MATRICES[1]) continue;
                ++seed;
                const Object o = RandomMatrix(true, pair.in, pair.out, tables, m.m, seed);
                const std::vector<u8> pixels = RandomPixels<u8>(COUNT, 4, 255, seed);
                std::vector<u8> packed(std::size_t(COUNT) * 3), result(packed.size());
                for (const Layout &l : layouts) {
                    const std::string what = std::string(m.name) + " tables " +
                                             std::to_string(tables & 0xFF) +
                                             (pair.in == XYZ ? " XYZ>" : " RGB>") +
                                             (pair.out == XYZ ? "XYZ " : "RGB ") + l.name;
                    for (u32 n = 0; n < COUNT; ++n)
                        for (u32 c = 0; c < 3; ++c) packed[3 * n + c] = pixels[4 * n + l.p.inAt[c]];
                    ASSERT_EQ(EvalMatrixShaper8(o.get(), packed.data(), result.data(), s32(COUNT),
                                                KernelVariant::SCALAR),
                              1u);
                    // The destination before the call: its own fourth samples, or the image's.
                    std::vector<u8> apart(pixels.size());
                    for (std::size_t i = 0; i < apart.size(); ++i) apart[i] = u8(i * 7 + 3);
                    const auto expect = [&](std::vector<u8> before) {
                        for (u32 n = 0; n < COUNT; ++n) {
                            for (u32 k = 0; k < 3; ++k)
                                before[4 * n + l.p.outAt[k]] = result[3 * n + k];
                            u8 &fourth = before[4 * n + l.p.outFourth];
                            if (l.p.fourth == FourthSample::COPY)
                                fourth = pixels[4 * n + l.p.inFourth];
                            if (l.p.fourth == FourthSample::OPAQUE) fourth = 255;
                        }
                        return before;
                    };
                    const std::vector<u8> expectedApart = expect(apart),
                                          expectedInPlace = expect(pixels);
                    for (KernelVariant v : SupportedVectorVariants()) {
                        MatrixPixelsKernel kernel;
                        // Without it, the image is repacked for the packed kernels.
                        if (!ChooseMatrixPixelsKernel(o.get(), true, v, l.p, COUNT, kernel))
                            continue;
                        if (pair.in == RGB && pair.out == RGB && &m - MATRICES < 2) {
                            EXPECT_TRUE(kernel.sums) << what << " " << KernelVariantName(v);
                        }
                        withSums += kernel.sums ? 1 : 0;
                        std::vector<u8> got = apart;
                        kernel.run8(o.get(), pixels.data(), got.data(), COUNT, kernel.params);
                        EXPECT_EQ(firstDifference(got, expectedApart), "")
                            << what << " " << KernelVariantName(v);
                        got = pixels;
                        kernel.run8(o.get(), got.data(), got.data(), COUNT, kernel.params);
                        EXPECT_EQ(firstDifference(got, expectedInPlace), "")
                            << what << " in place " << KernelVariantName(v);
                    }
                }
            }
        }
    }
    EXPECT_GT(withSums, 0u);
}

// The vector variants keep the reference's refusals.
TEST_F(VectorVariants, RefusalsAreTheReferences) {
    const Object lut = RandomLut16({3, 3}, TABLES_BOTH, 7);
    u16 px[12] = {};
    for (KernelVariant v : SupportedVectorVariants()) {
        EXPECT_EQ(EvalLut16(lut.get(), px, px, -1, v), 0u);
        EXPECT_EQ(EvalLut16(lut.get(), nullptr, px, 1, v), 0u);
        const Object cmyk =
            RandomMatrix(false, Sig("CMYK"), Sig("CMYK"), TABLES_BOTH, MATRICES[0].m, 8);
        EXPECT_EQ(EvalMatrixShaper16(cmyk.get(), px, px, 1, v), 0u);
    }
}

#if defined(__linux__)
// The object and both buffers end right before a page nobody may read: a read or write past any
// of them faults instead of going unnoticed (gathers are not checked by the address sanitizer).
// The object starts on a 4-byte boundary, as its header needs, so up to 3 bytes may lie between
// its end and the page.
struct GuardedBlock {
    u8 *base = nullptr;
    std::size_t mapped = 0;
    u8 *data = nullptr;
    explicit GuardedBlock(std::size_t size, std::size_t alignment = 1) {
        const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
        const std::size_t pages = (size + page - 1) / page + 1;
        mapped = pages * page;
        void *m = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) return;
        base = static_cast<u8 *>(m);
        mprotect(base + mapped - page, page, PROT_NONE);
        data = base + (mapped - page - size) / alignment * alignment;
    }
    ~GuardedBlock() {
        if (base != nullptr) munmap(base, mapped);
    }
    GuardedBlock(const GuardedBlock &) = delete;
    GuardedBlock &operator=(const GuardedBlock &) = delete;
};

template <typename S>
void RunGuarded(Kernel<S> kernel, const Object &o, u32 in, u32 out) {
    const u32 size = o.header().totalSize;
    GuardedBlock object(size, 4);
    ASSERT_NE(object.data, nullptr);
    std::memcpy(object.data, o.get(), size);
    for (u32 count : {1u, 15u, 16u, 17u, 64u}) {
        GuardedBlock input(count * in * sizeof(S)), output(count * out * sizeof(S));
        ASSERT_TRUE(input.data != nullptr && output.data != nullptr);
        std::memset(input.data, 0xFF, count * in * sizeof(S));  // white: the last grid node
        for (KernelVariant v : SupportedVectorVariants()) {
            ASSERT_EQ(kernel(object.data, reinterpret_cast<const S *>(input.data),
                             reinterpret_cast<S *>(output.data), s32(count), v),
                      1u);
        }
    }
}

TEST_F(VectorVariants, NoReadOrWriteLeavesObjectOrBuffers) {
    for (Shape s : SHAPES) {
        for (u32 tables : TABLES) {
            RunGuarded<u16>(EvalLut16, RandomLut16(s, tables, 5), s.in, s.out);
        }
        RunGuarded<u8>(EvalLut8, RandomLut8(s, 6), s.in, s.out);
        for (u32 points : {2u, 33u, 49u}) {
            if (s.in == 4 && points > 25) continue;
            RunGuarded<u16>(EvalLut16, RandomLut16(s, TABLES_BOTH, 7, points), s.in, s.out);
            RunGuarded<u8>(EvalLut8, RandomLut8(s, 8, points), s.in, s.out);
            RunGuarded<u8>(EvalLut8, RandomLut8(s, 9, points, true), s.in, s.out);
        }
    }
    for (u32 tables : TABLES) {
        RunGuarded<u16>(EvalMatrixShaper16, RandomMatrix(false, RGB, RGB, tables, MATRICES[0].m, 9),
                        3, 3);
        RunGuarded<u8>(EvalMatrixShaper8, RandomMatrix(true, RGB, RGB, tables, MATRICES[0].m, 9), 3,
                       3);
    }
}
#endif

TEST(KernelVariant, NamesAndFallbacks) {
    EXPECT_STREQ(KernelVariantName(KernelVariant::SCALAR), "scalar");
    EXPECT_STREQ(KernelVariantName(KernelVariant::SSE41), "sse41");
    EXPECT_STREQ(KernelVariantName(KernelVariant::AVX2), "avx2");
    EXPECT_STREQ(KernelVariantName(KernelVariant::AVX512), "avx512");
    EXPECT_TRUE(KernelVariantSupported(KernelVariant::SCALAR));
    EXPECT_EQ(UsableKernelVariant(KernelVariant::SCALAR), KernelVariant::SCALAR);
    for (u32 i = 0; i < KERNEL_VARIANT_COUNT; ++i) {
        const KernelVariant usable = UsableKernelVariant(KernelVariant(i));
        EXPECT_TRUE(KernelVariantSupported(usable));
        EXPECT_LE(u32(usable), i);
        if (KernelVariantSupported(KernelVariant(i))) {
            EXPECT_EQ(usable, KernelVariant(i));
        }
    }
}

// QV2_KERNELS names the variant (the test command also runs this with it set); without it, or
// with a name it does not know, the best supported one runs.
TEST(KernelVariant, ActiveFollowsTheEnvironment) {
    KernelVariant expected = UsableKernelVariant(KernelVariant::AVX512);
    if (const char *name = std::getenv("QV2_KERNELS")) {
        for (u32 i = 0; i < KERNEL_VARIANT_COUNT; ++i) {
            if (std::string(name) == KernelVariantName(KernelVariant(i))) {
                expected = UsableKernelVariant(KernelVariant(i));
            }
        }
    }
    EXPECT_EQ(ActiveKernelVariant(), expected);
}

}  // namespace

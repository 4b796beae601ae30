// The vector repacking functions of every instruction set this machine runs, against the
// one-pixel formulas they stand for: every premultiplied 8-bit (value, alpha) pair divided and
// multiplied, every 16-bit sample narrowed, every integer sample to float, and floats from the
// edges of every rounding step; at counts that leave every length of tail.
#include "kernels/image_repack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "kernels/kernel_variant.h"

using namespace qv2;

namespace {

// One instruction set's kernels, with the name that failure messages print.
struct Set {
    const char *name;
    const RepackKernels *kernels;
};

std::vector<Set> Sets() {
    std::vector<Set> sets;
    // Two conditions must hold: the table has its functions filled in, and the processor can run
    // them. Calling a kernel without the second would stop the test with an illegal instruction.
    // On a machine with neither set the list is empty and the loops over it do nothing.
    if (REPACK_SSE41.repack != nullptr && KernelVariantSupported(KernelVariant::SSE41))
        sets.push_back({"sse41", &REPACK_SSE41});
    if (REPACK_AVX2.repack != nullptr && KernelVariantSupported(KernelVariant::AVX2))
        sets.push_back({"avx2", &REPACK_AVX2});
    return sets;
}

// Guard bytes around a block: no function writes outside what it was given.
constexpr u8 GUARD = 0xA5;
// Wider than one AVX2 register of 32 bytes, so a whole vector stored just past the end, or just
// before the start, still lands in guard bytes and is noticed.
constexpr std::size_t MARGIN = 64;

// An output buffer with guard bytes on both sides. A block of 10 bytes takes 138: the guards are
// bytes 0 to 63 and 74 to 137, and data() points to byte 64. intact() has to be given the size
// used at construction, since it locates the rear guard from it.
struct Guarded {
    std::vector<u8> bytes;
    explicit Guarded(std::size_t size) : bytes(size + 2 * MARGIN, GUARD) {}
    u8 *data() { return bytes.data() + MARGIN; }
    bool intact(std::size_t size) const {
        for (std::size_t i = 0; i < MARGIN; ++i)
            if (bytes[i] != GUARD || bytes[MARGIN + size + i] != GUARD) return false;
        return true;
    }
};

// Rounds 255 * v / a to the nearest, halves up, in integers: v = 1 and a = 2 give 512 / 4 = 128
// for the exact 127.5. A colour above its alpha is cut to the alpha and gives 255, and alpha 0
// gives 0 instead of a division by zero.
u32 Unpremultiplied(u32 v, u32 a) { return a == 0 ? 0 : (2 * std::min(v, a) * 255 + a) / (2 * a); }

// Pixel i: alpha i >> 8; the colours i & 255 and two others, so every colour place meets every
// (value, alpha) pair.
void PremultipliedPixel(u8 *p, u32 i, const u8 *at) {
    // Over i from 0 to 65535 the low byte runs through all values for each alpha. 255 - v and v ^
    // 0x5A only reorder the bytes, so the other two colours run through all values as well, while
    // the three differ enough to expose swapped places.
    const u32 v = i & 255;
    p[at[0]] = u8(v);
    p[at[1]] = u8(255 - v);
    p[at[2]] = u8(v ^ 0x5A);
    p[at[3]] = u8(i >> 8);
}

// Floats on both sides of every half step of the scales, and those that clip.
std::vector<float> EdgeFloats() {
    std::vector<float> floats = {0.0f,
                                 -0.0f,
                                 1.0f,
                                 -1.0f,
                                 2.0f,
                                 std::numeric_limits<float>::quiet_NaN(),
                                 -std::numeric_limits<float>::quiet_NaN(),
                                 std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity(),
                                 std::numeric_limits<float>::denorm_min(),
                                 std::numeric_limits<float>::min(),
                                 1e-30f,
                                 std::nextafter(1.0f, 0.0f),
                                 std::nextafter(1.0f, 2.0f)};
    for (u32 scale : {255u, 65535u, 65280u})
        for (u32 k = 0; k < scale; ++k) {
            // The value where x * scale + 0.5 reaches k + 1, for instance 0.5 / 255 for the step
            // from 0 to 1. A float can seldom hold it exactly, so its two neighbours are added to
            // be sure of a value on either side of the step. The fourth value is the exact level k
            // itself.
            const float half = float((k + 0.5) / scale);
            floats.push_back(half);
            floats.push_back(std::nextafter(half, 0.0f));
            floats.push_back(std::nextafter(half, 1.0f));
            floats.push_back(float(double(k) / scale));
        }
    return floats;
}

}  // namespace

TEST(ImageRepack, UnpremultipliesEveryValueAndAlpha) {
    // The first three entries are the byte places of the colours in output order, the fourth that
    // of the alpha. {2, 1, 0, 3} is thus BGRA and {3, 2, 1, 0} ABGR.
    const u8 layouts[][4] = {{2, 1, 0, 3}, {0, 1, 2, 3}, {1, 2, 3, 0}, {3, 2, 1, 0}};
    for (const Set &set : Sets())
        for (const u8 *at : layouts) {
            const u32 count = 65536;
            std::vector<u8> image(4 * std::size_t(count));
            for (u32 i = 0; i < count; ++i) PremultipliedPixel(&image[4 * std::size_t(i)], i, at);
            // Whole, and runs starting at odd pixels that end in every tail length.
            for (u32 start : {0u, 1u, 3u, 5u, 65000u})
                for (u32 length : {count - start, 1u, 2u, 7u, 8u, 9u, 13u, 16u, 17u, 31u}) {
                    if (start + length > count) continue;
                    Guarded out(3 * std::size_t(length));
                    const u32 done = set.kernels->unpremultiply8(&image[4 * std::size_t(start)],
                                                                 out.data(), length, at);
                    // This kernel may stop early and returns how many pixels it converted, leaving
                    // at most 16 to the caller. Adding 16 to done, rather than subtracting it from
                    // length, keeps the unsigned arithmetic from wrapping for short runs. Only the
                    // converted pixels are compared below, but the guards are checked for the full
                    // length.
                    ASSERT_LE(done, length);
                    ASSERT_GE(done + 16, length) << set.name;
                    ASSERT_TRUE(out.intact(3 * std::size_t(length))) << set.name;
                    for (u32 i = 0; i < done; ++i)
                        for (u32 c = 0; c < 3; ++c) {
                            const u8 *p = &image[4 * std::size_t(start + i)];
                            ASSERT_EQ(out.data()[3 * i + c], Unpremultiplied(p[at[c]], p[at[3]]))
                                << set.name << " pixel " << start + i << " colour " << c;
                        }
                }
        }
}

// A plan of 4 RGBA pixels premultiplied in place of themselves: the colours and alpha taken
// from the read side, the alpha also from the alpha side, as the packing plans do it.
TEST(ImageRepack, PremultipliesEveryValueAndAlpha) {
    RepackPlan plan{};
    // Bytes 4 to 7, the second pixel, show the pattern: take holds 4, 5, 6, 0x80, alphaTake 0x80,
    // 0x80, 0x80, 7, and alphaSpread 7, 7, 7, 0x80. Each colour is paired with the alpha of its
    // own pixel, and the alpha byte has no partner to be multiplied by.
    for (u32 j = 0; j < 16; ++j) {
        const bool alpha = j % 4 == 3;
        plan.take[j] = alpha ? u8(0x80) : u8(j);
        plan.alphaTake[j] = alpha ? u8(j) : u8(0x80);
        plan.alphaSpread[j] = alpha ? u8(0x80) : u8(j - j % 4 + 3);
    }
    // A block is four pixels of four bytes, the 16 bytes that the tables above describe. The
    // lengths tested below are multiples of four for that reason, so the kernel is expected to
    // finish them completely.
    plan.pixels = 4;
    plan.readBytes = plan.writeBytes = plan.alphaBytes = 16;
    plan.pairs = true;
    plan.premultiply = true;
    const u8 at[4] = {0, 1, 2, 3};
    const u32 count = 65536;
    std::vector<u8> image(4 * std::size_t(count));
    for (u32 i = 0; i < count; ++i) PremultipliedPixel(&image[4 * std::size_t(i)], i, at);
    for (const Set &set : Sets())
        for (u32 length : {count, 4u, 8u, 12u, 60u}) {
            Guarded out(4 * std::size_t(length));
            const u32 done =
                set.kernels->repack(plan, image.data(), image.data(), out.data(), length, 4, 4, 4);
            ASSERT_EQ(done, length) << set.name;  // whole blocks, nothing past the end
            ASSERT_TRUE(out.intact(4 * std::size_t(length))) << set.name;
            for (u32 i = 0; i < done; ++i) {
                const u8 *p = &image[4 * std::size_t(i)], *q = out.data() + 4 * std::size_t(i);
                // Adding 127 rounds the product to the nearest; halves cannot occur because 255 is
                // odd. Value 100 with alpha 128 gives 12800 / 255, about 50.2, and the formula
                // yields 12927 / 255, cut to 50.
                for (u32 c = 0; c < 3; ++c)
                    ASSERT_EQ(q[c], (u32(p[c]) * p[3] + 127) / 255)
                        << set.name << " value " << int(p[c]) << " alpha " << int(p[3]);
                ASSERT_EQ(q[3], p[3]);
            }
        }
}

TEST(ImageRepack, NarrowsEverySixteenBitSample) {
    const u32 count = 65536;
    std::vector<u8> samples(2 * std::size_t(count));
    // Sample v holds the value v, low byte first, so the position of a sample tells what it
    // contains and the checks need no second table.
    for (u32 v = 0; v < count; ++v) {
        samples[2 * v] = u8(v);
        samples[2 * v + 1] = u8(v >> 8);
    }
    for (const Set &set : Sets())
        for (int swapped = 0; swapped < 2; ++swapped)
            for (int lab = 0; lab < 2; ++lab)
                for (u32 start : {0u, 1u, 65500u})
                    for (u32 length : {count - start, 1u, 7u, 15u, 16u, 17u, 33u}) {
                        if (start + length > count) continue;
                        Guarded out(length);
                        set.kernels->narrow(&samples[2 * std::size_t(start)], out.data(), length,
                                            swapped == 1, lab == 1);
                        ASSERT_TRUE(out.intact(length)) << set.name;
                        for (u32 i = 0; i < length; ++i) {
                            const u32 w = start + i;
                            // For swapped samples the kernel sees the two bytes exchanged: the
                            // stored 0x1234 counts as 0x3412. Running over all stored values still
                            // covers all 65536 inputs.
                            const u32 v = swapped ? (w & 255) << 8 | w >> 8 : w;
                            // Plain samples map 65535 to 255 by a rounded division by 257. Lab
                            // samples have 65280 = 255 * 256 as their top, so they are divided by
                            // 256, and from 65408 on the rounding would reach 256 without the
                            // limit.
                            const u32 expected =
                                lab ? std::min(255u, (v + 128) >> 8) : (v + 128) / 257;
                            ASSERT_EQ(out.data()[i], expected)
                                << set.name << " " << v << (swapped ? " swapped" : "")
                                << (lab ? " Lab" : "");
                        }
                    }
}

// The kernels' three scales of floats: 8-bit, 16-bit, and 16-bit Lab.
struct FloatScale {
    // scale is the integer that stands for 1.0, and wide selects two-byte samples over one-byte
    // ones.
    u32 scale;
    bool wide;
};
constexpr FloatScale FLOAT_SCALES[] = {{255, false}, {65535, true}, {65280, true}};

TEST(ImageRepack, IntegersToFloats) {
    for (const Set &set : Sets())
        for (const FloatScale s : FLOAT_SCALES)
            for (int inverted = 0; inverted < 2; ++inverted)
                for (u32 length : {s.wide ? 65536u : 256u, 1u, 5u, 19u}) {
                    std::vector<u8> samples(2 * std::size_t(length));
                    for (u32 v = 0; v < length; ++v) {
                        // Copies the two low bytes of v, which relies on a little-endian machine,
                        // as the x86 instruction sets tested here imply.
                        if (s.wide)
                            std::memcpy(&samples[2 * v], &v, 2);
                        else
                            samples[v] = u8(v);
                    }
                    Guarded out(4 * std::size_t(length));
                    set.kernels->toFloat(samples.data(), out.data(), length, s.scale, s.wide,
                                         inverted == 1);
                    ASSERT_TRUE(out.intact(4 * std::size_t(length))) << set.name;
                    for (u32 v = 0; v < length; ++v) {
                        // The quotient is rounded to float once, and only then subtracted from 1
                        // in float. This order has to match the kernel's, because the results are
                        // compared bit by bit and inverting in double could differ in the last
                        // place.
                        float expected = float(double(v) / s.scale);
                        if (inverted) expected = 1.0f - expected;
                        float got;
                        std::memcpy(&got, out.data() + 4 * std::size_t(v), 4);
                        ASSERT_EQ(std::memcmp(&got, &expected, 4), 0)
                            << set.name << " " << v << " of " << s.scale;
                    }
                }
}

TEST(ImageRepack, FloatsToIntegers) {
    const std::vector<float> floats = EdgeFloats();
    for (const Set &set : Sets())
        for (const FloatScale s : FLOAT_SCALES)
            for (int inverted = 0; inverted < 2; ++inverted)
                for (u32 start : {0u, 3u})
                    for (u32 length : {u32(floats.size()) - start, 1u, 6u, 15u, 17u}) {
                        const std::size_t size = s.wide ? 2 : 1;
                        Guarded out(size * length);
                        set.kernels->fromFloat(reinterpret_cast<const u8 *>(&floats[start]),
                                               out.data(), length, s.scale, s.wide, inverted == 1);
                        ASSERT_TRUE(out.intact(size * length)) << set.name;
                        for (u32 i = 0; i < length; ++i) {
                            // Here the inversion is done in double, before clipping and rounding,
                            // unlike the float subtraction in the opposite direction.
                            double v = floats[start + i];
                            if (inverted) v = 1.0 - v;
                            // The comparisons are written so that a NaN fails the first one and
                            // becomes 0. Inverting a NaN leaves a NaN, so it gives 0 in both
                            // directions, while plus infinity gives the full scale, or 0 when
                            // inverted.
                            const double clipped = v > 0.0 ? (v < 1.0 ? v : 1.0) : 0.0;
                            const u32 expected = u32(clipped * s.scale + 0.5);
                            // Only one or two bytes are copied in, so the rest of got has to be 0
                            // beforehand.
                            u32 got = 0;
                            std::memcpy(&got, out.data() + size * i, size);
                            ASSERT_EQ(got, expected)
                                << set.name << " " << floats[start + i] << " of " << s.scale
                                << (inverted ? " inverted" : "");
                        }
                    }
}

TEST(ImageRepack, ClipsFloats) {
    const std::vector<float> floats = EdgeFloats();
    for (const Set &set : Sets())
        for (u32 length : {u32(floats.size()), 1u, 6u, 15u, 17u}) {
            Guarded out(4 * std::size_t(length));
            set.kernels->clip(reinterpret_cast<const u8 *>(floats.data()), out.data(), length);
            ASSERT_TRUE(out.intact(4 * std::size_t(length))) << set.name;
            for (u32 i = 0; i < length; ++i) {
                const double v = floats[i];
                // The comparison is of bits, so signs of zero count: -0.0 is not greater than 0
                // and must come out as +0.0, as must a NaN.
                const float expected = float(v > 0.0 ? (v < 1.0 ? v : 1.0) : 0.0);
                ASSERT_EQ(std::memcmp(out.data() + 4 * std::size_t(i), &expected, 4), 0)
                    << set.name << " " << floats[i];
            }
        }
}

namespace {

// Stored 16-bit or 8-bit samples, least significant byte first unless swapped.
void Put(u8 *p, u32 bytes, bool swapped, u32 v) {
    // A single byte has no order, so swapped is ignored for it, here and in Get, which reverses
    // what Put stores.
    if (bytes == 1) {
        *p = u8(v);
        return;
    }
    p[swapped ? 1 : 0] = u8(v);
    p[swapped ? 0 : 1] = u8(v >> 8);
}
u32 Get(const u8 *p, u32 bytes, bool swapped) {
    if (bytes == 1) return *p;
    return swapped ? u32(p[0]) << 8 | p[1] : u32(p[1]) << 8 | p[0];
}

// (value, alpha) pairs: every one for 8 bits; for 16 bits every value with the extreme alphas
// and alphas near values, and random pairs.
std::vector<std::pair<u32, u32>> Pairs(u32 bytes) {
    std::vector<std::pair<u32, u32>> pairs;
    if (bytes == 1) {
        for (u32 a = 0; a < 256; ++a)
            for (u32 v = 0; v < 256; ++v) pairs.push_back({v, a});
        return pairs;
    }
    // The alphas are picked around the value: equal to it for a ratio of exactly 1, one more for
    // just below 1, and about half of it for colours above their alpha. For v = 65535 the alpha v
    // + 1 is 65536 and is cut back, since two bytes would store it as 0.
    for (u32 v = 0; v < 65536; ++v)
        for (u32 a : {0u, 1u, 65535u, v, v + 1, v / 2 + 1})
            pairs.push_back({v, std::min(a, 65535u)});
    // The fixed start value makes the sequence the same in every run, so a failure can be
    // repeated. Setting the lowest bit of the alpha keeps it from being 0, a case the loop above
    // already covers.
    u32 x = 12345;
    for (u32 i = 0; i < 100000; ++i) {
        x = x * 1664525u + 1013904223u;
        pairs.push_back({x >> 16, (x & 0xFFFF) | 1});
    }
    return pairs;
}

}  // namespace

// Premultiplied pixels of every depth into 8-bit and 16-bit kernels (Lab's 65280 too).
TEST(ImageRepack, UnpremultipliesEveryDepth) {
    const u8 at[4] = {2, 1, 0, 3};  // BGRA
    // The stored depth and byte order of the input, and the scale and width of the output. 8-bit
    // input to 8-bit output is absent because unpremultiply8 has its own test above.
    struct Case {
        u32 bytes;
        bool swapped;
        u32 scale;
        bool wide;
    };
    const Case cases[] = {{1, false, 65535, true},
                          {1, false, 65280, true},
                          {2, false, 255, false},
                          {2, true, 65535, true},
                          {2, false, 65280, true}};
    for (const Set &set : Sets())
        for (const Case &k : cases) {
            const std::vector<std::pair<u32, u32>> pairs = Pairs(k.bytes);
            const u32 count = u32(pairs.size());
            std::vector<u8> image(std::size_t(count) * 4 * k.bytes);
            for (u32 i = 0; i < count; ++i) {
                u8 *p = &image[std::size_t(i) * 4 * k.bytes];
                // The pair goes to the first colour. The second gets a neighbouring value, and the
                // third about two thirds of the alpha, for example 6 for alpha 9, so one colour
                // per pixel stays within its alpha even where the first is clipped.
                const auto [v, a] = pairs[i];
                Put(p + at[0] * k.bytes, k.bytes, k.swapped, v);
                Put(p + at[1] * k.bytes, k.bytes, k.swapped, v ^ 1);
                Put(p + at[2] * k.bytes, k.bytes, k.swapped, a - a / 3);
                Put(p + at[3] * k.bytes, k.bytes, k.swapped, a);
            }
            for (u32 length : {count, 1u, 3u, 5u}) {
                const u32 size = k.wide ? 2 : 1;
                Guarded out(std::size_t(length) * 3 * size);
                set.kernels->unpremultiply(image.data(), out.data(), length, at, k.bytes, k.swapped,
                                           k.scale, k.wide);
                ASSERT_TRUE(out.intact(std::size_t(length) * 3 * size)) << set.name;
                for (u32 i = 0; i < length; ++i) {
                    const u8 *p = &image[std::size_t(i) * 4 * k.bytes];
                    // 64 bits are needed: for 16-bit samples 2 * 65535 * 65535 is about 8.6
                    // billion, twice what a u32 can hold.
                    const u64 a = Get(p + at[3] * k.bytes, k.bytes, k.swapped);
                    for (u32 c = 0; c < 3; ++c) {
                        const u64 v = Get(p + at[c] * k.bytes, k.bytes, k.swapped);
                        // The formula of Unpremultiplied with a variable scale. A colour above its
                        // alpha ends at the scale itself, which for Lab is 65280 and not 65535.
                        const u64 expected =
                            a == 0 ? 0 : (2 * std::min(v, a) * k.scale + a) / (2 * a);
                        // The kernel writes its output in the machine's order whatever the input's
                        // was, hence the fixed false.
                        ASSERT_EQ(Get(out.data() + (std::size_t(i) * 3 + c) * size, size, false),
                                  expected)
                            << set.name << " " << v << " / " << a << " scale " << k.scale;
                    }
                }
            }
        }
}

TEST(ImageRepack, UnpremultipliesFloats) {
    const std::vector<float> edges = EdgeFloats();
    const u8 at[4] = {0, 1, 2, 3};
    // Colours and alphas from the edge floats, paired by a stride through them.
    const u32 count = u32(edges.size());
    // Strides 7 and 13 bring unrelated edge values together in one pixel. Every fifth alpha is
    // itself an edge value, so zeros, negatives, NaN and infinities occur as alphas; the others
    // lie 0.25 above the first colour, which gives many different quotients below 1.
    std::vector<float> image(std::size_t(count) * 4);
    for (u32 i = 0; i < count; ++i) {
        image[4 * std::size_t(i)] = edges[i];
        image[4 * std::size_t(i) + 1] = edges[(i * 7) % count] * 0.5f;
        image[4 * std::size_t(i) + 2] = edges[(i * 13) % count];
        image[4 * std::size_t(i) + 3] = i % 5 == 0 ? edges[(i * 3) % count] : edges[i] + 0.25f;
    }
    for (const Set &set : Sets())
        for (const u32 scale : {255u, 65535u}) {
            const bool wide = scale != 255;
            const u32 size = wide ? 2 : 1;
            Guarded out(std::size_t(count) * 3 * size);
            set.kernels->unpremultiply(reinterpret_cast<const u8 *>(image.data()), out.data(),
                                       count, at, 4, false, scale, wide);
            for (u32 i = 0; i < count; ++i) {
                const double a = image[4 * std::size_t(i) + 3];
                for (u32 c = 0; c < 3; ++c) {
                    double v = image[4 * std::size_t(i) + c];
                    // An alpha that is zero, negative or NaN fails the comparison and gives 0
                    // without dividing. Infinity divided by infinity is a NaN, which the clipping
                    // on the next line turns into 0 too.
                    v = a > 0.0 ? v / a : 0.0;
                    const double clipped = v > 0.0 ? (v < 1.0 ? v : 1.0) : 0.0;
                    ASSERT_EQ(Get(out.data() + (std::size_t(i) * 3 + c) * size, size, false),
                              u32(clipped * scale + 0.5))
                        << set.name << " " << image[4 * std::size_t(i) + c] << " / " << a;
                }
            }
        }
}

TEST(ImageRepack, PremultipliesSixteenBitsAndFloats) {
    const u8 at[4] = {3, 2, 1, 0};  // ABGR
    for (const Set &set : Sets()) {
        for (int swapped = 0; swapped < 2; ++swapped) {
            const std::vector<std::pair<u32, u32>> pairs = Pairs(2);
            const u32 count = u32(pairs.size());
            std::vector<u8> image(std::size_t(count) * 8);
            for (u32 i = 0; i < count; ++i)
                for (u32 c = 0; c < 4; ++c)
                    Put(&image[8 * std::size_t(i) + 2 * at[c]], 2, swapped == 1,
                        c == 3 ? pairs[i].second : pairs[i].first ^ c);
            // This kernel works in place, so it gets a copy, and the untouched image supplies the
            // operands for the expected values.
            std::vector<u8> got = image;
            set.kernels->premultiply(got.data(), count, at, 2, swapped == 1);
            for (u32 i = 0; i < count; ++i) {
                const u8 *p = &image[8 * std::size_t(i)], *q = &got[8 * std::size_t(i)];
                const u64 a = Get(p + 2 * at[3], 2, swapped == 1);
                ASSERT_EQ(Get(q + 2 * at[3], 2, swapped == 1), a);
                // 32767 is just under half of 65535, so the product is rounded to the nearest:
                // value 1 with alpha 32768 gives 65535 / 65535 = 1, with alpha 32767 it gives
                // 65534 / 65535 = 0. The alpha itself was checked above to be unchanged.
                for (u32 c = 0; c < 3; ++c)
                    ASSERT_EQ(Get(q + 2 * at[c], 2, swapped == 1),
                              (Get(p + 2 * at[c], 2, swapped == 1) * a + 32767) / 65535)
                        << set.name << " pixel " << i;
            }
        }
        // What the packing gives: colours of the kernel's scale, alphas clipped (no NaN, whose
        // payload the order of a product's operands would choose).
        std::vector<float> edges;
        // Infinities become 0 or 1 here. A -0.0 passes through with its sign, because std::max
        // returns its first argument when both compare equal, so the products include negative
        // zeros.
        for (float f : EdgeFloats())
            if (!std::isnan(f)) edges.push_back(std::min(std::max(f, 0.0f), 1.0f));
        std::vector<float> image(edges.size() * 4);
        // Each channel walks the edge values with its own stride, from 3 for the first colour to 6
        // for the alpha, so a colour meets many different alphas.
        for (std::size_t i = 0; i < edges.size(); ++i)
            for (u32 c = 0; c < 4; ++c) image[4 * i + at[c]] = edges[(i * (c + 3)) % edges.size()];
        std::vector<float> got = image;
        set.kernels->premultiply(reinterpret_cast<u8 *>(got.data()), u32(edges.size()), at, 4,
                                 false);
        for (std::size_t i = 0; i < edges.size(); ++i)
            for (u32 c = 0; c < 3; ++c) {
                // One float multiplication, rounded once. The kernel must give the same bits, so
                // neither a wider intermediate nor a different formula would pass.
                const float expected = image[4 * i + at[c]] * image[4 * i + at[3]];
                ASSERT_EQ(std::memcmp(&got[4 * i + at[c]], &expected, 4), 0) << set.name;
            }
    }
}

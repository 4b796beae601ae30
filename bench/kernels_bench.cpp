// The pixel kernels over one million pseudo-random pixels, for every kind and channel case:
// wl16, wl08 (3>3, 3>4, 4>3, 4>4), wm16, wm08 (3>3), in every kernel variant this processor runs
// (the name ends in the variant). Each reports pixels per second. When Little CMS is available,
// comparable transforms of its own (17-point grids, matrix-shaper pairs) run beside them as a
// speed reference.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/heap.h"
#include "core/transform_object.h"
#include "kernels/kernel_variant.h"
#include "kernels/kernels.h"
#include "support/random.h"

#ifdef QV2_BENCH_HAVE_LCMS
#include <lcms2.h>
#endif

using namespace qv2;

#ifndef QV2_TEST_DATA
// The fallback is relative, so DataPath then finds the profiles only when the benchmark runs from
// the directory that holds tests/data.
#define QV2_TEST_DATA "tests/data"
#endif

namespace {

// Shared by the library's kernels and the Little CMS runs, so their pixels-per-second figures
// describe equal amounts of work.
constexpr u32 PIXELS = 1000000;

using fixtures::Random;

// A fixed seed gives the same samples on each run. The shift drops the generator's low eight bits,
// and the narrowing to T then keeps the lowest 8 or 16 of what is left.
template <typename T>
std::vector<T> RandomSamples(std::size_t count, u32 seed) {
    Random rnd(seed);
    std::vector<T> v(count);
    for (T &x : v) x = T(rnd.next() >> 8);
    return v;
}

// A monotone curve with a gentle bend, as input and output tables usually are: v^1.5 on 0..max.
u32 Bend(u32 v, u32 max, u32 range) {
    // The result is the mean of v/max and its square, scaled to range. With v = 128, max = 255 and
    // range = 65535, sq is 64 and the result is 192 * 65535 / 510 = 24672, below the 32896 of a
    // straight line. Both ends are exact: 0 gives 0 and max gives range. The product can reach
    // 131070 * 65535, which needs the 64-bit type.
    const std::uint64_t x = v;
    const std::uint64_t sq = x * x / max;  // v^2 / max
    return u32((x + sq) * range / (2ull * max));
}

// Owns one transform object and releases it with FreeBlock when the scope ends, also when a
// benchmark stops early. Copying is deleted because two guards on one object would free it twice.
struct ObjectGuard {
    void *object;
    explicit ObjectGuard(void *o) : object(o) {}
    ~ObjectGuard() { FreeBlock(object); }
    ObjectGuard(const ObjectGuard &) = delete;
    ObjectGuard &operator=(const ObjectGuard &) = delete;
};

// Builds a 16-bit grid object and hands it to the caller, who must free it; RunKernel does so
// through its guard. The tables argument decides which curve sections exist, and the sections
// present must be filled here before a kernel reads them.
void *MakeLut16(u32 in, u32 out, u32 tables = TABLES_BOTH) {
    void *o = NewLut16(in, out, 17, tables);
    TransformHeader &h = ObjectHeader(o);
    h.inputSpace = in == 3 ? Sig("RGB ") : Sig("CMYK");
    h.outputSpace = out == 3 ? Sig("RGB ") : Sig("CMYK");
    // An offset of 0 means the object has no such section, so the pointer taken here is written
    // through only after the offset has been tested. The output tables below follow the same rule.
    u16 *t = ObjectSection<u16>(o, h.inputOffset);
    if (h.inputOffset != 0)
        for (u32 c = 0; c < in; ++c)
            for (u32 v = 0; v < 65536; ++v) t[c * 65536 + v] = u16(Bend(v, 65535, 65535));
    // The seed depends on the shape (33, 34, 43 or 44), so each kernel variant of a case
    // interpolates in the same grid.
    Random rnd(in * 10 + out);
    u16 *grid = ObjectSection<u16>(o, h.gridOffset);
    // Random nodes give neighbouring cells unrelated values. With 17 points per axis, three inputs
    // make 4913 nodes, each holding one value per output channel.
    for (u32 i = 0; i < GridNodeCount(17, in) * out; ++i) grid[i] = u16(rnd.next());
    u16 *ot = ObjectSection<u16>(o, h.outputOffset);
    if (h.outputOffset != 0)
        for (u32 k = 0; k < out; ++k)
            for (u32 v = 0; v < 65536; ++v) ot[k * 65536 + v] = u16(Bend(v, 65535, 65535));
    return o;
}

// The 8-bit counterpart of MakeLut16. Both curve sections are filled without a test, as this kind
// takes no choice of tables. The caller owns the result.
void *MakeLut8(u32 in, u32 out) {
    void *o = NewLut8(in, out, 17);
    TransformHeader &h = ObjectHeader(o);
    h.inputSpace = in == 3 ? Sig("RGB ") : Sig("CMYK");
    h.outputSpace = out == 3 ? Sig("RGB ") : Sig("CMYK");
    u16 *t = ObjectSection<u16>(o, h.inputOffset);
    for (u32 c = 0; c < in; ++c)
        for (u32 v = 0; v < 256; ++v) t[c * 256 + v] = u16(Bend(v, 255, 65535));
    Random rnd(in * 10 + out);
    u8 *grid = ObjectSection<u8>(o, h.gridOffset);
    for (u32 i = 0; i < GridNodeCount(17, in) * out; ++i) grid[i] = u8(rnd.next());
    // Output tables are indexed by a 12-bit value and yield bytes, so Bend maps 0..4095 onto
    // 0..255, while the input tables above widen 256 byte values to 16 bits.
    u8 *ot = ObjectSection<u8>(o, h.outputOffset);
    for (u32 k = 0; k < out; ++k)
        for (u32 v = 0; v < 4096; ++v) ot[k * 4096 + v] = u8(Bend(v, 4095, 255));
    return o;
}

// sRGB-like linearisation, an RGB-to-RGB matrix whose rows sum to 1.0, re-encoding tables.
void SetMatrix(void *o) {
    // Each row sums to 4096, which stands for 1.0: 2934 + 1072 + 90, for example. Equal inputs
    // therefore stay equal and full scale stays at full scale; keep the sums when changing a
    // coefficient.
    static const s16 m[9] = {2934, 1072, 90, 170, 3880, 46, 72, 319, 3705};
    // Matrix objects keep their nine coefficients, row after row, in the section that grid objects
    // use for nodes.
    s16 *dst = ObjectSection<s16>(o, ObjectHeader(o).gridOffset);
    for (u32 i = 0; i < 9; ++i) dst[i] = m[i];
}

void *MakeMatrix16() {
    void *o = NewMatrix16(3, 3, TABLES_BOTH);
    TransformHeader &h = ObjectHeader(o);
    h.inputSpace = h.outputSpace = Sig("RGB ");
    u16 *t = ObjectSection<u16>(o, h.inputOffset);
    u16 *ot = ObjectSection<u16>(o, h.outputOffset);
    for (u32 c = 0; c < 3; ++c)
        for (u32 v = 0; v < 65536; ++v) {
            t[c * 65536 + v] = u16(Bend(v, 65535, 65535));
            // Turning Bend around both axes gives a curve that bends the other way, rising fast at
            // first as an encoding curve does. It still maps 0 to 0 and 65535 to 65535, but it is
            // not the exact inverse of the input table.
            ot[c * 65536 + v] = u16(65535 - Bend(65535 - v, 65535, 65535));
        }
    SetMatrix(o);
    return o;
}

void *MakeMatrix8() {
    void *o = NewMatrix8(3, 3);
    TransformHeader &h = ObjectHeader(o);
    h.inputSpace = h.outputSpace = Sig("RGB ");
    u16 *t = ObjectSection<u16>(o, h.inputOffset);
    u8 *ot = ObjectSection<u8>(o, h.outputOffset);
    for (u32 c = 0; c < 3; ++c) {
        for (u32 v = 0; v < 256; ++v) t[c * 256 + v] = u16(Bend(v, 255, 65535));
        // The same mirrored curve at 12-bit index and byte output: v = 2048 gives 255 - Bend(2047,
        // 4095, 255) = 255 - 95 = 160, above the linear 127.
        for (u32 v = 0; v < 4096; ++v) ot[c * 4096 + v] = u8(255 - Bend(4095 - v, 4095, 255));
    }
    SetMatrix(o);
    return o;
}

template <typename T>
using Kernel = u32 (*)(const void *, const T *, T *, s32, KernelVariant);

// Takes ownership of the object. Building it, the samples and the output buffer all happen before
// the loop, so the timing covers the kernel calls alone. T must match the sample type the kernel
// reads and writes.
template <typename T>
void RunKernel(benchmark::State &state, void *object, Kernel<T> kernel, KernelVariant variant) {
    ObjectGuard guard(object);
    const TransformHeader &h = ObjectHeader(object);
    // Lcms uses the same seed, so for equal depth and channel count both libraries convert
    // identical pixels.
    const std::vector<T> in = RandomSamples<T>(std::size_t(PIXELS) * h.inputChannels, 12345);
    std::vector<T> out(std::size_t(PIXELS) * h.outputChannels);
    for (auto _ : state) {
        // A kernel reports success with 1. After SkipWithError the loop has to be left explicitly,
        // or the benchmark would go on iterating.
        if (kernel(object, in.data(), out.data(), s32(PIXELS), variant) != 1) {
            state.SkipWithError("kernel failed");
            break;
        }
        // Together these two calls make the compiler treat the output as read, so it cannot drop
        // the work or move the writes out of the loop.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * PIXELS);
}

// Every case in every supported variant, named <kind>/<case>/<variant>.
int RegisterKernels() {
    struct Shape {
        u32 in, out;
    };
    const Shape shapes[] = {{3, 3}, {3, 4}, {4, 3}, {4, 4}};
    for (u32 i = 0; i < KERNEL_VARIANT_COUNT; ++i) {
        const KernelVariant v = KernelVariant(i);
        // Variants the processor cannot run are not registered at all, so they are absent from the
        // report instead of failing.
        if (!KernelVariantSupported(v)) continue;
        const std::string variant = std::string("/") + KernelVariantName(v);
        const auto add = [](const std::string &name, auto fn) {
            benchmark::RegisterBenchmark(name.c_str(), fn)->Unit(benchmark::kMillisecond);
        };
        for (const Shape s : shapes) {
            const std::string shape = std::to_string(s.in) + "to" + std::to_string(s.out);
            // The lambda runs long after this loop has ended, hence the captures by value. It
            // builds a new object on each call because the framework may call it several times
            // while choosing an iteration count, and RunKernel frees the object each time.
            add("Lut16/wl16_" + shape + variant, [s, v](benchmark::State &st) {
                RunKernel<u16>(st, MakeLut16(s.in, s.out), EvalLut16, v);
            });
        }
        // Grid alone: the case of objects whose curves were folded into the grid.
        for (const Shape s : {shapes[0], shapes[3]}) {
            const std::string shape = std::to_string(s.in) + "to" + std::to_string(s.out);
            add("Lut16GridOnly/wl16_" + shape + variant, [s, v](benchmark::State &st) {
                // With TABLES_NONE, MakeLut16 fills only the sections whose offsets are not 0, so
                // the difference from the full case shows what the curve lookups cost.
                RunKernel<u16>(st, MakeLut16(s.in, s.out, TABLES_NONE), EvalLut16, v);
            });
        }
        for (const Shape s : shapes) {
            const std::string shape = std::to_string(s.in) + "to" + std::to_string(s.out);
            add("Lut8/wl08_" + shape + variant, [s, v](benchmark::State &st) {
                RunKernel<u8>(st, MakeLut8(s.in, s.out), EvalLut8, v);
            });
        }
        add("Matrix16/wm16_3to3" + variant, [v](benchmark::State &st) {
            RunKernel<u16>(st, MakeMatrix16(), EvalMatrixShaper16, v);
        });
        add("Matrix8/wm08_3to3" + variant,
            [v](benchmark::State &st) { RunKernel<u8>(st, MakeMatrix8(), EvalMatrixShaper8, v); });
    }
    return 0;
}
// Initialising this constant is what registers the kernels, before main runs; its value is not
// used.
const int registered = RegisterKernels();

#ifdef QV2_BENCH_HAVE_LCMS

std::string DataPath(const char *name) { return std::string(QV2_TEST_DATA) + "/" + name; }

// Little CMS on real profile pairs: grid transforms forced to 17 points (and to a grid for
// RGB to RGB), matrix-shaper pairs left to its own optimisation; the one-pixel cache is off
// since every pixel differs.
void Lcms(benchmark::State &state, const char *source, const char *destination, int bytes,
          bool forceGrid) {
    // Opening may fail for one profile and succeed for the other, so the error path closes
    // whichever was opened.
    cmsHPROFILE a = cmsOpenProfileFromFile(DataPath(source).c_str(), "r");
    cmsHPROFILE b = cmsOpenProfileFromFile(DataPath(destination).c_str(), "r");
    if (a == nullptr || b == nullptr) {
        if (a) cmsCloseProfile(a);
        if (b) cmsCloseProfile(b);
        state.SkipWithError("profiles not found");
        return;
    }
    const bool cmykIn = cmsGetColorSpace(a) == cmsSigCmykData;
    const bool cmykOut = cmsGetColorSpace(b) == cmsSigCmykData;
    const cmsUInt32Number inFormat =
        bytes == 1 ? (cmykIn ? TYPE_CMYK_8 : TYPE_RGB_8) : (cmykIn ? TYPE_CMYK_16 : TYPE_RGB_16);
    const cmsUInt32Number outFormat =
        bytes == 1 ? (cmykOut ? TYPE_CMYK_8 : TYPE_RGB_8) : (cmykOut ? TYPE_CMYK_16 : TYPE_RGB_16);
    cmsUInt32Number flags = cmsFLAGS_NOCACHE;
    if (forceGrid) flags |= cmsFLAGS_FORCE_CLUT | cmsFLAGS_GRIDPOINTS(17);
    cmsHTRANSFORM x = cmsCreateTransform(a, inFormat, b, outFormat, INTENT_PERCEPTUAL, flags);
    // A Little CMS transform does not need its profiles once created, so they are closed here
    // whether or not creation succeeded.
    cmsCloseProfile(a);
    cmsCloseProfile(b);
    if (x == nullptr) {
        state.SkipWithError("no transform");
        return;
    }
    const std::size_t inSamples = std::size_t(PIXELS) * (cmykIn ? 4 : 3);
    // Inputs are counted in samples but the output in bytes, because one byte buffer serves both
    // depths: 16-bit CMYK needs 1000000 * 4 * 2 = 8000000 bytes.
    const std::size_t outBytes = std::size_t(PIXELS) * (cmykOut ? 4 : 3) * std::size_t(bytes);
    // Only the vector for the requested depth is filled; the other stays empty and is not read.
    std::vector<u8> in8;
    std::vector<u16> in16;
    if (bytes == 1) {
        in8 = RandomSamples<u8>(inSamples, 12345);
    } else {
        in16 = RandomSamples<u16>(inSamples, 12345);
    }
    std::vector<u8> out(outBytes);
    const void *input = bytes == 1 ? static_cast<const void *>(in8.data()) : in16.data();
    for (auto _ : state) {
        cmsDoTransform(x, input, out.data(), PIXELS);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * PIXELS);
    cmsDeleteTransform(x);
}

// The channel counts come from the profiles' headers, so the shape in each name has to agree with
// the files chosen. The number after the names is bytes per sample.
BENCHMARK_CAPTURE(Lcms, grid16_3to3, "sRGB.icm", "ProPhoto.icm", 2, true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Lcms, grid16_3to4, "sRGB.icm", "default_cmyk.icc", 2, true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Lcms, grid16_4to3, "default_cmyk.icc", "sRGB.icm", 2, true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Lcms, grid16_4to4, "default_cmyk.icc", "test-cmyk-press.icc", 2, true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Lcms, grid8_3to3, "sRGB.icm", "ProPhoto.icm", 1, true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Lcms, grid8_3to4, "sRGB.icm", "default_cmyk.icc", 1, true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Lcms, grid8_4to3, "default_cmyk.icc", "sRGB.icm", 1, true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Lcms, grid8_4to4, "default_cmyk.icc", "test-cmyk-press.icc", 1, true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Lcms, matrix16_3to3, "sRGB.icm", "ClayRGB1998.icm", 2, false)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Lcms, matrix8_3to3, "sRGB.icm", "ClayRGB1998.icm", 1, false)
    ->Unit(benchmark::kMillisecond);

#endif

}  // namespace

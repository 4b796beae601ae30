// Image translation against packed translation plus a repacking written out here channel by
// channel: every format pair the transforms of the test profiles admit, in every kernel variant;
// then widths, strides, alignment, the same buffer, threads and the refusals.
#include "kernels/image_translate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "kernels/kernel_variant.h"
#include "qv2/extensions.h"
#include "support/profile_fixtures.h"
#include "support/random.h"

using namespace qv2;
using fixtures::Random;

namespace {

enum Type { I8, I16, F32 };

// A layout as its stored channels, in order: R G B C M Y K, A alpha, X padding, V grey.
struct Format {
    u32 value;
    const char *name;
    const char *channels;
    Type type;
};

constexpr Format FORMATS[] = {
    {QV2_PIXEL_GREY8, "GREY8", "V", I8},           {QV2_PIXEL_GREY16, "GREY16", "V", I16},
    {QV2_PIXEL_GREY_F32, "GREY_F32", "V", F32},    {QV2_PIXEL_RGB8, "RGB8", "RGB", I8},
    {QV2_PIXEL_RGB16, "RGB16", "RGB", I16},        {QV2_PIXEL_RGB_F32, "RGB_F32", "RGB", F32},
    {QV2_PIXEL_BGR8, "BGR8", "BGR", I8},           {QV2_PIXEL_BGR16, "BGR16", "BGR", I16},
    {QV2_PIXEL_RGBA8, "RGBA8", "RGBA", I8},        {QV2_PIXEL_RGBA16, "RGBA16", "RGBA", I16},
    {QV2_PIXEL_RGBA_F32, "RGBA_F32", "RGBA", F32}, {QV2_PIXEL_BGRA8, "BGRA8", "BGRA", I8},
    {QV2_PIXEL_BGRA16, "BGRA16", "BGRA", I16},     {QV2_PIXEL_ARGB8, "ARGB8", "ARGB", I8},
    {QV2_PIXEL_ABGR8, "ABGR8", "ABGR", I8},        {QV2_PIXEL_RGBX8, "RGBX8", "RGBX", I8},
    {QV2_PIXEL_BGRX8, "BGRX8", "BGRX", I8},        {QV2_PIXEL_CMYK8, "CMYK8", "CMYK", I8},
    {QV2_PIXEL_CMYK16, "CMYK16", "CMYK", I16},     {QV2_PIXEL_CMYK_F32, "CMYK_F32", "CMYK", F32},
};

// A format value with its flags, taken apart for the reference.
struct Layout {
    const Format *base;
    u32 flags;
    u32 value() const { return base->value | flags; }
    std::size_t stored() const { return std::strlen(base->channels); }
    std::size_t sampleBytes() const { return base->type == I8 ? 1 : base->type == I16 ? 2 : 4; }
    std::size_t pixelBytes() const { return stored() * sampleBytes(); }
    int find(char c) const {
        const char *p = std::strchr(base->channels, c);
        return p ? int(p - base->channels) : -1;
    }
    bool hasAlpha() const { return find('A') >= 0; }
    bool grey() const { return find('V') >= 0; }
    u32 colours() const { return grey() ? 1 : find('C') >= 0 ? 4 : 3; }
    bool premultiplied() const { return (flags & QV2_PIXEL_PREMULTIPLIED) != 0; }
    bool swapped() const { return (flags & QV2_PIXEL_SWAP_BYTES) != 0; }
    bool inverted() const { return (flags & QV2_PIXEL_INVERTED) != 0; }
    u32 max() const { return base->type == I8 ? 255 : 65535; }
    // Stored index of colour channel c of the kernel's samples.
    int colour(u32 c) const {
        if (grey()) return 0;
        static const char RGB[] = "RGB", CMYK[] = "CMYK";
        return find(colours() == 4 ? CMYK[c] : RGB[c]);
    }
    std::string label() const {
        std::string s = base->name;
        if (premultiplied()) s += "+premultiplied";
        if (swapped()) s += "+swapped";
        if (inverted()) s += "+inverted";
        return s;
    }
};

// Every format with every flag that means something for it.
std::vector<Layout> AllLayouts() {
    std::vector<Layout> layouts;
    for (const Format &f : FORMATS) {
        const Layout plain{&f, 0};
        layouts.push_back(plain);
        if (plain.hasAlpha()) layouts.push_back({&f, QV2_PIXEL_PREMULTIPLIED});
        if (f.type == I16) layouts.push_back({&f, QV2_PIXEL_SWAP_BYTES});
        if (f.type == I16 && plain.hasAlpha())
            layouts.push_back({&f, QV2_PIXEL_SWAP_BYTES | QV2_PIXEL_PREMULTIPLIED});
        if (plain.colours() == 4) layouts.push_back({&f, QV2_PIXEL_INVERTED});
    }
    return layouts;
}

// ---- Stored samples ----

u32 GetInt(const u8 *pixel, const Layout &s, int index) {
    const u8 *p = pixel + std::size_t(index) * s.sampleBytes();
    if (s.base->type == I8) return p[0];
    // Host order is little-endian on every machine the tests run on.
    const u32 lo = p[0], hi = p[1];
    return s.swapped() ? (lo << 8) | hi : (hi << 8) | lo;
}
void PutInt(u8 *pixel, const Layout &s, int index, u32 v) {
    u8 *p = pixel + std::size_t(index) * s.sampleBytes();
    if (s.base->type == I8) {
        p[0] = u8(v);
    } else if (s.swapped()) {
        p[0] = u8(v >> 8);
        p[1] = u8(v);
    } else {
        p[0] = u8(v);
        p[1] = u8(v >> 8);
    }
}
float GetFloat(const u8 *pixel, int index) {
    float f;
    std::memcpy(&f, pixel + 4 * std::size_t(index), 4);
    return f;
}
void PutFloat(u8 *pixel, int index, float f) { std::memcpy(pixel + 4 * std::size_t(index), &f, 4); }

// NaN, -0 and what is below 0 give +0.
double Clip(double f) { return std::isnan(f) || f <= 0.0 ? 0.0 : f > 1.0 ? 1.0 : f; }
u32 Round(double v) { return u32(std::floor(v + 0.5)); }

// Depth changes of integers, rounding to nearest: 257 per step, or 256 for Lab colours.
u32 Narrow(u32 v, bool lab) {
    return lab ? std::min(255u, (2 * v + 256) / 512) : (2 * v + 257) / 514;
}
u32 Widen(u32 v, bool lab) { return lab ? v * 256 : v * 257; }

struct Kernel {
    bool wide;
    u32 channels;
    bool lab;
    u32 scale() const { return wide ? (lab ? 65280u : 65535u) : 255u; }
};

// One source pixel as the kernel's samples: divide, change the depth, round.
void ReferenceUnpack(const u8 *pixel, const Layout &s, const Kernel &k, u32 *out) {
    const u32 scale = k.scale();
    for (u32 c = 0; c < k.channels; ++c) {
        const int at = s.colour(s.grey() ? 0 : c);
        if (s.base->type == F32) {
            double v = GetFloat(pixel, at);
            if (s.inverted()) v = 1.0 - v;
            if (s.premultiplied()) {
                const double a = GetFloat(pixel, s.find('A'));
                v = a > 0 ? v / a : 0.0;
            }
            out[c] = Round(Clip(v) * scale);
            continue;
        }
        u32 v = GetInt(pixel, s, at);
        if (s.inverted()) v = s.max() - v;
        if (s.premultiplied()) {
            const u64 a = GetInt(pixel, s, s.find('A'));
            out[c] = a == 0 ? 0 : u32(std::min<u64>(scale, (2 * v * u64(scale) + a) / (2 * a)));
        } else if ((s.base->type == I16) == k.wide) {
            out[c] = v;
        } else {
            out[c] = k.wide ? Widen(v, k.lab) : Narrow(v, k.lab);
        }
    }
}

// The kernel's samples into one destination pixel, its alpha from the source pixel.
void ReferencePack(const u32 *samples, const Kernel &k, const u8 *source, const Layout &from,
                   u8 *pixel, const Layout &s) {
    const int alphaAt = s.find('A');
    const bool alphaIn = from.hasAlpha();
    if (s.base->type == F32) {
        float a = 1.0f;
        if (alphaIn)
            a = from.base->type == F32
                    ? float(Clip(GetFloat(source, from.find('A'))))
                    : float(double(GetInt(source, from, from.find('A'))) / from.max());
        for (u32 c = 0; c < s.colours(); ++c) {
            float v = float(double(samples[s.grey() ? 1 : c]) / k.scale());
            if (s.premultiplied()) v *= a;
            if (s.inverted()) v = 1.0f - v;
            PutFloat(pixel, s.colour(c), v);
        }
        if (alphaAt >= 0) PutFloat(pixel, alphaAt, a);
        return;
    }
    u32 a = s.max();
    if (alphaIn) {
        if (from.base->type == F32) {
            a = Round(Clip(GetFloat(source, from.find('A'))) * s.max());
        } else {
            a = GetInt(source, from, from.find('A'));
            if (from.max() != s.max()) a = s.max() > from.max() ? a * 257 : (2 * a + 257) / 514;
        }
    }
    for (u32 c = 0; c < s.colours(); ++c) {
        u32 v = samples[s.grey() ? 1 : c];
        if ((s.base->type == I16) != k.wide) v = k.wide ? Narrow(v, k.lab) : Widen(v, k.lab);
        if (s.premultiplied()) v = u32((2 * u64(v) * a + s.max()) / (2 * u64(s.max())));
        if (s.inverted()) v = s.max() - v;
        PutInt(pixel, s, s.colour(c), v);
    }
    if (alphaAt >= 0) PutInt(pixel, s, alphaAt, a);
}

// ---- Transforms of the test profiles ----

struct Case {
    const char *name;
    const char *from, *to;
    u32 intent;
};
constexpr Case CASES[] = {
    {"rgb-rgb", "sRGB.icm", "ClayRGB1998.icm", QV2_INTENT_RELATIVE},
    {"rgb-cmyk", "sRGB.icm", "default_cmyk.icc", QV2_INTENT_PERCEPTUAL},
    {"cmyk-rgb", "default_cmyk.icc", "sRGB.icm", QV2_INTENT_RELATIVE},
    {"cmyk-cmyk", "test-cmyk-press.icc", "default_cmyk.icc", QV2_INTENT_RELATIVE},
    {"lab-rgb", "lab.icc", "sRGB.icm", QV2_INTENT_RELATIVE},
    {"rgb-lab", "sRGB.icm", "lab.icc", QV2_INTENT_RELATIVE},
    {"grey-rgb", "grey", "sRGB.icm", QV2_INTENT_RELATIVE},
    {"rgb-grey", "sRGB.icm", "grey", QV2_INTENT_RELATIVE},
    {"cmyk-grey", "default_cmyk.icc", "grey", QV2_INTENT_PERCEPTUAL},
};

// "grey": a grey profile with a gamma 2.2 curve; else a file of the test data.
ProfileHandle OpenProfile(const char *name) {
    if (std::string(name) != "grey")
        return QV2OpenICCProfile(QV2_SOURCE_FILE, (std::string(QV2_TEST_DATA "/") + name).c_str(),
                                 0);
    fixture::Header h;
    h.colorSpace = Sig("GRAY");
    static const fixture::Bytes grey =
        fixture::Image({{Sig("kTRC"), fixture::Curve({563})}}, h);  // 2.2 in u8Fixed8
    return QV2OpenICCProfile(QV2_SOURCE_MEMORY, grey.data(), u32(grey.size()));
}

TransformHandle MakeTransform(const Case &c, bool wide) {
    ProfileHandle p[2] = {OpenProfile(c.from), OpenProfile(c.to)};
    const u32 intents[2] = {c.intent, c.intent};
    TransformHandle t = nullptr;
    if (p[0] && p[1])
        t = QV2CreateTransform(p, 2, intents, 2, nullptr, 0,
                               wide ? QV2_BUILD_AUTO16 : QV2_BUILD_AUTO8);
    QV2CloseProfile(p[0]);
    QV2CloseProfile(p[1]);
    return t;
}

struct Transforms {
    TransformHandle handles[std::size(CASES)][2] = {};
    Transforms() {
        for (std::size_t i = 0; i < std::size(CASES); ++i)
            for (int w = 0; w < 2; ++w) handles[i][w] = MakeTransform(CASES[i], w == 1);
    }
    ~Transforms() {
        for (auto &pair : handles)
            for (TransformHandle h : pair) QV2DeleteTransform(h);
    }
};

const Transforms &Shared() {
    static const Transforms t;
    return t;
}

Kernel KernelIn(TransformHandle t, bool wide) {
    return {wide, QV2GetInputChannels(t), QV2GetInputColorSpace(t) == Sig("Lab ")};
}
Kernel KernelOut(TransformHandle t, bool wide) {
    return {wide, QV2GetOutputChannels(t), QV2GetOutputColorSpace(t) == Sig("Lab ")};
}

bool Admits(const Layout &s, const Kernel &k, u32 space) {
    if (s.grey()) return k.channels == 3 && space == Sig("RGB ");
    return s.colours() == k.channels;
}

// Random samples with the edges over-represented: alpha 0 and full, NaN and out-of-range floats.
void FillImage(std::vector<u8> &image, const Layout &s, std::size_t pixels, std::size_t rowBytes,
               std::size_t rows, u32 seed) {
    Random rnd(seed * 2654435761u + 1);
    for (u8 &b : image) b = u8(rnd.next());
    if (s.base->type != F32 && !s.hasAlpha()) return;
    for (std::size_t y = 0; y < rows; ++y)
        for (std::size_t i = 0; i < pixels; ++i) {
            u8 *p = image.data() + y * rowBytes + i * s.pixelBytes();
            const u32 r = rnd.next();
            if (s.base->type == F32)
                for (int c = 0; c < int(s.stored()); ++c) {
                    const u32 q = rnd.next();
                    const float f = q % 31 == 0  ? std::numeric_limits<float>::quiet_NaN()
                                    : q % 7 == 0 ? float(int(q >> 8) % 3 - 1)
                                                 : float((q >> 8) % 12000) / 10000.0f - 0.1f;
                    PutFloat(p, c, f);
                }
            if (s.hasAlpha() && r % 5 == 0) {
                if (s.base->type == F32)
                    PutFloat(p, s.find('A'), (r >> 8) % 2 ? 0.0f : 1.0f);
                else
                    PutInt(p, s, s.find('A'), (r >> 8) % 2 ? 0 : s.max());
            }
        }
}

// The reference: repack into packed samples, QV2TranslateColors8/16, repack into the layout.
void Reference(TransformHandle t, bool wide, const Layout &from, const u8 *source,
               std::ptrdiff_t sourceRowBytes, const Layout &to, u8 *destination,
               std::ptrdiff_t destinationRowBytes, u32 width, u32 height) {
    const Kernel ki = KernelIn(t, wide), ko = KernelOut(t, wide);
    std::vector<u32> in(std::size_t(width) * ki.channels), out(std::size_t(width) * ko.channels);
    std::vector<u8> in8(in.size()), out8(out.size());
    std::vector<u16> in16(in.size()), out16(out.size());
    for (u32 y = 0; y < height; ++y) {
        const u8 *srcRow = source + std::ptrdiff_t(y) * sourceRowBytes;
        u8 *dstRow = destination + std::ptrdiff_t(y) * destinationRowBytes;
        for (u32 x = 0; x < width; ++x)
            ReferenceUnpack(srcRow + x * from.pixelBytes(), from, ki, &in[x * ki.channels]);
        if (wide) {
            for (std::size_t i = 0; i < in.size(); ++i) in16[i] = u16(in[i]);
            ASSERT_EQ(QV2TranslateColors16(t, in16.data(), width, out16.data()), 1u);
            for (std::size_t i = 0; i < out.size(); ++i) out[i] = out16[i];
        } else {
            for (std::size_t i = 0; i < in.size(); ++i) in8[i] = u8(in[i]);
            ASSERT_EQ(QV2TranslateColors8(t, in8.data(), width, out8.data()), 1u);
            for (std::size_t i = 0; i < out.size(); ++i) out[i] = out8[i];
        }
        for (u32 x = 0; x < width; ++x)
            ReferencePack(&out[x * ko.channels], ko, srcRow + x * from.pixelBytes(), from,
                          dstRow + x * to.pixelBytes(), to);
    }
}

std::vector<KernelVariant> Variants() {
    std::vector<KernelVariant> v;
    for (u32 i = 0; i < KERNEL_VARIANT_COUNT; ++i)
        if (KernelVariantSupported(KernelVariant(i))) v.push_back(KernelVariant(i));
    return v;
}

// One image through both, in every kernel variant; the destination starts as random bytes (the
// padding bytes must keep them). The source's rows are srcRow bytes apart, from its byte `start`;
// the destination's rows are odd in length when `start` is odd, even otherwise.
void ExpectImageSameAsReference(TransformHandle t, bool wide, const Layout &from, const Layout &to,
                                const std::vector<u8> &source, std::size_t srcRow, u32 width,
                                u32 height, u32 seed, const std::string &where,
                                std::size_t start = 1) {
    const std::size_t dstRow = width * to.pixelBytes() + (start % 2 ? 5 : 4);
    std::vector<u8> initial(dstRow * height + 1);
    Random rnd(seed + 99);
    for (u8 &b : initial) b = u8(rnd.next());
    std::vector<u8> expected = initial;
    Reference(t, wide, from, source.data() + start, std::ptrdiff_t(srcRow), to,
              expected.data() + start, std::ptrdiff_t(dstRow), width, height);
    for (KernelVariant v : Variants()) {
        std::vector<u8> got = initial;
        ASSERT_EQ(TranslateImage(t, source.data() + start, from.value(), std::ptrdiff_t(srcRow),
                                 got.data() + start, to.value(), std::ptrdiff_t(dstRow), width,
                                 height, 1, v),
                  1u)
            << where;
        if (got != expected) {
            std::size_t at = 0;
            while (got[at] == expected[at]) ++at;
            const std::size_t byte = at - start;
            FAIL() << where << " in variant " << KernelVariantName(v) << ": byte " << byte
                   << " of the image (" << byte % dstRow / to.pixelBytes() << ", " << byte / dstRow
                   << ") is " << int(got[at]) << ", expected " << int(expected[at]);
        }
    }
}

// The same for random pixels: rows padded to odd lengths at odd addresses; and where both sides
// have the 16-bit kernel's depth, rows of even length at the buffers' starts too (16-bit samples
// at even addresses go straight to the kernels).
void ExpectSameAsReference(TransformHandle t, bool wide, const Layout &from, const Layout &to,
                           u32 width, u32 height, u32 seed, const std::string &where) {
    const bool direct = wide && from.base->type == I16 && to.base->type == I16;
    for (const bool odd : {true, false}) {
        if (!odd && !direct) break;
        const std::size_t srcRow = width * from.pixelBytes() + (odd ? 3 : 8);
        std::vector<u8> source(srcRow * height + 1);
        FillImage(source, from, width, srcRow, height, seed);
        ExpectImageSameAsReference(t, wide, from, to, source, srcRow, width, height, seed,
                                   where + (odd ? " (odd rows)" : " (even rows)"), odd ? 1 : 0);
        if (::testing::Test::HasFailure()) return;
    }
}

Layout LayoutOf(u32 value, u32 flags = 0) {
    for (const Layout &s : AllLayouts())
        if (s.base->value == value && s.flags == flags) return s;
    ADD_FAILURE() << "no layout " << value;
    return AllLayouts()[0];
}

}  // namespace

// Every admitted pair of every transform: 8-bit and 16-bit kernels, every layout and flag.
TEST(ImageTranslate, EveryFormatPairMatchesPackedTranslation) {
    const std::vector<Layout> layouts = AllLayouts();
    u32 seed = 1, pairs = 0;
    for (std::size_t i = 0; i < std::size(CASES); ++i) {
        for (int w = 0; w < 2; ++w) {
            TransformHandle t = Shared().handles[i][w];
            ASSERT_NE(t, nullptr) << CASES[i].name;
            const Kernel ki = KernelIn(t, w == 1), ko = KernelOut(t, w == 1);
            for (const Layout &from : layouts) {
                if (!Admits(from, ki, QV2GetInputColorSpace(t))) continue;
                for (const Layout &to : layouts) {
                    if (!Admits(to, ko, QV2GetOutputColorSpace(t))) continue;
                    ++pairs;
                    const std::string where = std::string(CASES[i].name) +
                                              (w ? " 16-bit " : " 8-bit ") + from.label() + " -> " +
                                              to.label();
                    // Long enough for two AVX2 blocks and a tail.
                    ExpectSameAsReference(t, w == 1, from, to, 21 + seed % 5, 2, seed, where);
                    if (HasFatalFailure() || HasFailure()) return;
                    ++seed;
                }
            }
        }
    }
    EXPECT_GT(pairs, 2000u);
}

// Widths around every block and chunk size, on the layouts with vector repacking: byte
// shuffles; premultiplied 8-bit pixels divided and multiplied; 8 and 16 bits widened and
// narrowed (Lab colours by 256); floats converted, straight into the kernel's samples or the
// destination, or through the shuffles.
TEST(ImageTranslate, WidthsAndRowSteps) {
    const auto layoutOf = [](u32 value, u32 flags = 0) { return LayoutOf(value, flags); };
    constexpr u32 PREMULTIPLIED = QV2_PIXEL_PREMULTIPLIED, SWAP = QV2_PIXEL_SWAP_BYTES;
    struct Pair {
        std::size_t transform;
        int wide;
        Layout from, to;
    };
    const Pair pairs[] = {
        {0, 0, layoutOf(QV2_PIXEL_BGRA8), layoutOf(QV2_PIXEL_BGRA8)},
        {0, 1, layoutOf(QV2_PIXEL_RGBA16), layoutOf(QV2_PIXEL_RGBA16)},
        {0, 0, layoutOf(QV2_PIXEL_RGB8), layoutOf(QV2_PIXEL_BGRX8)},
        {0, 1, layoutOf(QV2_PIXEL_RGB16, QV2_PIXEL_SWAP_BYTES), layoutOf(QV2_PIXEL_RGB8)},
        {1, 0, layoutOf(QV2_PIXEL_ARGB8, QV2_PIXEL_PREMULTIPLIED), layoutOf(QV2_PIXEL_CMYK8)},
        {2, 1, layoutOf(QV2_PIXEL_CMYK8, QV2_PIXEL_INVERTED), layoutOf(QV2_PIXEL_RGBA16)},
        {0, 0, layoutOf(QV2_PIXEL_BGRA8, PREMULTIPLIED), layoutOf(QV2_PIXEL_BGRA8, PREMULTIPLIED)},
        {0, 0, layoutOf(QV2_PIXEL_ARGB8, PREMULTIPLIED), layoutOf(QV2_PIXEL_RGBA16)},
        {0, 0, layoutOf(QV2_PIXEL_RGBA16, SWAP), layoutOf(QV2_PIXEL_BGRA16)},
        {0, 0, layoutOf(QV2_PIXEL_RGBA8), layoutOf(QV2_PIXEL_RGBA16, SWAP)},
        {0, 1, layoutOf(QV2_PIXEL_BGRA8), layoutOf(QV2_PIXEL_ABGR8, PREMULTIPLIED)},
        {0, 1, layoutOf(QV2_PIXEL_RGB16, SWAP), layoutOf(QV2_PIXEL_RGBA8)},
        {0, 1, layoutOf(QV2_PIXEL_RGB_F32), layoutOf(QV2_PIXEL_RGB_F32)},
        {0, 1, layoutOf(QV2_PIXEL_RGBA_F32), layoutOf(QV2_PIXEL_GREY_F32)},
        {0, 0, layoutOf(QV2_PIXEL_GREY_F32), layoutOf(QV2_PIXEL_RGBA_F32)},
        {1, 0, layoutOf(QV2_PIXEL_RGB_F32), layoutOf(QV2_PIXEL_CMYK_F32, QV2_PIXEL_INVERTED)},
        {2, 0, layoutOf(QV2_PIXEL_CMYK16, QV2_PIXEL_INVERTED), layoutOf(QV2_PIXEL_BGRX8)},
        {2, 0, layoutOf(QV2_PIXEL_CMYK16), layoutOf(QV2_PIXEL_RGB_F32)},
        {4, 1, layoutOf(QV2_PIXEL_RGB_F32), layoutOf(QV2_PIXEL_RGB8)},
        {4, 1, layoutOf(QV2_PIXEL_RGB8), layoutOf(QV2_PIXEL_RGB16)},
        {4, 0, layoutOf(QV2_PIXEL_RGB16, SWAP), layoutOf(QV2_PIXEL_RGB_F32)},
        {5, 0, layoutOf(QV2_PIXEL_RGB8), layoutOf(QV2_PIXEL_RGB16)},
        {5, 1, layoutOf(QV2_PIXEL_RGB8), layoutOf(QV2_PIXEL_RGB8)},
        // Alphas converted to the destination's depth beside the colours.
        {0, 1, layoutOf(QV2_PIXEL_RGBA16, SWAP), layoutOf(QV2_PIXEL_RGBA8)},
        {0, 1, layoutOf(QV2_PIXEL_RGBA_F32), layoutOf(QV2_PIXEL_RGBA_F32)},
        {0, 1, layoutOf(QV2_PIXEL_RGBA_F32), layoutOf(QV2_PIXEL_BGRA16)},
        {0, 0, layoutOf(QV2_PIXEL_RGBA_F32), layoutOf(QV2_PIXEL_ARGB8, PREMULTIPLIED)},
        {0, 0, layoutOf(QV2_PIXEL_BGRA8), layoutOf(QV2_PIXEL_RGBA_F32)},
        {0, 1, layoutOf(QV2_PIXEL_RGBA16), layoutOf(QV2_PIXEL_RGBA_F32)},
        // Premultiplied pixels of other depths.
        {0, 1, layoutOf(QV2_PIXEL_RGBA16, PREMULTIPLIED),
         layoutOf(QV2_PIXEL_BGRA16, PREMULTIPLIED)},
        {0, 1, layoutOf(QV2_PIXEL_BGRA8, PREMULTIPLIED),
         layoutOf(QV2_PIXEL_RGBA16, SWAP | PREMULTIPLIED)},
        {0, 0, layoutOf(QV2_PIXEL_RGBA16, SWAP | PREMULTIPLIED),
         layoutOf(QV2_PIXEL_RGBA8, PREMULTIPLIED)},
        {0, 1, layoutOf(QV2_PIXEL_RGBA_F32, PREMULTIPLIED),
         layoutOf(QV2_PIXEL_RGBA_F32, PREMULTIPLIED)},
        {0, 0, layoutOf(QV2_PIXEL_ARGB8, PREMULTIPLIED),
         layoutOf(QV2_PIXEL_RGBA_F32, PREMULTIPLIED)},
    };
    for (const Pair &p : pairs) {
        TransformHandle t = Shared().handles[p.transform][p.wide];
        for (u32 width = 1; width <= 67; ++width)
            ExpectSameAsReference(
                t, p.wide == 1, p.from, p.to, width, 1, width,
                p.from.label() + " -> " + p.to.label() + " width " + std::to_string(width));
        ExpectSameAsReference(t, p.wide == 1, p.from, p.to, 5000, 2, 7,
                              p.from.label() + " -> " + p.to.label() + " width 5000");
    }
}

// Every (colour, alpha) pair of premultiplied 8-bit pixels, divided on the way in and multiplied
// on the way out, in 8-bit and 16-bit kernels; and every (kernel output, alpha) pair met when
// straight pixels are premultiplied (grey ramps give the kernel every output value or nearly).
TEST(ImageTranslate, EveryPremultipliedValueAndAlpha) {
    const u32 width = 256, height = 256;
    // Alpha last and first, each into the other order.
    const u32 layouts[][2] = {{QV2_PIXEL_BGRA8, QV2_PIXEL_ABGR8},
                              {QV2_PIXEL_ARGB8, QV2_PIXEL_RGBA8}};
    for (const auto &[base, out] : layouts)
        for (const u32 flags : {u32(QV2_PIXEL_PREMULTIPLIED), 0u}) {
            const Layout from = LayoutOf(base, flags);
            const std::size_t row = width * 4 + 1;
            std::vector<u8> source(row * height + 1);
            for (u32 y = 0; y < height; ++y)
                for (u32 x = 0; x < width; ++x) {
                    u8 *p = source.data() + 1 + y * row + x * 4;
                    PutInt(p, from, from.colour(0), x);
                    PutInt(p, from, from.colour(1), flags ? 255 - x : x);
                    PutInt(p, from, from.colour(2), flags ? x ^ 0x5A : x);
                    PutInt(p, from, from.find('A'), y);
                }
            for (int w = 0; w < 2; ++w)
                ExpectImageSameAsReference(
                    Shared().handles[0][w], w == 1, from, LayoutOf(out, QV2_PIXEL_PREMULTIPLIED),
                    source, row, width, height, 3, from.label() + (w ? " 16-bit" : " 8-bit"));
        }
}

// Images of many pixels (the 8-bit matrix-shaper kernels then add table entries built for the
// image): every pair of four-sample 8-bit layouts through the RGB to RGB transform, and from
// BGRA8 through the grey to RGB one; and layouts repacked for the kernel on packed samples; in
// every kernel variant.
TEST(ImageTranslate, ManyPixelsOfMatrixShaperLayouts) {
    const u32 layouts[] = {QV2_PIXEL_RGBA8, QV2_PIXEL_BGRA8, QV2_PIXEL_ARGB8,
                           QV2_PIXEL_ABGR8, QV2_PIXEL_RGBX8, QV2_PIXEL_BGRX8};
    const u32 width = 300, height = 55;
    u32 seed = 700;
    for (std::size_t i : {std::size_t(0), std::size_t(6)}) {
        for (u32 from : layouts) {
            if (i != 0 && from != QV2_PIXEL_BGRA8) continue;
            for (u32 to : layouts) {
                const Layout in = LayoutOf(from), out = LayoutOf(to);
                ExpectSameAsReference(
                    Shared().handles[i][0], false, in, out, width, height, ++seed,
                    std::string(CASES[i].name) + " " + in.label() + " -> " + out.label());
                if (HasFailure()) return;
            }
        }
    }
    const std::pair<Layout, Layout> repacked[] = {
        {LayoutOf(QV2_PIXEL_RGB8), LayoutOf(QV2_PIXEL_BGR8)},
        {LayoutOf(QV2_PIXEL_BGRA8, QV2_PIXEL_PREMULTIPLIED),
         LayoutOf(QV2_PIXEL_BGRA8, QV2_PIXEL_PREMULTIPLIED)},
        {LayoutOf(QV2_PIXEL_RGBA16), LayoutOf(QV2_PIXEL_RGB8)},
        {LayoutOf(QV2_PIXEL_RGB_F32), LayoutOf(QV2_PIXEL_ARGB8)},
    };
    for (const auto &[in, out] : repacked) {
        ExpectSameAsReference(Shared().handles[0][0], false, in, out, width, height, ++seed,
                              std::string("rgb-rgb ") + in.label() + " -> " + out.label());
        if (HasFailure()) return;
    }
}

// Bottom-up rows, rows padded to an odd length, the same buffer in and out, threads; on an
// image below and one above the size that builds tables for the 8-bit matrix-shaper kernel.
TEST(ImageTranslate, StridesSameBufferAndThreads) {
    for (const u32 size : {0u, 1u}) {
        TransformHandle t = Shared().handles[0][0];
        const u32 width = size ? 131 : 97, height = size ? 137 : 41;
        const std::size_t row = width * 4;
        std::vector<u8> source(row * height);
        Random rnd(5);
        for (u8 &b : source) b = u8(rnd.next());
        std::vector<u8> topDown(row * height);
        ASSERT_EQ(QV2TranslateImage(t, source.data(), QV2_PIXEL_BGRA8, std::ptrdiff_t(row),
                                    topDown.data(), QV2_PIXEL_RGBA8, std::ptrdiff_t(row), width,
                                    height, 1),
                  1u);
        // The same rows read and written last to first.
        std::vector<u8> bottomUp(row * height);
        ASSERT_EQ(QV2TranslateImage(t, source.data() + row * (height - 1), QV2_PIXEL_BGRA8,
                                    -std::ptrdiff_t(row), bottomUp.data() + row * (height - 1),
                                    QV2_PIXEL_RGBA8, -std::ptrdiff_t(row), width, height, 3),
                  1u);
        EXPECT_EQ(bottomUp, topDown);
        // Read bottom-up, written top-down: the rows come out mirrored.
        std::vector<u8> flipped(row * height);
        ASSERT_EQ(QV2TranslateImage(t, source.data() + row * (height - 1), QV2_PIXEL_BGRA8,
                                    -std::ptrdiff_t(row), flipped.data(), QV2_PIXEL_RGBA8,
                                    std::ptrdiff_t(row), width, height, 2),
                  1u);
        for (u32 y = 0; y < height; ++y)
            ASSERT_EQ(0, std::memcmp(flipped.data() + y * row,
                                     topDown.data() + (height - 1 - y) * row, row));
        for (u32 threads : {0u, 1u, 2u, 7u, 16u, 1000u}) {
            std::vector<u8> got(row * height);
            ASSERT_EQ(QV2TranslateImage(t, source.data(), QV2_PIXEL_BGRA8, std::ptrdiff_t(row),
                                        got.data(), QV2_PIXEL_RGBA8, std::ptrdiff_t(row), width,
                                        height, threads),
                      1u);
            EXPECT_EQ(got, topDown) << threads << " threads";
            // In place, with the same threads.
            std::vector<u8> inPlace = source;
            ASSERT_EQ(QV2TranslateImage(t, inPlace.data(), QV2_PIXEL_BGRA8, std::ptrdiff_t(row),
                                        inPlace.data(), QV2_PIXEL_RGBA8, std::ptrdiff_t(row), width,
                                        height, threads),
                      1u);
            EXPECT_EQ(inPlace, topDown) << threads << " threads, in place";
        }
    }
}

// The repackings that convert samples (premultiplied, depth-changing, float) give the same
// bytes bottom-up and on any number of threads: each thread has buffers of its own.
TEST(ImageTranslate, ConvertingRepackingsOnThreadsAndBottomUp) {
    struct Pair {
        int wide;
        Layout from, to;
    };
    const Pair pairs[] = {
        {0, LayoutOf(QV2_PIXEL_BGRA8, QV2_PIXEL_PREMULTIPLIED),
         LayoutOf(QV2_PIXEL_BGRA8, QV2_PIXEL_PREMULTIPLIED)},
        {1, LayoutOf(QV2_PIXEL_RGBA_F32), LayoutOf(QV2_PIXEL_RGBA16, QV2_PIXEL_PREMULTIPLIED)},
        {1, LayoutOf(QV2_PIXEL_RGBA16, QV2_PIXEL_SWAP_BYTES), LayoutOf(QV2_PIXEL_RGBA8)},
    };
    for (const Pair &p : pairs) {
        TransformHandle t = Shared().handles[0][p.wide];
        const u32 width = 1500, height = 37;  // rows of two chunks, the second one short
        const std::size_t inRow = width * p.from.pixelBytes(), outRow = width * p.to.pixelBytes();
        std::vector<u8> source(inRow * height);
        FillImage(source, p.from, width, inRow, height, 11);
        std::vector<u8> once(outRow * height);
        ASSERT_EQ(
            QV2TranslateImage(t, source.data(), p.from.value(), std::ptrdiff_t(inRow), once.data(),
                              p.to.value(), std::ptrdiff_t(outRow), width, height, 1),
            1u);
        for (u32 threads : {2u, 7u, 16u}) {
            std::vector<u8> got(outRow * height);
            ASSERT_EQ(
                QV2TranslateImage(t, source.data() + inRow * (height - 1), p.from.value(),
                                  -std::ptrdiff_t(inRow), got.data() + outRow * (height - 1),
                                  p.to.value(), -std::ptrdiff_t(outRow), width, height, threads),
                1u);
            EXPECT_EQ(got, once) << p.from.label() << " -> " << p.to.label() << ", " << threads
                                 << " threads";
        }
    }
}

// The same buffer for every pair of layouts of one pixel size, with premultiplied alpha and
// depth changes, against separate buffers.
TEST(ImageTranslate, SameBufferForEveryLayoutOfOneSize) {
    const std::vector<Layout> layouts = AllLayouts();
    for (int w = 0; w < 2; ++w) {
        TransformHandle t = Shared().handles[0][w];
        for (const Layout &from : layouts)
            for (const Layout &to : layouts) {
                if (from.pixelBytes() != to.pixelBytes() || from.colours() != 3 ||
                    to.colours() != 3)
                    continue;
                const u32 width = 109, height = 3;  // a whole chunk of 64 and a tail
                const std::size_t row = width * from.pixelBytes();
                std::vector<u8> image(row * height);
                FillImage(image, from, width, row, height, u32(w + 3));
                std::vector<u8> apart = image;  // padding bytes keep what the source held
                ASSERT_EQ(QV2TranslateImage(t, image.data(), from.value(), std::ptrdiff_t(row),
                                            apart.data(), to.value(), std::ptrdiff_t(row), width,
                                            height, 1),
                          1u);
                ASSERT_EQ(QV2TranslateImage(t, image.data(), from.value(), std::ptrdiff_t(row),
                                            image.data(), to.value(), std::ptrdiff_t(row), width,
                                            height, 1),
                          1u);
                // Float NaN payloads aside, the bytes are the same.
                std::size_t at = 0;
                while (at < image.size() && image[at] == apart[at]) ++at;
                EXPECT_EQ(at, image.size()) << from.label() << " -> " << to.label() << " "
                                            << int(image[at]) << " " << int(apart[at]);
            }
    }
}

TEST(ImageTranslate, RefusesWhatItCannotDo) {
    TransformHandle rgb = Shared().handles[0][0], toCmyk = Shared().handles[1][1];
    TransformHandle fromCmyk = Shared().handles[2][1];
    std::vector<u8> a(4096), b(4096);
    const auto call = [&](TransformHandle t, const void *src, u32 sf, std::ptrdiff_t sr, void *dst,
                          u32 df, std::ptrdiff_t dr, u32 w, u32 h) {
        QV2ResetErrorCode();
        const u32 r = QV2TranslateImage(t, src, sf, sr, dst, df, dr, w, h, 1);
        return r == 0 ? QV2GetLastError() : 0u;
    };
    const u32 RGBA = QV2_PIXEL_RGBA8;
    EXPECT_EQ(call(rgb, a.data(), RGBA, 64, b.data(), RGBA, 64, 16, 4), 0u);
    EXPECT_EQ(call(rgb, a.data(), RGBA, 64, b.data(), RGBA, 64, 16, 0), 0u);  // no rows
    EXPECT_EQ(call(nullptr, a.data(), RGBA, 64, b.data(), RGBA, 64, 16, 4), 11u);
    EXPECT_EQ(call(rgb, nullptr, RGBA, 64, b.data(), RGBA, 64, 16, 4), 11u);
    EXPECT_EQ(call(rgb, a.data(), RGBA, 64, nullptr, RGBA, 64, 16, 4), 11u);
    EXPECT_EQ(call(rgb, a.data(), RGBA, 64, b.data(), RGBA, 64, 0, 4), 11u);  // empty rows
    // Unknown layouts and flags, and flags that mean nothing for the layout.
    for (u32 bad : {0u, 21u, 0xFFFFu, RGBA | 0x80000u, QV2_PIXEL_RGB8 | QV2_PIXEL_PREMULTIPLIED,
                    RGBA | QV2_PIXEL_SWAP_BYTES, RGBA | QV2_PIXEL_INVERTED})
        EXPECT_EQ(call(rgb, a.data(), bad, 64, b.data(), RGBA, 64, 16, 4), 11u) << bad;
    // Channels that are not the transform's.
    EXPECT_EQ(call(rgb, a.data(), QV2_PIXEL_CMYK8, 64, b.data(), RGBA, 64, 16, 4), 11u);
    EXPECT_EQ(call(rgb, a.data(), RGBA, 64, b.data(), QV2_PIXEL_CMYK8, 64, 16, 4), 11u);
    EXPECT_EQ(call(toCmyk, a.data(), QV2_PIXEL_RGB16, 96, b.data(), QV2_PIXEL_RGB16, 96, 16, 4),
              11u);
    EXPECT_EQ(call(fromCmyk, a.data(), QV2_PIXEL_GREY16, 32, b.data(), QV2_PIXEL_RGB16, 96, 16, 4),
              11u);
    // Rows shorter than a row of pixels, and sizes past any address.
    EXPECT_EQ(call(rgb, a.data(), RGBA, 63, b.data(), RGBA, 64, 16, 4), 11u);
    EXPECT_EQ(call(rgb, a.data(), RGBA, 0, b.data(), RGBA, 64, 16, 4), 11u);
    EXPECT_EQ(call(rgb, a.data(), RGBA, 0, b.data(), RGBA, 64, 16, 1), 0u);  // one row: any step
    const std::ptrdiff_t huge = std::numeric_limits<std::ptrdiff_t>::max() / 2;
    EXPECT_EQ(call(rgb, a.data(), RGBA, huge, b.data(), RGBA, 64, 16, 4), 11u);
    EXPECT_EQ(call(rgb, a.data(), RGBA, std::numeric_limits<std::ptrdiff_t>::min(), b.data(), RGBA,
                   64, 16, 4),
              11u);
    EXPECT_EQ(call(rgb, a.data(), RGBA, 64, b.data(), RGBA, 64, 0xFFFFFFFFu, 0xFFFFFFFFu), 11u);
    // Overlapping images other than one and the same.
    EXPECT_EQ(call(rgb, a.data(), RGBA, 64, a.data() + 4, RGBA, 64, 15, 4), 11u);
    EXPECT_EQ(call(rgb, a.data(), RGBA, 64, a.data(), RGBA, 128, 16, 4), 11u);
    EXPECT_EQ(call(rgb, a.data(), QV2_PIXEL_RGB8, 64, a.data(), RGBA, 64, 16, 4), 11u);
    // A deleted handle is a null one.
    TransformHandle gone = MakeTransform(CASES[0], false);
    QV2DeleteTransform(gone);
    EXPECT_EQ(call(gone, a.data(), RGBA, 64, b.data(), RGBA, 64, 16, 4), 11u);
}

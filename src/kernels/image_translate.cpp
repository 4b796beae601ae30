#include "kernels/image_translate.h"

#include <atomic>
#include <cstdint>
#include <cstring>

#include "core/signatures.h"
#include "core/status.h"
#include "core/transform_object.h"
#include "kernels/image_repack.h"
#include "kernels/kernels.h"
#include "kernels/pixel_formats.h"
#include "platform/worker_threads.h"

namespace qv2 {

namespace {

// Pixels per chunk: the two packed buffers of a chunk (at most 8 KB each) stay in the cache.
constexpr u32 CHUNK = 1024;
// Rows whose samples the kernels take as they are go through in runs of this many pixels.
constexpr u32 DIRECT_RUN = 1u << 20;

enum class Conversion : u8 { NONE, NARROW, FLOAT };
// The source's samples converted to the destination's depth for its alpha, when the packing's
// shuffles carry an alpha that changes depth in a way other than widening from 8 bits.
enum class AlphaConversion : u8 { NONE, NARROW, FROM_FLOAT, TO_FLOAT, CLIP };

// One side of the call: the image and what the kernel's samples are on that side.
struct Side {
    PixelFormat format;
    const u8 *base;
    std::ptrdiff_t rowBytes;
    u32 channels;  // the kernel's channels on this side
    u32 scale;     // the kernel's full-scale colour value: 255, 65535, or 65280 for 16-bit Lab
    bool lab;      // colour depths change by 256 instead of 257
};

struct Job {
    const void *object;
    bool grid;  // lookup-table kernel, else matrix-shaper
    KernelVariant variant;
    bool wide;  // 16-bit kernel
    Side in, out;
    u32 width, height;
    bool directIn, directOut;
    const RepackKernels *vector;    // null: every pixel repacked by the code below
    bool unpackVector, packVector;  // with the shuffle plans
    RepackPlan unpackPlan, packPlan;
    // Samples converted one by one before the unpacking shuffles (from the image into a buffer)
    // or before the packing ones (from the kernel's output); direct: the conversion's output is
    // already the kernel's samples or the destination's pixels.
    Conversion unpackConversion, packConversion;
    bool unpackConverted, packConverted;  // direct
    AlphaConversion alphaConversion;
    bool unpremultiply8;    // premultiplied 8-bit pixels into an 8-bit kernel
    bool unpremultiply;     // other premultiplied pixels
    bool premultiplyAfter;  // the destination's pixels premultiplied once written straight
    u8 unpremultiplyAt[4], premultiplyAt[4];  // stored places of R, G, B and alpha
    bool fourSamples;  // the kernel takes and gives the image's pixels as they lie
    MatrixPixelsKernel matrixPixels;
    MatrixPixelsKernel packedSums;  // run8 set: the 8-bit matrix-shaper kernel on packed samples
    u32 parts;
    u32 rowsPerTake;  // rows a thread takes at a time
    u32 codes[IMAGE_THREADS_MAX];
    // The next row no thread has taken, on a cache line of its own: the threads take bands of
    // rows as they finish, so a thread slowed by the rest of the machine holds no one up.
    alignas(64) std::atomic<u32> nextRow;
};

// ---- Sample values ----

u16 SwapBytes(u16 v) { return u16((v >> 8) | (v << 8)); }

u32 ReadInteger(const u8 *p, SampleType type, bool swapped) {
    if (type == SampleType::U8) return *p;
    u16 v;
    std::memcpy(&v, p, 2);
    return swapped ? SwapBytes(v) : v;
}

void WriteInteger(u8 *p, SampleType type, bool swapped, u32 value) {
    if (type == SampleType::U8) {
        *p = u8(value);
        return;
    }
    const u16 v = swapped ? SwapBytes(u16(value)) : u16(value);
    std::memcpy(p, &v, 2);
}

float ReadFloat(const u8 *p) {
    float f;
    std::memcpy(&f, p, 4);
    return f;
}

void WriteFloat(u8 *p, float f) { std::memcpy(p, &f, 4); }

// 0 to 1; NaN is 0.
double Clip(double f) { return f > 0.0 ? (f < 1.0 ? f : 1.0) : 0.0; }

u32 FromFloat(double f, u32 scale) { return u32(Clip(f) * scale + 0.5); }

u32 IntegerMax(SampleType type) { return type == SampleType::U8 ? 255u : 65535u; }

// A colour sample between 8 and 16 bits, rounded to nearest: (v + 128) / 257 is v / 257
// rounded, since 257 is odd.
u32 ChangeDepth(u32 v, bool fromWide, bool toWide, bool lab) {
    if (fromWide == toWide) return v;
    if (toWide) return lab ? v << 8 : v * 257u;
    if (lab) return v >= 65408u ? 255u : (v + 128u) >> 8;
    return (v + 128u) / 257u;
}

// An alpha sample in the destination's depth (alpha always scales by 257).
u32 AlphaInteger(const u8 *p, const PixelFormat &f, SampleType to) {
    const SampleType from = f.layout.type;
    const u8 *a = p + u32(f.layout.alpha) * f.layout.sampleBytes;
    if (from == SampleType::F32) return FromFloat(ReadFloat(a), IntegerMax(to));
    return ChangeDepth(ReadInteger(a, from, f.swapped), from == SampleType::U16,
                       to == SampleType::U16, false);
}

float AlphaFloat(const u8 *p, const PixelFormat &f) {
    const u8 *a = p + u32(f.layout.alpha) * f.layout.sampleBytes;
    if (f.layout.type == SampleType::F32) return float(Clip(ReadFloat(a)));
    return float(double(ReadInteger(a, f.layout.type, f.swapped)) / IntegerMax(f.layout.type));
}

// Multipliers that divide by 2 alpha for 8-bit alphas: floor(n * m >> 34) is floor(n / (2 a))
// for every n below 2^25 (m = ceil(2^34 / 2a), a at most 255).
struct HalfAlphaMultipliers {
    u64 m[256];
};
constexpr HalfAlphaMultipliers MakeHalfAlphaMultipliers() {
    HalfAlphaMultipliers t{};
    for (u64 a = 1; a < 256; ++a) t.m[a] = ((u64(1) << 34) + 2 * a - 1) / (2 * a);
    return t;
}
constexpr HalfAlphaMultipliers HALF_ALPHA = MakeHalfAlphaMultipliers();

// The straight colour of a premultiplied one in the kernel's scale: v * scale / alpha rounded
// half up, at most scale; 0 without alpha.
u32 Unpremultiply(u32 v, u32 alpha, u32 scale, bool eightBit) {
    if (alpha == 0) return 0;
    // Colours above their alpha (which premultiplied data should not hold) give full scale.
    const u64 numerator = 2 * u64(v < alpha ? v : alpha) * scale + alpha;
    if (eightBit) return u32((numerator * HALF_ALPHA.m[alpha]) >> 34);
    return u32(numerator / (2 * u64(alpha)));
}

// v * alpha / max rounded; max is 255 or 65535, odd, so no product lies half way.
u32 Premultiply(u32 v, u32 alpha, u32 max) {
    return max == 255 ? (v * alpha + 127) / 255 : (v * alpha + 32767) / 65535;
}

// ---- Repacking one pixel at a time (the reference the vector variants follow) ----

// The layout's fields are copied into locals first: stores through the sample pointers could
// alias the job, which would otherwise be read again after every store.
template <typename K, SampleType T>
void UnpackPixelsOf(const Job &job, const u8 *src, K *out, u32 count) {
    constexpr u32 BYTES = T == SampleType::U8 ? 1 : T == SampleType::U16 ? 2 : 4;
    const PixelFormat f = job.in.format;
    const u32 n = job.in.channels, scale = job.in.scale, pixelBytes = f.layout.pixelBytes;
    const bool wide = job.wide, lab = job.in.lab;
    u32 at[4];
    for (u32 c = 0; c < n; ++c) at[c] = u32(f.layout.order[f.layout.colours == 1 ? 0 : c]) * BYTES;
    const u32 alphaAt = f.premultiplied ? u32(f.layout.alpha) * BYTES : 0;
    for (u32 i = 0; i < count; ++i, src += pixelBytes, out += n) {
        if constexpr (T == SampleType::F32) {
            double alpha = 1.0;
            if (f.premultiplied) alpha = ReadFloat(src + alphaAt);
            for (u32 c = 0; c < n; ++c) {
                double v = ReadFloat(src + at[c]);
                if (f.inverted) v = 1.0 - v;
                if (f.premultiplied) v = alpha > 0.0 ? v / alpha : 0.0;
                out[c] = K(FromFloat(v, scale));
            }
        } else {
            constexpr u32 MAX = T == SampleType::U8 ? 255u : 65535u;
            u32 alpha = MAX;
            if (f.premultiplied) alpha = ReadInteger(src + alphaAt, T, f.swapped);
            for (u32 c = 0; c < n; ++c) {
                u32 v = ReadInteger(src + at[c], T, f.swapped);
                if (f.inverted) v = MAX - v;
                if (f.premultiplied)
                    v = Unpremultiply(v, alpha, scale, T == SampleType::U8);
                else
                    v = ChangeDepth(v, T == SampleType::U16, wide, lab);
                out[c] = K(v);
            }
        }
    }
}

template <typename K>
void UnpackPixels(const Job &job, const u8 *src, K *out, u32 count) {
    switch (job.in.format.layout.type) {
        case SampleType::U8:
            return UnpackPixelsOf<K, SampleType::U8>(job, src, out, count);
        case SampleType::U16:
            return UnpackPixelsOf<K, SampleType::U16>(job, src, out, count);
        default:
            return UnpackPixelsOf<K, SampleType::F32>(job, src, out, count);
    }
}

template <typename K, SampleType T>
void PackPixelsOf(const Job &job, const K *kernel, const u8 *src, u8 *dst, u32 count) {
    constexpr u32 BYTES = T == SampleType::U8 ? 1 : T == SampleType::U16 ? 2 : 4;
    const PixelFormat f = job.out.format, sf = job.in.format;
    const bool alphaIn = sf.layout.alpha >= 0, alphaOut = f.layout.alpha >= 0;
    const u32 n = job.out.channels, scale = job.out.scale, colours = f.layout.colours;
    const u32 srcPixel = sf.layout.pixelBytes, dstPixel = f.layout.pixelBytes;
    const bool wide = job.wide, lab = job.out.lab;
    u32 at[4];
    for (u32 c = 0; c < colours; ++c) at[c] = u32(f.layout.order[c]) * BYTES;
    const u32 alphaAt = alphaOut ? u32(f.layout.alpha) * BYTES : 0;
    for (u32 i = 0; i < count; ++i, kernel += n, src += srcPixel, dst += dstPixel) {
        if constexpr (T == SampleType::F32) {
            // The alpha is read before anything is written: the source may be this pixel.
            const float alpha = alphaIn ? AlphaFloat(src, sf) : 1.0f;
            for (u32 c = 0; c < colours; ++c) {
                float v = float(double(kernel[colours == 1 ? 1 : c]) / scale);
                if (f.premultiplied) v *= alpha;
                if (f.inverted) v = 1.0f - v;
                WriteFloat(dst + at[c], v);
            }
            if (alphaOut) WriteFloat(dst + alphaAt, alpha);
        } else {
            constexpr u32 MAX = T == SampleType::U8 ? 255u : 65535u;
            const u32 alpha = alphaIn ? AlphaInteger(src, sf, T) : MAX;
            for (u32 c = 0; c < colours; ++c) {
                u32 v = ChangeDepth(kernel[colours == 1 ? 1 : c], wide, T == SampleType::U16, lab);
                if (f.premultiplied) v = Premultiply(v, alpha, MAX);
                if (f.inverted) v = MAX - v;
                WriteInteger(dst + at[c], T, f.swapped, v);
            }
            if (alphaOut) WriteInteger(dst + alphaAt, T, f.swapped, alpha);
        }
    }
}

template <typename K>
void PackPixels(const Job &job, const K *kernel, const u8 *src, u8 *dst, u32 count) {
    switch (job.out.format.layout.type) {
        case SampleType::U8:
            return PackPixelsOf<K, SampleType::U8>(job, kernel, src, dst, count);
        case SampleType::U16:
            return PackPixelsOf<K, SampleType::U16>(job, kernel, src, dst, count);
        default:
            return PackPixelsOf<K, SampleType::F32>(job, kernel, src, dst, count);
    }
}

// ---- Byte-shuffle plans ----

bool Pairable(u32 bytes) { return bytes == 12 || bytes == 16; }

// Pixels per block: 4 (8-bit), 2 (16-bit) or 1 (float) when every side's block is then 12 or 16
// bytes, so that AVX2 can take two blocks at once; else as many as fit in 16 bytes on every side.
u32 BlockPixels(u32 sampleBytes, u32 readPixel, u32 writePixel, u32 alphaPixel, bool &pairs) {
    const u32 p = sampleBytes == 1 ? 4 : sampleBytes == 2 ? 2 : 1;
    pairs = Pairable(p * readPixel) && Pairable(p * writePixel) &&
            (alphaPixel == 0 || Pairable(p * alphaPixel));
    if (pairs) return p;
    u32 q = 16 / readPixel;
    if (16 / writePixel < q) q = 16 / writePixel;
    if (alphaPixel != 0 && 16 / alphaPixel < q) q = 16 / alphaPixel;
    return q;
}

void ClearPlan(RepackPlan &plan) {
    std::memset(&plan, 0, sizeof plan);
    std::memset(plan.take, 0x80, sizeof plan.take);
    std::memset(plan.alphaTake, 0x80, sizeof plan.alphaTake);
}

// Samples of readSample bytes stored as the layout says (the image, or a buffer of samples
// converted from it) to the kernel's packed samples of kernelSample bytes: the same depth, or
// 8 bits widened to 16 (v * 257, v * 256 for Lab colours).
bool PlanUnpack(const PixelLayout &l, u32 readSample, bool swapped, bool inverted, const Side &in,
                u32 kernelSample, RepackPlan &plan) {
    if (readSample != kernelSample && !(readSample == 1 && kernelSample == 2)) return false;
    const u32 pixelBytes = l.stored * readSample, packed = in.channels * kernelSample;
    ClearPlan(plan);
    plan.pixels = BlockPixels(kernelSample, pixelBytes, packed, 0, plan.pairs);
    if (plan.pixels == 0) return false;
    plan.readBytes = plan.pixels * pixelBytes;
    plan.writeBytes = plan.pixels * packed;
    for (u32 j = 0; j < plan.writeBytes; ++j) {
        const u32 pixel = j / packed, c = j % packed / kernelSample, b = j % kernelSample;
        const u32 at = pixel * pixelBytes + u32(l.order[l.colours == 1 ? 0 : c]) * readSample;
        if (readSample == kernelSample)
            plan.take[j] = u8(at + (swapped ? readSample - 1 - b : b));
        else
            plan.take[j] = b == 0 && in.lab ? u8(0x80) : u8(at);
        plan.flip[j] = inverted && plan.take[j] != 0x80 ? 0xFF : 0;
    }
    // The kernel's buffer has nothing to keep: bytes past a block are written again later.
    return true;
}

// The kernel's packed samples (or those converted from them), of dataSample bytes, to the image
// (destination layout): the same depth, or 8 bits widened to 16; the destination's alpha (if
// any) opaque, or the source's of the same depth or widened from 8 bits; colours premultiplied
// by it for 8-bit destinations. Floats are converted (and inverted) before.
// The alpha is read from the pixels `sf` describes: the source, or its samples converted to the
// destination's depth (`converted`: float alphas clipped already).
bool PlanPack(const PixelFormat &sf, bool converted, const Side &out, u32 dataSample,
              RepackPlan &plan) {
    const PixelFormat &f = out.format;
    const PixelLayout &l = f.layout;
    const u32 sample = l.sampleBytes, packed = out.channels * dataSample;
    const u32 alphaSample = sf.layout.sampleBytes;
    if (dataSample != sample && !(dataSample == 1 && sample == 2)) return false;
    const bool carry = l.alpha >= 0 && sf.layout.alpha >= 0;
    if (carry && !(alphaSample == sample && (sample != 4 || converted)) &&
        !(alphaSample == 1 && sample == 2))
        return false;
    const bool invert = f.inverted && sample != 4;
    ClearPlan(plan);
    plan.pixels =
        BlockPixels(sample, packed, l.pixelBytes, carry ? sf.layout.pixelBytes : 0, plan.pairs);
    if (plan.pixels == 0) return false;
    plan.readBytes = plan.pixels * packed;
    plan.writeBytes = plan.pixels * l.pixelBytes;
    plan.alphaBytes = carry ? plan.pixels * sf.layout.pixelBytes : 0;
    plan.premultiply = f.premultiplied && sample == 1;     // else done after
    constexpr u8 FLOAT_ONE[4] = {0x00, 0x00, 0x80, 0x3F};  // 1.0f, least significant byte first
    for (u32 j = 0; j < 16; ++j) {
        if (j >= plan.writeBytes) {
            plan.keep[j] = 0xFF;
            plan.alphaSpread[j] = 0x80;
            continue;
        }
        const u32 pixel = j / l.pixelBytes, s = j % l.pixelBytes / sample, b = j % sample;
        const u32 low = f.swapped ? sample - 1 - b : b;  // 0: the value's least significant byte
        plan.alphaSpread[j] = 0x80;
        if (int(s) == l.alpha) {
            if (!carry) {
                plan.set[j] = sample == 4 ? FLOAT_ONE[b] : u8(0xFF);
            } else if (alphaSample == sample) {
                const bool reverse = f.swapped != sf.swapped;
                plan.alphaTake[j] =
                    u8(pixel * sf.layout.pixelBytes + u32(sf.layout.alpha) * sample +
                       (reverse ? sample - 1 - b : b));
            } else {
                plan.alphaTake[j] =
                    u8(pixel * sf.layout.pixelBytes + u32(sf.layout.alpha) * alphaSample);
            }
        } else if (int(s) == l.padding) {
            plan.keep[j] = 0xFF;
        } else {
            u32 c = 0;
            while (l.order[c] != s) ++c;
            const u32 k = l.colours == 1 ? 1 : c;
            if (dataSample == sample)
                plan.take[j] = u8(pixel * packed + k * sample + low);
            else
                plan.take[j] = low == 0 && out.lab ? u8(0x80) : u8(pixel * packed + k);
            plan.flip[j] = invert && plan.take[j] != 0x80 ? 0xFF : 0;
            if (plan.premultiply) plan.alphaSpread[j] = u8(pixel * l.pixelBytes + u32(l.alpha));
        }
    }
    for (u32 j = 0; j < 16; ++j) plan.anyKeep = plan.anyKeep || plan.keep[j] != 0;
    if (plan.premultiply && (plan.writeBytes != 16 || plan.anyKeep)) plan.pairs = false;
    // Two blocks in one 32-byte vector: side by side, or 12 + 12 bytes and 8 kept.
    for (u32 j = 0; j < 32; ++j) {
        if (plan.writeBytes == 16)
            plan.keepPair[j] = plan.keep[j % 16];
        else
            plan.keepPair[j] = j < 24 ? plan.keep[j % 12] : u8(0xFF);
    }
    return true;
}

// ---- The work ----

u32 RunKernel(const Job &job, const void *in, void *out, u32 count) {
    const s32 n = s32(count);
    if (job.packedSums.run8 != nullptr) {
        job.packedSums.run8(job.object, static_cast<const u8 *>(in), static_cast<u8 *>(out), count,
                            job.packedSums.params);
        return 1;
    }
    if (!job.wide)
        return job.grid ? EvalLut8(job.object, static_cast<const u8 *>(in), static_cast<u8 *>(out),
                                   n, job.variant)
                        : EvalMatrixShaper8(job.object, static_cast<const u8 *>(in),
                                            static_cast<u8 *>(out), n, job.variant);
    return job.grid ? EvalLut16(job.object, static_cast<const u16 *>(in), static_cast<u16 *>(out),
                                n, job.variant)
                    : EvalMatrixShaper16(job.object, static_cast<const u16 *>(in),
                                         static_cast<u16 *>(out), n, job.variant);
}

// `buffer` holds the samples converted one by one: CHUNK pixels of four floats.
void Unpack(const Job &job, const u8 *src, void *out, u8 *buffer, u32 count) {
    const u32 sampleBytes = job.wide ? 2 : 1;
    const u32 packed = job.in.channels * sampleBytes;
    const PixelFormat &f = job.in.format;
    u8 *packedOut = static_cast<u8 *>(out);
    u32 done = 0;
    if (job.unpremultiply8) {
        done = job.vector->unpremultiply8(src, packedOut, count, job.unpremultiplyAt);
    } else if (job.unpremultiply) {
        job.vector->unpremultiply(src, packedOut, count, job.unpremultiplyAt, f.layout.sampleBytes,
                                  f.swapped, job.in.scale, job.wide);
        done = count;
    } else if (job.unpackConversion != Conversion::NONE) {
        const u32 samples = count * f.layout.stored;
        u8 *to = job.unpackConverted ? packedOut : buffer;
        if (job.unpackConversion == Conversion::NARROW)
            job.vector->narrow(src, to, samples, f.swapped, job.in.lab);
        else
            job.vector->fromFloat(src, to, samples, job.in.scale, job.wide, f.inverted);
        if (job.unpackConverted)
            done = count;
        else if (job.unpackVector)
            done = job.vector->repack(job.unpackPlan, buffer, nullptr, packedOut, count,
                                      f.layout.stored * sampleBytes, 0, packed);
    } else if (job.unpackVector) {
        done = job.vector->repack(job.unpackPlan, src, nullptr, packedOut, count,
                                  f.layout.pixelBytes, 0, packed);
    }
    src += done * f.layout.pixelBytes;
    if (done == count) return;
    if (job.wide)
        UnpackPixels(job, src, static_cast<u16 *>(out) + done * job.in.channels, count - done);
    else
        UnpackPixels(job, src, static_cast<u8 *>(out) + done * job.in.channels, count - done);
}

// `alphaBuffer` holds the source's samples converted for their alpha: CHUNK pixels of four floats.
void Pack(const Job &job, const void *kernel, const u8 *src, u8 *dst, u8 *buffer, u8 *alphaBuffer,
          u32 count) {
    const u32 sampleBytes = job.wide ? 2 : 1;
    const u32 n = job.out.channels;
    const u32 srcPixel = job.in.format.layout.pixelBytes;
    const u32 dstPixel = job.out.format.layout.pixelBytes;
    const u8 *data = static_cast<const u8 *>(kernel);
    u32 dataBytes = n * sampleBytes;  // per pixel
    u32 done = 0;
    if (job.packConversion == Conversion::NARROW) {
        job.vector->narrow(data, buffer, count * n, false, job.out.lab);
        data = buffer;
        dataBytes = n;
    } else if (job.packConversion == Conversion::FLOAT) {
        job.vector->toFloat(data, job.packConverted ? dst : buffer, count * n, job.out.scale,
                            job.wide, job.out.format.inverted);
        if (job.packConverted) done = count;
        data = buffer;
        dataBytes = 4 * n;
    }
    if (job.packVector && done == 0) {
        const u8 *alpha = src;
        u32 alphaPixel = srcPixel;
        if (job.alphaConversion != AlphaConversion::NONE) {
            const PixelFormat &f = job.in.format;
            const u32 samples = count * f.layout.stored;
            const bool wide = job.out.format.layout.type == SampleType::U16;
            switch (job.alphaConversion) {
                case AlphaConversion::NARROW:
                    job.vector->narrow(src, alphaBuffer, samples, f.swapped, false);
                    break;
                case AlphaConversion::FROM_FLOAT:
                    job.vector->fromFloat(src, alphaBuffer, samples, wide ? 65535 : 255, wide,
                                          false);
                    break;
                case AlphaConversion::TO_FLOAT: {
                    const bool fromWide = f.layout.type == SampleType::U16;
                    job.vector->toFloat(src, alphaBuffer, samples, fromWide ? 65535 : 255, fromWide,
                                        false);
                    break;
                }
                default:
                    job.vector->clip(src, alphaBuffer, samples);
                    break;
            }
            alpha = alphaBuffer;
            alphaPixel = f.layout.stored * job.out.format.layout.sampleBytes;
        }
        done = job.vector->repack(job.packPlan, data, alpha, dst, count, dataBytes,
                                  job.packPlan.alphaBytes != 0 ? alphaPixel : 0, dstPixel);
        if (job.premultiplyAfter)
            job.vector->premultiply(dst, done, job.premultiplyAt, job.out.format.layout.sampleBytes,
                                    job.out.format.swapped);
    }
    if (done == count) return;
    src += done * srcPixel;
    dst += done * dstPixel;
    if (job.wide)
        PackPixels(job, static_cast<const u16 *>(kernel) + done * n, src, dst, count - done);
    else
        PackPixels(job, static_cast<const u8 *>(kernel) + done * n, src, dst, count - done);
}

// Asks for the cache lines of a block ahead of their use (to be read, or to be written).
void Prefetch(const u8 *p, std::size_t bytes, bool write) {
    for (std::size_t at = 0; at < bytes; at += 64) {
        if (write)
            __builtin_prefetch(p + at, 1);
        else
            __builtin_prefetch(p + at, 0);
    }
}

// Rows first to last - 1; 0, or the code of a failing kernel call.
u32 TranslateRows(const Job &job, u32 first, u32 last) {
    // The kernel's input and output lie a cache line's odd multiple apart, not a multiple of
    // 4 KB: reads of one that share address bits 0 to 11 with stores to the other would be
    // taken for dependent on them.
    alignas(64) u16 scratch[2 * CHUNK * 4 + 0];
    u16 *packedIn = scratch, *packedOut = scratch + CHUNK * 4 + 0;
    alignas(64) u8 converted[CHUNK * 16];  // samples converted one by one, four floats a pixel
    alignas(64) u8 alphaConverted[CHUNK * 16];
    const u32 inPixel = job.in.format.layout.pixelBytes;
    const u32 outPixel = job.out.format.layout.pixelBytes;
    const u32 run = job.directIn && job.directOut ? DIRECT_RUN : CHUNK;
    for (u32 y = first; y < last; ++y) {
        const u8 *srcRow = job.in.base + std::ptrdiff_t(y) * job.in.rowBytes;
        // The destination's base was writable when given; only the type forgot it.
        u8 *dstRow = const_cast<u8 *>(job.out.base) + std::ptrdiff_t(y) * job.out.rowBytes;
        if (job.fourSamples) {
            const MatrixPixelsKernel &k = job.matrixPixels;
            if (job.wide)
                k.run16(job.object, reinterpret_cast<const u16 *>(srcRow),
                        reinterpret_cast<u16 *>(dstRow), job.width, k.params);
            else
                k.run8(job.object, srcRow, dstRow, job.width, k.params);
            continue;
        }
        for (u32 x = 0; x < job.width; x += run) {
            const u32 count = job.width - x < run ? job.width - x : run;
            const u8 *src = srcRow + std::size_t(x) * inPixel;
            u8 *dst = dstRow + std::size_t(x) * outPixel;
            const void *kernelIn = src;
            if (!job.directIn) {
                Unpack(job, src, packedIn, converted, count);
                kernelIn = packedIn;
            }
            void *kernelOut = job.directOut ? static_cast<void *>(dst) : packedOut;
            // The next chunk's pixels are fetched while the kernel computes: a repacking pass
            // alone would wait for each line of an image that is not in the cache.
            if (!job.directIn && x + run < job.width) {
                const std::size_t next =
                    std::size_t(job.width - x - run < run ? job.width - x - run : run);
                Prefetch(src + std::size_t(run) * inPixel, next * inPixel, false);
                if (!job.directOut)
                    Prefetch(dst + std::size_t(run) * outPixel, next * outPixel, true);
            }
            CodeFrame frame;
            if (RunKernel(job, kernelIn, kernelOut, count) == 0)
                return frame.Code() != 0 ? frame.Code() : u32(QV2_ERR_INVALID_ARG);
            if (!job.directOut) Pack(job, packedOut, src, dst, converted, alphaConverted, count);
        }
    }
    return 0;
}

void TranslatePart(void *context, u32 part) {
    Job &job = *static_cast<Job *>(context);
    u32 code = 0;
    for (;;) {
        const u32 first = job.nextRow.fetch_add(job.rowsPerTake, std::memory_order_relaxed);
        if (first >= job.height) break;
        const u32 last =
            job.height - first < job.rowsPerTake ? job.height : first + job.rowsPerTake;
        code = TranslateRows(job, first, last);
        if (code != 0) break;
    }
    job.codes[part] = code;
}

// ---- Checks ----

// Whether a side's colour channels are those of the kernel's space there: grey stands for
// three equal channels of an RGB (or grey) space.
bool ChannelsMatch(const PixelLayout &l, u32 channels, u32 space) {
    if (l.colours == 1) return channels == 3 && (space == SPACE_RGB || space == Sig("GRAY"));
    return l.colours == channels;
}

// The bytes an image spans, as [low, high) addresses; false when its rows cannot be addressed:
// rows that overlap, a row step or a span past what a pointer difference holds, or a span that
// would wrap around the address space.
bool ImageSpan(const void *base, std::ptrdiff_t rowBytes, u32 width, u32 height, u32 pixelBytes,
               std::uintptr_t &low, std::uintptr_t &high) {
    const u64 row = u64(width) * pixelBytes;
    constexpr u64 LIMIT = u64(PTRDIFF_MAX);
    if (rowBytes == PTRDIFF_MIN) return false;
    const u64 step = rowBytes < 0 ? u64(-rowBytes) : u64(rowBytes);
    if (height > 1 && step < row) return false;
    if (row > LIMIT) return false;
    const u64 rows = u64(height) - 1;
    if (rows != 0 && step > (LIMIT - row) / rows) return false;
    const u64 before = rowBytes < 0 ? rows * step : 0;  // bytes below the first row
    const u64 span = rows * step + row;
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(base);
    if (before > start) return false;
    low = start - std::uintptr_t(before);
    if (span > UINTPTR_MAX - low) return false;
    high = low + std::uintptr_t(span);
    return true;
}

// The object of a held handle whose kind has a kernel, in a shape the kernels take.
const void *KernelObject(TransformHandle h, const KindDescription *&kind) {
    if (h == nullptr || h->record == nullptr || h->record->object == nullptr) return nullptr;
    kind = DescribeKind(h->record->kind);
    if (kind == nullptr) return nullptr;
    const TransformHeader &header = ObjectHeader(h->record->object);
    if (header.signature != kind->signature || !ShapeIsEvaluable(header)) return nullptr;
    return h->record->object;
}

Side MakeSide(const PixelFormat &format, const void *base, std::ptrdiff_t rowBytes, u32 channels,
              u32 space, bool wide) {
    const bool lab = space == SPACE_LAB;
    return {format,   static_cast<const u8 *>(base),         rowBytes,
            channels, wide ? (lab ? 65280u : 65535u) : 255u, lab};
}

// The kernel takes (or gives) the side's samples as they lie: packed colour channels of its
// depth in their order and nothing else, 16-bit ones on even addresses.
bool Direct(const Side &s, bool wide) {
    const PixelFormat &f = s.format;
    const PixelLayout &l = f.layout;
    if (l.stored != s.channels || l.colours != s.channels) return false;
    for (u32 c = 0; c < l.colours; ++c)
        if (l.order[c] != c) return false;
    if (l.type != (wide ? SampleType::U16 : SampleType::U8)) return false;
    if (f.swapped || f.inverted || f.premultiplied) return false;
    if (!wide) return true;
    return reinterpret_cast<std::uintptr_t>(s.base) % 2 == 0 && s.rowBytes % 2 == 0;
}

// Four samples of the kernel's depth a pixel, three of them the kernel's colours in any order
// and the fourth alpha or padding (RGBA, BGRA, ARGB, ABGR, RGBX, BGRX), straight and in the
// machine's byte order; 16-bit ones on even addresses.
bool FourSamples(const Side &s, bool wide) {
    const PixelFormat &f = s.format;
    const PixelLayout &l = f.layout;
    if (l.stored != 4 || l.colours != 3 || s.channels != 3) return false;
    if (l.type != (wide ? SampleType::U16 : SampleType::U8)) return false;
    if (f.swapped || f.inverted || f.premultiplied) return false;
    if (!wide) return true;
    return reinterpret_cast<std::uintptr_t>(s.base) % 2 == 0 && s.rowBytes % 2 == 0;
}

// Where the kernel finds the samples of two four-sample sides, and what the destination's
// fourth sample becomes: the source's alpha, opaque for a source without one, or left as it was
// where the destination has padding.
VectorPixels FourSampleLayout(const PixelLayout &in, const PixelLayout &out) {
    VectorPixels p{};
    for (u32 c = 0; c < 3; ++c) {
        p.inAt[c] = in.order[c];
        p.outAt[c] = out.order[c];
    }
    p.inFourth = u8(in.alpha >= 0 ? in.alpha : in.padding);
    p.outFourth = u8(out.alpha >= 0 ? out.alpha : out.padding);
    p.fourth = out.alpha < 0  ? FourthSample::KEEP
               : in.alpha < 0 ? FourthSample::OPAQUE
                              : FourthSample::COPY;
    return p;
}

const RepackKernels *RepackFor(KernelVariant v) {
    switch (v) {
        case KernelVariant::AVX512:
        case KernelVariant::AVX2:
            if (REPACK_AVX2.repack != nullptr) return &REPACK_AVX2;
            [[fallthrough]];
        case KernelVariant::SSE41:
            return REPACK_SSE41.repack != nullptr ? &REPACK_SSE41 : nullptr;
        default:
            return nullptr;
    }
}

// Colour channels only, in the kernel's order.
bool PackedOrder(const PixelLayout &l, u32 channels) {
    if (l.stored != channels || l.colours != channels) return false;
    for (u32 c = 0; c < channels; ++c)
        if (l.order[c] != c) return false;
    return true;
}

// The layout of a buffer of the samples of `l` converted to `type`.
PixelLayout ConvertedLayout(PixelLayout l, SampleType type) {
    l.type = type;
    l.sampleBytes = type == SampleType::U8 ? 1 : type == SampleType::U16 ? 2 : 4;
    l.pixelBytes = u8(l.stored * l.sampleBytes);
    return l;
}

// Chooses the vector forms of the two repackings (none where the pixel-at-a-time code stays).
void ChooseRepacking(Job &job) {
    job.vector = RepackFor(job.variant);
    if (job.vector == nullptr) return;
    const SampleType kernelType = job.wide ? SampleType::U16 : SampleType::U8;
    const u32 sampleBytes = job.wide ? 2 : 1;
    const PixelFormat &i = job.in.format, &o = job.out.format;
    if (!job.directIn) {
        const PixelLayout &l = i.layout;
        if (i.premultiplied) {
            job.unpremultiply8 = l.type == SampleType::U8 && !job.wide;
            job.unpremultiply = !job.unpremultiply8;
            for (u32 c = 0; c < 3; ++c) job.unpremultiplyAt[c] = l.order[c];
            job.unpremultiplyAt[3] = u8(l.alpha);
        } else if (l.type == kernelType || (l.type == SampleType::U8 && job.wide)) {
            job.unpackVector = PlanUnpack(l, l.sampleBytes, i.swapped, i.inverted, job.in,
                                          sampleBytes, job.unpackPlan);
        } else if (l.type == SampleType::U16 || l.type == SampleType::F32) {
            // To the kernel's depth sample by sample (inverted there for floats only), then
            // rearranged.
            const bool narrow = l.type == SampleType::U16;
            job.unpackConversion = narrow ? Conversion::NARROW : Conversion::FLOAT;
            job.unpackConverted = PackedOrder(l, job.in.channels) && !(narrow && i.inverted);
            if (!job.unpackConverted)
                job.unpackVector =
                    PlanUnpack(ConvertedLayout(l, kernelType), sampleBytes, false,
                               narrow && i.inverted, job.in, sampleBytes, job.unpackPlan);
            if (!job.unpackConverted && !job.unpackVector) job.unpackConversion = Conversion::NONE;
        }
    }
    if (!job.directOut) {
        const PixelLayout &l = o.layout;
        // An alpha carried to another depth (other than 8 bits widened): the source's samples
        // converted to the destination's depth first.
        PixelFormat alphaFrom = i;
        if (l.alpha >= 0 && i.layout.alpha >= 0) {
            const SampleType from = i.layout.type, to = l.type;
            AlphaConversion &a = job.alphaConversion;
            if (from == SampleType::U16 && to == SampleType::U8)
                a = AlphaConversion::NARROW;
            else if (from == SampleType::F32 && to != SampleType::F32)
                a = AlphaConversion::FROM_FLOAT;
            else if (from != SampleType::F32 && to == SampleType::F32 && !i.swapped)
                a = AlphaConversion::TO_FLOAT;
            else if (from == SampleType::F32)
                a = AlphaConversion::CLIP;
            if (a != AlphaConversion::NONE) {
                alphaFrom.layout = ConvertedLayout(i.layout, to);
                alphaFrom.swapped = false;
            }
        }
        const bool converted = job.alphaConversion != AlphaConversion::NONE;
        if (l.type == kernelType || (l.type == SampleType::U16 && !job.wide)) {
            job.packVector = PlanPack(alphaFrom, converted, job.out, sampleBytes, job.packPlan);
        } else if (l.type == SampleType::U8) {
            job.packConversion = Conversion::NARROW;
            job.packVector = PlanPack(alphaFrom, converted, job.out, 1, job.packPlan);
            if (!job.packVector) job.packConversion = Conversion::NONE;
        } else {
            job.packConversion = Conversion::FLOAT;
            job.packConverted = PackedOrder(l, job.out.channels);
            if (!job.packConverted)
                job.packVector = PlanPack(alphaFrom, converted, job.out, 4, job.packPlan);
            if (!job.packConverted && !job.packVector) job.packConversion = Conversion::NONE;
        }
        if (!job.packVector || job.packPlan.alphaBytes == 0)
            job.alphaConversion = AlphaConversion::NONE;
        job.premultiplyAfter = job.packVector && o.premultiplied && !job.packPlan.premultiply;
        for (u32 c = 0; c < 3; ++c) job.premultiplyAt[c] = l.order[c];
        job.premultiplyAt[3] = u8(l.alpha < 0 ? 0 : l.alpha);
    }
}

}  // namespace

u32 TranslateImage(TransformHandle h, const void *source, u32 sourceFormat,
                   std::ptrdiff_t sourceRowBytes, void *destination, u32 destinationFormat,
                   std::ptrdiff_t destinationRowBytes, u32 width, u32 height, u32 threads) {
    return TranslateImage(h, source, sourceFormat, sourceRowBytes, destination, destinationFormat,
                          destinationRowBytes, width, height, threads, ActiveKernelVariant());
}

u32 TranslateImage(TransformHandle h, const void *source, u32 sourceFormat,
                   std::ptrdiff_t sourceRowBytes, void *destination, u32 destinationFormat,
                   std::ptrdiff_t destinationRowBytes, u32 width, u32 height, u32 threads,
                   KernelVariant variant) {
    const KindDescription *kind = nullptr;
    const void *object = KernelObject(h, kind);
    if (object == nullptr || source == nullptr || destination == nullptr)
        return Fail(QV2_ERR_INVALID_ARG);
    const PixelFormat inFormat = DecodePixelFormat(sourceFormat);
    const PixelFormat outFormat = DecodePixelFormat(destinationFormat);
    if (!inFormat.valid || !outFormat.valid || width == 0) return Fail(QV2_ERR_INVALID_ARG);
    const TransformHeader &header = ObjectHeader(object);
    if (!ChannelsMatch(inFormat.layout, header.inputChannels, header.inputSpace) ||
        !ChannelsMatch(outFormat.layout, header.outputChannels, header.outputSpace))
        return Fail(QV2_ERR_INVALID_ARG);
    if (height == 0) return 1;
    std::uintptr_t inLow, inHigh, outLow, outHigh;
    if (!ImageSpan(source, sourceRowBytes, width, height, inFormat.layout.pixelBytes, inLow,
                   inHigh) ||
        !ImageSpan(destination, destinationRowBytes, width, height, outFormat.layout.pixelBytes,
                   outLow, outHigh))
        return Fail(QV2_ERR_INVALID_ARG);
    // The two images are apart, or one and the same with pixels of one size.
    if (inLow < outHigh && outLow < inHigh &&
        (source != destination || sourceRowBytes != destinationRowBytes ||
         inFormat.layout.pixelBytes != outFormat.layout.pixelBytes))
        return Fail(QV2_ERR_INVALID_ARG);

    Job job{};
    job.object = object;
    job.grid = kind->grid;
    job.variant = UsableKernelVariant(variant);
    job.wide = kind->sampleBytes == 2;
    job.in = MakeSide(inFormat, source, sourceRowBytes, header.inputChannels, header.inputSpace,
                      job.wide);
    job.out = MakeSide(outFormat, destination, destinationRowBytes, header.outputChannels,
                       header.outputSpace, job.wide);
    job.width = width;
    job.height = height;
    job.directIn = Direct(job.in, job.wide);
    job.directOut = Direct(job.out, job.wide);
    job.fourSamples =
        !job.grid && FourSamples(job.in, job.wide) && FourSamples(job.out, job.wide) &&
        ChooseMatrixPixelsKernel(object, !job.wide, job.variant,
                                 FourSampleLayout(job.in.format.layout, job.out.format.layout),
                                 u64(width) * height, job.matrixPixels);
    // The repacked chunks of a large image share the tables of one packed sums kernel.
    if (!job.grid && !job.wide && !job.fourSamples)
        ChooseMatrixPackedSums(object, job.variant, u64(width) * height, job.packedSums);
    ChooseRepacking(job);
    u32 parts = threads < 1 ? 1 : threads;
    if (parts > height) parts = height;
    if (parts > IMAGE_THREADS_MAX) parts = IMAGE_THREADS_MAX;
    job.parts = parts;
    // About sixteen takes per thread, of at least four rows.
    job.rowsPerTake = height / (16 * parts);
    if (job.rowsPerTake < 4) job.rowsPerTake = 4;
    job.nextRow.store(0, std::memory_order_relaxed);
    if (parts == 1) {
        job.codes[0] = TranslateRows(job, 0, height);
    } else {
        RunParts(parts, TranslatePart, &job);
    }
    for (u32 part = 0; part < parts; ++part)
        if (job.codes[part] != 0) return Fail(job.codes[part]);
    return 1;
}

}  // namespace qv2

// Repacking between an image's pixel layout and the packed samples of the kernels, in one unit per
// instruction set (image_repack_<set>.cpp, as the kernels are). Rearrangements of bytes (a
// change of order, byte order or inversion, 8-bit samples widened by 257 or 256, a constant
// alpha, and premultiplication of 8-bit colours by their alpha) move blocks of a few pixels with
// byte shuffles; depth changes that round and floats are converted sample by sample into a
// buffer first; premultiplied 8-bit pixels are divided by their alpha exactly. Every function
// gives the bytes of the one-pixel-at-a-time repacking of image_translate.cpp.
//
// A block is `pixels` pixels: `readBytes` bytes on the read side, `writeBytes` written, and
// `alphaBytes` bytes of the pixels whose alpha is carried (the source image, read beside the
// kernel's output when packing). Each written byte is
//     (read[take] ^ flip) | alpha[alphaTake] | set
// (a take with its top bit set gives 0), except where keep is 0xFF: that byte keeps its value.
// With premultiply, each colour byte is then multiplied by the byte of the block alphaSpread
// names (its pixel's alpha), (v * a + 127) / 255; bytes whose alphaSpread has its top bit set
// stay as they are.
// Every access is a whole 16-byte vector (32 for AVX2 pairs), so the functions stop where one
// would pass the end of a side, and the caller finishes the pixels left one by one.
#pragma once
#include "core/types.h"

namespace qv2 {

struct RepackPlan {
    alignas(32) u8 take[16];
    alignas(16) u8 flip[16];
    alignas(16) u8 alphaTake[16];
    alignas(16) u8 set[16];
    alignas(16) u8 keep[16];      // includes the bytes of the vector past writeBytes
    alignas(32) u8 keepPair[32];  // keep for two blocks written as one 32-byte vector
    alignas(16) u8 alphaSpread[16];
    u32 pixels;
    u32 readBytes, writeBytes, alphaBytes;  // alphaBytes 0: no alpha side
    bool anyKeep;
    bool pairs;        // every side's block is 12 or 16 bytes: AVX2 takes two blocks at a time
    bool premultiply;  // only with 16-byte written blocks and nothing kept, if pairs
};

// Repacks from the start of the three sides as many whole blocks as fit, for a run of `count`
// pixels whose sides hold count * (bytes per pixel) bytes; returns the pixels done.
using RepackFunction = u32 (*)(const RepackPlan &plan, const u8 *read, const u8 *alpha, u8 *write,
                               u32 count, u32 readPixelBytes, u32 alphaPixelBytes,
                               u32 writePixelBytes);

// Sample by sample, `count` samples, all of them (the tail in scalar code of the same results):
// 16-bit samples (machine order or swapped) to 8 bits, (v + 128) / 257, or for Lab colours
// (v + 128) / 256 at most 255;
using NarrowFunction = void (*)(const u8 *read, u8 *write, u32 count, bool swapped, bool lab);
// floats to integers of 8 (scale 255) or 16 bits: 1 - v first if inverted, clipped to 0..1 (NaN
// is 0), times scale, rounded half up, all in double precision;
using FromFloatFunction = void (*)(const u8 *read, u8 *write, u32 count, u32 scale, bool wide,
                                   bool inverted);
// integers of 8 or 16 bits to floats: float(v / scale) in double precision, then 1 - that in
// single precision if inverted; for the kernels' scales only (255, 65535, 65280), for which a
// product with the reciprocal rounds as the quotient does.
using ToFloatFunction = void (*)(const u8 *read, u8 *write, u32 count, u32 scale, bool wide,
                                 bool inverted);

// Premultiplied four-byte pixels (colours R, G, B at stored places at[0..2], alpha at at[3]) to
// packed 8-bit RGB: each colour min(v, a) * 255 / a rounded half up, 0 where a is 0. Returns
// the pixels done from the start; each access is a whole vector, so it stops where one would
// pass the end of a side.
using UnpremultiplyFunction = u32 (*)(const u8 *read, u8 *write, u32 count, const u8 *at);

// floats clipped to 0..1, NaN to 0.
using ClipFunction = void (*)(const u8 *read, u8 *write, u32 count);

// Premultiplied pixels of any depth (samples of sampleBytes bytes, 16-bit ones swapped or not;
// colours at at[0..2], alpha at at[3]) to packed samples of the kernel's depth (16 bits if
// wide): integers min(v, a) * scale / a rounded half up, 0 where a is 0; floats v / a (0 where
// a is not above 0), clipped, times scale, rounded half up. All `count` pixels.
using UnpremultiplyAnyFunction = void (*)(const u8 *read, u8 *write, u32 count, const u8 *at,
                                          u32 sampleBytes, bool swapped, u32 scale, bool wide);
// The colours of pixels of 16 bits (swapped or not) or floats multiplied by their alpha in
// place: (v * a + 32767) / 65535, or v * a in single precision. All `count` pixels.
using PremultiplyAnyFunction = void (*)(u8 *pixels, u32 count, const u8 *at, u32 sampleBytes,
                                        bool swapped);

struct RepackKernels {
    RepackFunction repack;  // null when the unit was not built for its instruction set
    NarrowFunction narrow;
    FromFloatFunction fromFloat;
    ToFloatFunction toFloat;
    ClipFunction clip;
    UnpremultiplyFunction unpremultiply8;
    UnpremultiplyAnyFunction unpremultiply;
    PremultiplyAnyFunction premultiply;
};

extern const RepackKernels REPACK_SSE41;  // SSSE3 shuffles with SSE4.1 arithmetic
extern const RepackKernels REPACK_AVX2;

}  // namespace qv2

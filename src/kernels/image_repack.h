// Repacking between an image's pixel layout and the packed samples of the kernels, where it is a
// pure rearrangement of bytes (same depth, straight alpha): blocks of a few pixels moved with
// byte shuffles, in one unit per instruction set (image_repack_<set>.cpp, as the kernels are).
//
// A block is `pixels` pixels: `readBytes` bytes on the read side, `writeBytes` written, and
// `alphaBytes` bytes of the pixels whose alpha is carried (the source image, read beside the
// kernel's output when packing). Each written byte is
//     (read[take] ^ flip) | alpha[alphaTake] | set
// (a take with its top bit set gives 0), except where keep is 0xFF: that byte keeps its value.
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
    u32 pixels;
    u32 readBytes, writeBytes, alphaBytes;  // alphaBytes 0: no alpha side
    bool anyKeep;
    bool pairs;  // every side's block is 12 or 16 bytes: AVX2 takes two blocks at a time
};

// Repacks from the start of the three sides as many whole blocks as fit, for a run of `count`
// pixels whose sides hold count * (bytes per pixel) bytes; returns the pixels done.
using RepackFunction = u32 (*)(const RepackPlan &plan, const u8 *read, const u8 *alpha, u8 *write,
                               u32 count, u32 readPixelBytes, u32 alphaPixelBytes,
                               u32 writePixelBytes);

extern const RepackFunction REPACK_SSE41;  // SSSE3 shuffles; null when not built
extern const RepackFunction REPACK_AVX2;

}  // namespace qv2

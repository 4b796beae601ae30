// Pixel kernels: run interleaved pixel buffers through a transform object.
//
// Each kernel takes the object (already known to be of its kind and well formed), the input and
// output buffers (which may be the same buffer) and a signed pixel count. Result 1 on success; 0
// with lastError set on failure (11 for bad arguments or an unsupported shape, 1 when the
// temporary buffer of an in-place widening call cannot be allocated).
//
// Without a variant the kernels run in the process's active variant (kernel_variant.h); with one
// they run in that variant, or the best supported one below it. Every variant writes the same
// bytes as the scalar reference.
#pragma once
#include <memory>

#include "core/types.h"
#include "kernels/kernel_variant.h"
#include "kernels/vector_kernels.h"

namespace qv2 {

// wl16: input tables, 17-point grid of u16 interpolated by simplices, output tables.
u32 EvalLut16(const void *object, const u16 *input, u16 *output, s32 pixelCount);
u32 EvalLut16(const void *object, const u16 *input, u16 *output, s32 pixelCount,
              KernelVariant variant);
// wl08: 256-entry input tables, 17-point grid of u8 values, 4096-entry u8 output tables.
u32 EvalLut8(const void *object, const u8 *input, u8 *output, s32 pixelCount);
u32 EvalLut8(const void *object, const u8 *input, u8 *output, s32 pixelCount,
             KernelVariant variant);
// wm16: input curves, 3 by 3 fixed-point matrix, output curves, on u16 samples.
u32 EvalMatrixShaper16(const void *object, const u16 *input, u16 *output, s32 pixelCount);
u32 EvalMatrixShaper16(const void *object, const u16 *input, u16 *output, s32 pixelCount,
                       KernelVariant variant);
// wm08: the same on bytes, through 12-bit intermediate results.
u32 EvalMatrixShaper8(const void *object, const u8 *input, u8 *output, s32 pixelCount);
u32 EvalMatrixShaper8(const void *object, const u8 *input, u8 *output, s32 pixelCount,
                      KernelVariant variant);

// The matrix-shaper kernel of a variant on four-sample pixels (vector_kernels.h), chosen once for
// many calls: false where the variant has none or the matrix needs the reference's 64-bit sums
// (the caller then repacks to packed samples). The object is known to be well formed. For many
// 8-bit pixels the kernel adds table entries (MatrixSums8) where the object allows it; their
// tables, about 25 KB, are built here and live as long as the kernel.
struct MatrixPixelsKernel {
    VectorMatrix8 run8;    // for wm08 objects
    VectorMatrix16 run16;  // for wm16 objects
    VectorMatrixParams params;
    std::unique_ptr<u8[]> sums;  // MatrixSums8 and its tables; null without them
};
// Pixels for which building the sums' tables costs less than a few per cent of the run.
constexpr u64 MATRIX_SUMS_PIXELS = 16384;
bool ChooseMatrixPixelsKernel(const void *object, bool eightBit, KernelVariant variant,
                              const VectorPixels &pixels, u64 pixelCount,
                              MatrixPixelsKernel &kernel);
// The sums kernel on packed samples of a wm08 object (into run8), for calls of many pixels or
// an image's many calls; false where the variant or the object has none.
bool ChooseMatrixPackedSums(const void *object, KernelVariant variant, u64 pixelCount,
                            MatrixPixelsKernel &kernel);

}  // namespace qv2

// The vector kernels as the dispatching code sees them: one table of case functions per
// instruction set, each built from the same kernel source (vector_kernels_impl.h) in its own
// translation unit with that instruction set's compiler flags.
//
// Nothing here may be an inline function: code compiled for a wider instruction set must not
// stand in for code that every processor runs. The tables hold only constant addresses, so
// reading them needs no particular processor; calling an entry does.
#pragma once
#include "core/types.h"
#include "kernels/kernel_variant.h"

namespace qv2 {

using VectorLut16 = void (*)(const void *object, const u16 *input, u16 *output, u32 pixelCount);
using VectorLut8 = void (*)(const void *object, const u8 *input, u8 *output, u32 pixelCount);

// Four samples a pixel, as an image holds RGBA, BGRA, ARGB and the like: where each colour
// channel lies on either side, and what becomes of the fourth sample of the destination.
enum class FourthSample : u8 { KEEP, COPY, OPAQUE };  // COPY: the source's fourth sample
struct VectorPixels {
    u8 inAt[3], outAt[3];
    u8 inFourth, outFourth;  // index of the sample that is no colour
    FourthSample fourth;
};

// An 8-bit matrix-shaper object as sums of table entries, built once for a whole image or a long
// call (ChooseMatrixPixelsKernel, ChooseMatrixPackedSums) for one destination layout. Outputs go in
// the order of their samples in the destination's pixel: products[(256 j + v) 4 + n] is the product
// of the n-th of them for sample v of input channel j, biased by a multiple of 1 << shift so that
// no sum of three leaves 32 unsigned bits (the rounding is in channel 0's); outputs[n][sum >>
// shift] is its sample for that sum, with the limits and the output table applied. The biased sums
// shifted are the reference's limited results plus a constant, so the bytes are the reference's;
// objects whose all-white shortcut gives another result get no sums.
struct MatrixSums8 {
    const u32 *products;  // 3 x 256 x 4, 16-byte aligned; the fourth of each four is 0
    const u8 *outputs[3];
    u32 shift;
};

// What a matrix-shaper call computes once: the limited results of an all-white pixel; and for
// the cases on four-sample pixels, their layout and, for the 8-bit sums kernel, its tables.
struct VectorMatrixParams {
    s32 white[3];
    VectorPixels pixels;
    const MatrixSums8 *sums;
};
using VectorMatrix16 = void (*)(const void *object, const u16 *input, u16 *output, u32 pixelCount,
                                const VectorMatrixParams &params);
using VectorMatrix8 = void (*)(const void *object, const u8 *input, u8 *output, u32 pixelCount,
                               const VectorMatrixParams &params);

// Index orders: shapes 3>3, 3>4, 4>3, 4>4; table sections both, input only, output only, none;
// scales by colour-space pair: same space, 'XYZ ' to 'RGB ', 'RGB ' to 'XYZ '. The matrix entries
// assume products and sums that stay inside 32 bits; the caller checks the matrix first.
// A null entry leaves the case to the scalar reference.
// The Any cases read grids of any size (2 to 65 points) with their strides from the object.
struct VectorKernels {
    VectorLut16 lut16[4][4];
    VectorLut8 lut8[4];
    VectorLut16 lut16Any[4][4];
    VectorLut8 lut8Any[4];
    VectorLut8 lut8Wide[4];  // 8-bit objects with a 16-bit grid (core/grid_geometry.h)
    VectorMatrix16 matrix16[3][4];
    VectorMatrix8 matrix8[3][4];
    // The same on four-sample pixels in and out (params.pixels says where the samples lie).
    VectorMatrix16 matrix16Pixels[3][4];
    VectorMatrix8 matrix8Pixels[3][4];
    // 8-bit four-sample pixels through params.sums: [fourth sample kept][shift 16][fourth
    // sample first in the destination's pixel].
    VectorMatrix8 matrix8Sums[2][2][2];
    // The same on packed 8-bit samples (params.pixels: the packed order, padding kept): [shift 16].
    VectorMatrix8 matrix8PackedSums[2];
};

extern const VectorKernels VECTOR_KERNELS_SSE41;
extern const VectorKernels VECTOR_KERNELS_AVX2;
extern const VectorKernels VECTOR_KERNELS_AVX512;

// The table of a variant, or null for the scalar reference (requests above what the processor
// supports fall back as UsableKernelVariant says).
const VectorKernels *VectorKernelsFor(KernelVariant v);

}  // namespace qv2

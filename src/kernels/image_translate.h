// Whole images through a transform: pixel layouts, alpha, strides, depths and threads around the
// packed kernels. The image is taken in chunks of a row: each chunk is repacked into the packed
// samples the kernel takes (unless the image already holds them), translated, and repacked into
// the destination's layout, all in buffers small enough to stay in the first-level cache.
// Four-sample pixels of a matrix-shaper kernel's depth on both sides need none of this: the
// vector variants of that kernel read and write them as they lie, a row at a time.
#pragma once
#include <cstddef>

#include "core/transform_list.h"
#include "core/types.h"
#include "kernels/kernel_variant.h"

namespace qv2 {

// More threads than this are not started for one call.
constexpr u32 IMAGE_THREADS_MAX = 256;

// QV2TranslateImage on a held handle (extensions.h says what it does), in the process's kernel
// variant or in the one named (the best supported one below it).
u32 TranslateImage(TransformHandle h, const void *source, u32 sourceFormat,
                   std::ptrdiff_t sourceRowBytes, void *destination, u32 destinationFormat,
                   std::ptrdiff_t destinationRowBytes, u32 width, u32 height, u32 threads);
u32 TranslateImage(TransformHandle h, const void *source, u32 sourceFormat,
                   std::ptrdiff_t sourceRowBytes, void *destination, u32 destinationFormat,
                   std::ptrdiff_t destinationRowBytes, u32 width, u32 height, u32 threads,
                   KernelVariant variant);

}  // namespace qv2

// Which variant of the pixel kernels runs: the scalar reference or a vector variant built for one
// instruction set. Every variant gives the same bytes; they differ only in speed.
#pragma once
#include "core/types.h"

namespace qv2 {

enum class KernelVariant : u32 { SCALAR = 0, SSE41 = 1, AVX2 = 2, AVX512 = 3 };
constexpr u32 KERNEL_VARIANT_COUNT = 4;

// "scalar", "sse41", "avx2", "avx512": the names QV2_KERNELS takes.
const char *KernelVariantName(KernelVariant v);

// Whether this build holds the variant and this processor (and its operating system) can run it.
// The scalar reference is always supported.
bool KernelVariantSupported(KernelVariant v);

// The variant the kernels use when none is named: the one QV2_KERNELS names if it is supported,
// else the best supported one below it; without QV2_KERNELS (or with an unknown name) the best
// supported one. Decided on the first call, once for the process.
KernelVariant ActiveKernelVariant();

// The best supported variant not above the one asked for (the scalar reference at worst).
KernelVariant UsableKernelVariant(KernelVariant requested);

// Whether code built for the variant's instruction set may run under the active choice: the
// active variant is that one or a wider one, and this build and processor run it. Variants kept
// outside the kernels (the curve-table loops of model evaluation) ask this, so that one
// decision, QV2_KERNELS included, picks every variant in the library.
bool ActiveVariantIncludes(KernelVariant v);

}  // namespace qv2

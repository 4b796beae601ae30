// What the curve and lightness files of model evaluation share: the order check of an
// interpolator's knots and the two variants of their table loops.
#pragma once
#include <utility>

#include "create/model_evaluation.h"
#include "kernels/kernel_variant.h"

namespace qv2 {

// True when the interpolator's knot positions never fall (the interval holding a value is then
// unique, and table loops can walk the intervals in order).
bool KnotsSorted(const CurveInterpolator &ip);

}  // namespace qv2

// Table loops come in two variants on x86-64 ELF targets: the plain one and one compiled for AVX2
// (the same multiplications and additions, none fused, four entries at a time). The kernels'
// processor decision picks between them (kernels/kernel_variant.h: the AVX2 variant runs when the
// active kernel variant is AVX2 or wider), so QV2_KERNELS governs these loops too. Elsewhere (and
// on Windows, whose stacks GCC does not keep aligned for AVX spills) only the plain variant exists.
// A loop body is a function marked TABLE_LOOP_BODY, run through RunTableLoop<Body>(arguments).
#if defined(__x86_64__) && defined(__ELF__) && (defined(__GNUC__) || defined(__clang__))
#define QV2_TABLE_LOOP_AVX2 1
#endif
#define TABLE_LOOP_BODY inline __attribute__((always_inline))

namespace qv2 {

#if QV2_TABLE_LOOP_AVX2
template <auto Body, typename... Args>
__attribute__((target("avx2"))) void RunTableLoopAvx2(Args &&...args) {
    Body(std::forward<Args>(args)...);
}
#endif

template <auto Body, typename... Args>
void RunTableLoop(Args &&...args) {
#if QV2_TABLE_LOOP_AVX2
    if (ActiveVariantIncludes(KernelVariant::AVX2)) {
        RunTableLoopAvx2<Body>(std::forward<Args>(args)...);
        return;
    }
#endif
    Body(std::forward<Args>(args)...);
}

}  // namespace qv2

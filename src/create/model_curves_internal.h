// What the curve and lightness files of model evaluation share: the order check of an
// interpolator's knots and the marker of table loops compiled twice.
#pragma once
#include "create/model_evaluation.h"

namespace qv2 {

// True when the interpolator's knot positions never fall (the interval holding a value is then
// unique, and table loops can walk the intervals in order).
bool KnotsSorted(const CurveInterpolator &ip);

}  // namespace qv2

// x86-64 ELF targets pick a table loop compiled for AVX2 at load time when the processor has it.
// GCC only: clang gives the clones' dispatcher a global symbol, which would be exported. Only
// functions local to one file carry it.
#if defined(__x86_64__) && defined(__ELF__) && defined(__GNUC__) && !defined(__clang__)
#define TABLE_LOOP_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define TABLE_LOOP_CLONES
#endif

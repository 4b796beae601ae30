// 3 by 3 matrix arithmetic: matrices are nine doubles in row order (element (r, c) at 3r + c),
// vectors three doubles, fixed-point matrices nine s15.16 numbers (65536 = 1.0). Every routine
// returns 1, or 0 with the code in lastError (QV2_ERR_INVALID_ARG for a null pointer or a
// singular matrix) and the output unchanged.
#pragma once
#include "core/types.h"

namespace qv2 {

// c = a x b; c may be a or b.
u32 MatMul3(const double *a, const double *b, double *c);
// r = inverse of a by Gauss-Jordan elimination without row exchanges: a pivot below 1e-6 in
// absolute value counts as singular. r may be a.
u32 MatInvert3(const double *a, double *r);
// y = m x x; y may be x.
u32 MatVec3(const double *m, const double *x, double *y);
// f = a x 65536, truncated toward zero (saturated to the s32 range; NaN gives 0).
u32 MatToFixed(const double *a, s32 *f);
// g = inverse of f, both s15.16; g is checked only after the inversion has succeeded.
u32 MatInvertFixed(const s32 *f, s32 *g);

}  // namespace qv2

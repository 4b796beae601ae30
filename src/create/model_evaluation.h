// Numerical primitives for sampling profile models: tone-curve splines and their inverses,
// expansion of curves into 65536-entry tables, lightness conversions and interpolation of a
// lookup-table model's grid at 16-bit points. Every function returns 1 on success and 0 with
// lastError set (11 for a missing argument or unsupported count, 1 when out of memory).
// Element-wise operations accept the same array as input and output.
#pragma once
#include "core/types.h"

namespace qv2 {

struct LutModel;

// Piecewise cubic Hermite curve through n knots. On interval k, at distance s from x[k]:
// c3[k] s^3 + c2[k] s^2 + slope[k] s + y[k]. Each array is its own block of n entries.
struct CurveInterpolator {
    double *c3;
    double *c2;
    double *slope;
    u16 *y;
    double *x;
    s32 n;
};

// A forward curve passes ys (knots evenly spaced in x); an inverse curve passes xs (knot
// values evenly spaced in y). The interpolator must be released with FreeCurveInterpolator.
u32 InitCurveInterpolator(CurveInterpolator *ip, const u16 *xs, const u16 *ys, s32 n);
// Evaluated values are limited to 0..65535 and truncated.
u32 EvalCurve16(const CurveInterpolator *ip, const u16 *in, u16 *out, s32 count);
// The same without limiting or truncation.
u32 EvalCurveReal(const CurveInterpolator *ip, const double *in, double *out, s32 count);
u32 FreeCurveInterpolator(CurveInterpolator *ip);

// A 'curv' curve (count 0 identity, 1 gamma u8Fixed8, else samples) into a 65536-entry table
// indexed by the 16-bit input, forward or inverse.
u32 ExpandCurve(u32 count, const u16 *entries, u16 *table);
u32 ExpandInverseCurve(u32 count, const u16 *entries, u16 *table);
// The curve at k given values.
u32 ApplyCurve(u32 count, const u16 *entries, const u16 *in, u16 *out, u32 k);

// Lightness encoding (65535 = L* 100) of the curve's output for every 16-bit device value.
// For 'XYZ ' the curve output is u1Fixed15 and is multiplied by scale; otherwise 65535 = 1.0.
u32 ExpandCurveToLightness(u32 colourSpace, u32 count, const u16 *entries, u16 *table,
                           double scale);
// Lightness codes to linear values ('XYZ ': u1Fixed15 times scale; otherwise 65535 = 1.0).
u32 LightnessToLinear(u32 colourSpace, const u16 *in, u16 *out, u32 k, double scale);
u32 LinearToLightness(u32 colourSpace, const u16 *in, u16 *out, u32 k);

// Interpolates the model's grid at k points of i inputs each into k x o outputs, simplex
// (tetrahedral for three inputs) with rounding ('mft2') or truncation ('mft1').
u32 InterpolateLut16Model(const LutModel *model, const u16 *in, u16 *out, s32 k);
u32 InterpolateLut8Model(const LutModel *model, const u16 *in, u16 *out, s32 k);

}  // namespace qv2

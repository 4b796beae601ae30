/*
 * Refuses curve and LUT evaluation: each u32 function returns the result of
 * Fail(QV2_ERR_INVALID_ARG) and leaves its output array as it was. A caller has to test the result
 * before it reads the output.
 */
#include "build/model_evaluation.h"

#include "core/status.h"

u32 InitCurveInterpolator(CurveInterpolator *, const u16 *, const u16 *, s32) { return Fail(QV2_ERR_INVALID_ARG); }
u32 EvalCurve16(const CurveInterpolator *, const u16 *, u16 *, s32) { return Fail(QV2_ERR_INVALID_ARG); }
u32 EvalCurveReal(const CurveInterpolator *, const double *, double *, s32) { return Fail(QV2_ERR_INVALID_ARG); }
u32 FreeCurveInterpolator(CurveInterpolator *) { return Fail(QV2_ERR_INVALID_ARG); }
u32 ExpandCurve(u32, const u16 *, u16 *) { return Fail(QV2_ERR_INVALID_ARG); }
u32 ExpandInverseCurve(u32, const u16 *, u16 *) { return Fail(QV2_ERR_INVALID_ARG); }
u32 ApplyCurve(u32, const u16 *, const u16 *, u16 *, u32) { return Fail(QV2_ERR_INVALID_ARG); }
u32 ExpandCurveToLightness(u32, u32, const u16 *, u16 *, double) { return Fail(QV2_ERR_INVALID_ARG); }
u32 LightnessToLinear(u32, const u16 *, u16 *, u32, double) { return Fail(QV2_ERR_INVALID_ARG); }
u32 LinearToLightness(u32, const u16 *, u16 *, u32) { return Fail(QV2_ERR_INVALID_ARG); }
u32 InterpolateLut16Model(const LutModel *, const u16 *, u16 *, s32) { return Fail(QV2_ERR_INVALID_ARG); }
u32 InterpolateLut8Model(const LutModel *, const u16 *, u16 *, s32) { return Fail(QV2_ERR_INVALID_ARG); }
// Writes nothing and has no result to test, so both output arrays keep whatever the caller put in
// them beforehand.
void SelectSimplex4(const u32 *, const u32 *, u32 *, u32 *) {}

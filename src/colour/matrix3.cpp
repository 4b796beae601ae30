#include "colour/matrix3.h"

#include "core/status.h"

u32 MatMul3(const double *, const double *, double *) { return Fail(QV2_ERR_INVALID_ARG); }
u32 MatInvert3(const double *, double *) { return Fail(QV2_ERR_INVALID_ARG); }
u32 MatVec3(const double *, const double *, double *) { return Fail(QV2_ERR_INVALID_ARG); }
u32 MatToFixed(const double *, s32 *) { return Fail(QV2_ERR_INVALID_ARG); }
u32 MatInvertFixed(const s32 *, s32 *) { return Fail(QV2_ERR_INVALID_ARG); }

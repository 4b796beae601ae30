#include "eval/kernels.h"

#include "core/status.h"

// Placeholders until the kernels land; they link and refuse every call.
u32 EvalLut16(const void *, const u16 *, u16 *, s32) { return Fail(QV2_ERR_INVALID_ARG); }
u32 EvalLut8(const void *, const u8 *, u8 *, s32) { return Fail(QV2_ERR_INVALID_ARG); }
u32 EvalMatrixShaper16(const void *, const u16 *, u16 *, s32) { return Fail(QV2_ERR_INVALID_ARG); }
u32 EvalMatrixShaper8(const void *, const u8 *, u8 *, s32) { return Fail(QV2_ERR_INVALID_ARG); }

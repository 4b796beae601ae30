/*
 * Answers every request to make or compose a stage from a LUT or matrix model with a refusal: Fail
 * is called with QV2_ERR_INVALID_ARG, null is returned and the arguments are not read.
 */
#include "build/lut_stage_composition.h"

#include "core/status.h"

void *StageFromLut8Model(const LutModel *, u32) { Fail(QV2_ERR_INVALID_ARG); return nullptr; }
void *StageFromLut16Model(const LutModel *, u32) { Fail(QV2_ERR_INVALID_ARG); return nullptr; }
void *StageFromMatrixModel(const MatrixModel *, u32) { Fail(QV2_ERR_INVALID_ARG); return nullptr; }
void *ComposeLut8Model(const void *, const LutModel *) { Fail(QV2_ERR_INVALID_ARG); return nullptr; }
void *ComposeLut16Model(const void *, const LutModel *) { Fail(QV2_ERR_INVALID_ARG); return nullptr; }
void *ComposeMatrixModel(const void *, const MatrixModel *) { Fail(QV2_ERR_INVALID_ARG); return nullptr; }

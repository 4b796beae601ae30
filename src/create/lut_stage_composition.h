// One stage each: sample a profile's first model into a new 17-point wl16 object, or run every
// grid node of an object through one more model into a new object. The caller keeps the object
// and model passed in; a returned object belongs to the caller. None returned on failure, with
// lastError set (11 for mismatched arguments, 1 when out of memory).
#pragma once
#include "core/types.h"

namespace qv2 {

struct LutModel;
struct MatrixModel;

// kind is TABLES_BOTH (plain: nodes evenly spaced on the model's input curves) or
// TABLES_LIGHTNESS_FIRST (input tables lead to lightness, nodes evenly spaced in lightness).
void *StageFromLut8Model(const LutModel *model, u32 kind);
void *StageFromLut16Model(const LutModel *model, u32 kind);
void *StageFromMatrixModel(const MatrixModel *model, u32 kind);

void *ComposeLut8Model(const void *object, const LutModel *model);
void *ComposeLut16Model(const void *object, const LutModel *model);
// Forward or inverse matrix-shaper model.
void *ComposeMatrixModel(const void *object, const MatrixModel *model);

}  // namespace qv2

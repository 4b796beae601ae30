// One stage each: sample a profile's first model into a new 17-point wl16 object, or run every
// grid node of an object through one more model into a new object. The caller keeps the object
// and model passed in; a returned object belongs to the caller. None returned on failure, with
// lastError set (11 for mismatched arguments, 1 when out of memory).
#pragma once
#include "core/types.h"

namespace qv2 {

struct LinkRecord;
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

// A precise build carries connection-space values beyond the 16-bit range (the unclipped grid
// of a converted version 4 table) from the first stage to an inverse matrix-shaper, which limits
// the device values alone. They live on this thread, for one object, until the next first stage
// that has them or ClearWideNodes; any change of that object's grid by other code drops them.
void ClearWideNodes();
// The object's unclipped XYZ per node, or null when it has none (or they are stale).
const double *WideNodesOf(const void *object);
// Follows ApplyLinkToObject on the object's unclipped values (when it has them): the same link
// in real numbers between XYZ connection spaces; any other link drops them. 0 on failure.
u32 AdaptWideNodes(const void *object, const LinkRecord *link);

}  // namespace qv2

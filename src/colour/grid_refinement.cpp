/*
 * Refuses any object, null or not, and leaves 16-bit grids unchanged.
 */
#include "colour/grid_refinement.h"

#include "core/status.h"

u32 RefineOutputGrid(void *object) {
    if (!object) return Fail(QV2_ERR_INVALID_ARG);
    return Fail(QV2_ERR_INVALID_ARG);
}

void RefineGrid16(u16 *, const TransformHeader &) {}

/*
 * Takes no profile chain as a matrix-shaper route and refuses to create transforms, with null and
 * QV2_ERR_INVALID_ARG as the answer.
 */
#include "build/transform_creation.h"

#include "core/status.h"

u32 IsMatrixShaperRoute(const ProfileHandle *, u32) { return 0; }

void *BuildLut8(const ProfileHandle *, const u32 *, const u32 *, u32) {
    Fail(QV2_ERR_INVALID_ARG);
    return nullptr;
}

TransformHandle CreateTransform(const ProfileHandle *, u32, const u32 *, u32, const u32 *, u32,
                                s32) {
    Fail(QV2_ERR_INVALID_ARG);
    return nullptr;
}

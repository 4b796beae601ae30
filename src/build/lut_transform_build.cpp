/*
 * Refuses transform, stage and link requests without reading their arguments. Most report
 * QV2_ERR_INVALID_ARG through Fail, but AppendForwardStage returns null and SnapWhiteNode returns
 * 0 with no error raised by the call itself.
 */
#include "build/lut_transform_build.h"

#include "core/status.h"

void *BuildLutTransform(const ProfileHandle *, const u32 *, const u32 *, u32) {
    Fail(QV2_ERR_INVALID_ARG);
    return nullptr;
}
void *BuildFirstStage(ProfileHandle, u32, u32) { Fail(QV2_ERR_INVALID_ARG); return nullptr; }
void *AppendReverseStage(const void *, ProfileHandle, u32) { Fail(QV2_ERR_INVALID_ARG); return nullptr; }
void *AppendForwardStage(const void *, ProfileHandle, u32) { return nullptr; }
u32 ApplyLinkToObject(void *, const LinkRecord *) { return Fail(QV2_ERR_INVALID_ARG); }
u32 SnapWhiteNode(void *) { return 0; }
u32 IsReferenceRgbSource(const void *) { return Fail(QV2_ERR_INVALID_ARG); }

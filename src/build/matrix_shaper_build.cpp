/*
 * Refuses the building and composing of matrix shapers and the applying of curves to them: pointer
 * results are null, u32 results come from Fail(QV2_ERR_INVALID_ARG), and no argument is read or
 * written.
 */
#include "build/matrix_shaper_build.h"

#include "core/status.h"

void *BuildMatrixShaper16(const ProfileHandle *, const u32 *, const u32 *, u32) {
    Fail(QV2_ERR_INVALID_ARG);
    return nullptr;
}
void *BuildMatrixShaper8(const ProfileHandle *, const u32 *, const u32 *, u32) {
    Fail(QV2_ERR_INVALID_ARG);
    return nullptr;
}
void *ComposeMatrixShaper(const MatrixModel *, const MatrixModel *, const LinkRecord *) {
    Fail(QV2_ERR_INVALID_ARG);
    return nullptr;
}
u32 ApplyItrcToOutput(void *, u32, const u16 *) { return Fail(QV2_ERR_INVALID_ARG); }
u32 ApplyItrcToInput(void *, u32, const u16 *) { return Fail(QV2_ERR_INVALID_ARG); }

/*
 * Yields no model for any profile: the getters return null without calling Fail, so null here does
 * not imply a fresh error code. The two free functions do nothing, and the remaining operations
 * fail with QV2_ERR_INVALID_ARG.
 */
#include "build/profile_model.h"

#include "core/status.h"

LutModel *GetA2BLut8Model(ProfileHandle, u32) { return nullptr; }
LutModel *GetA2BLut16Model(ProfileHandle, u32) { return nullptr; }
LutModel *GetB2ALut8Model(ProfileHandle, u32) { return nullptr; }
LutModel *GetB2ALut16Model(ProfileHandle, u32) { return nullptr; }
void FreeLutModel(LutModel *) {}
MatrixModel *GetMatrixModel(ProfileHandle) { return nullptr; }
MatrixModel *GetInverseMatrixModel(ProfileHandle) { return nullptr; }
void FreeMatrixModel(MatrixModel *) {}
u32 SetLutModelGrid(LutModel *, u32, u32) { return Fail(QV2_ERR_INVALID_ARG); }
u32 GetPcsPoints(ProfileHandle, PcsPointRecord *) { return Fail(QV2_ERR_INVALID_ARG); }
u32 MakeLinkRecord(ProfileHandle, ProfileHandle, u32, u32, u32, LinkRecord *) {
    return Fail(QV2_ERR_INVALID_ARG);
}

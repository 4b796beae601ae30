// Matrix-shaper construction: one or two matrix-shaper profiles (three tone curves and a colorant
// matrix each) become one wm16 object of input tables, a fixed-point matrix and output tables.
// Also the folding of a profile's private 'iTRC' curve into the tables of a 16-bit object.
#pragma once
#include "core/types.h"
#include "create/build_options.h"

namespace qv2 {

struct MatrixModel;
struct LinkRecord;

// profiles and intents: profileCount entries (1 or 2); linkCodes: profileCount - 1 entries.
// A new wm16 (or wm08) owned by the caller, or null with the failing step's code stored.
// With options.matrixMustFit, a combined matrix outside s3.12 gives null without a code.
void *BuildMatrixShaper16(const ProfileHandle *profiles, const u32 *intents, const u32 *linkCodes,
                          u32 profileCount, const BuildOptions &options = {});
void *BuildMatrixShaper8(const ProfileHandle *profiles, const u32 *intents, const u32 *linkCodes,
                         u32 profileCount, const BuildOptions &options = {});
// BuildMatrixShaper16 sampled into a 17-point wl16, the result of SampleMatrix16ToLut16 on it,
// made without the wm16 in between.
void *BuildMatrixShaperLut16(const ProfileHandle *profiles, const u32 *intents,
                             const u32 *linkCodes, u32 profileCount,
                             const BuildOptions &options = {});

// A pair of matrix-shaper profiles as a 17-point wl16 that keeps a combined matrix of any size:
// its grid holds the linear outputs beyond 0..1 and the output tables limit them.
// The lookup-table route of the automatic modes for a matrix outside s3.12.
void *BuildWideMatrixLut16(const ProfileHandle *profiles, const u32 *intents, const u32 *linkCodes,
                           u32 profileCount);

// Fold a 'curv' curve (count 0 identity, 1 gamma u8Fixed8, else samples) into a wl16 or wm16:
// into the output tables (old output table read through the curve) or into the input tables
// (each entry mapped through the curve's inverse). 1, or 0 with lastError set.
u32 ApplyItrcToOutput(void *object, u32 count, const u16 *entries);
u32 ApplyItrcToInput(void *object, u32 count, const u16 *entries);

}  // namespace qv2

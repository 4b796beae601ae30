// Derived transforms: every transform is built at 16-bit precision first; the 8-bit objects and
// the lookup-table forms of matrix-shaper objects are derived from it instead of being built again
// from the profiles. Each derivation makes a new object and leaves the source to the caller.
#pragma once
#include "core/types.h"

namespace qv2 {

// A wl16 into a wl08 with the same channel counts and grid points.
void *ReduceLut16To8(const void *wl16);
// A wm16 into a wm08.
void *ReduceMatrix16To8(const void *wm16);
// A three-to-three wm16 sampled into a 17-point wl16.
void *SampleMatrix16ToLut16(const void *wm16);
// The grid of a three-to-three 17-point wl16 sampled from a wm16's matrix (nine s3.12 entries),
// as SampleMatrix16ToLut16 samples it for the wl16's colour spaces. 1, or 0 with lastError 11.
u32 SampleMatrixIntoLut16(const s16 *matrix, void *wl16);
// A three-to-three wm08 sampled into a 17-point wl08.
void *SampleMatrix8ToLut8(const void *wm08);
// A three-to-three matrix object of either depth sampled into the lookup-table object of that
// depth (one of the two above); 11 for an object of another kind.
void *SampleMatrixToLut(const void *matrix);
// All return null with lastError 11 for a null source (or, when sampling, a colour-space pair the
// matrix-shaper kernels do not handle) and 1 when the new object cannot be allocated.

}  // namespace qv2

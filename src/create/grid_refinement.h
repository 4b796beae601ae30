// Reworks the grid of a finished RGB-to-CMYK lookup-table transform along the edges of the RGB
// cube: ink that a primary or secondary colour does not use is moved to the inks it does use,
// and the cube's edges are smoothed.
#pragma once
#include "core/transform_object.h"
#include "core/types.h"

namespace qv2 {

// A wl16 or wl08 object with three inputs and four outputs, changed in place. 1 on success; 0
// with lastError 11 for a null object or another kind, 0 with lastError 1 when the 16-bit
// working grid of a wl08 cannot be allocated. A wl16 always succeeds.
u32 RefineOutputGrid(void *object);

// The work on a 16-bit grid of g^3 nodes of four values (g and the output count taken from the
// header). Out of memory leaves the grid unchanged and stores lastError 1.
void RefineGrid16(u16 *grid, const TransformHeader &header);

}  // namespace qv2

// Black-point scaling: the linear map of each XYZ component (relative to the D50 white) that
// keeps white and moves one black onto another, on 16-bit connection-space triples.
#pragma once
#include "core/types.h"

namespace qv2 {

// Whether two blacks (XYZ, D50's Y = 1.0) are the same to within half an XYZ16 code in every
// component: moving one onto the other would change no value by more than rounding does.
bool SameBlackPoint(const double a[3], const double b[3]);

// Moves count triples of a connection space ('XYZ ' as XYZ16, 'Lab ' as Lab16) so that the black
// `from` lands on `to` and white stays: each component c becomes
// to[c] + (x - from[c]) x (1 - to[c]) / (1 - from[c]), x relative to the D50 white. The blacks are
// XYZ with D50's Y = 1.0, each component below its white's. The same blacks (SameBlackPoint)
// leave the triples as they are. In place; 1, or 0 with 11 for another space, null arguments or a
// black at white.
u32 ScaleBlackPoint16(u32 pcs, u16 *triples, u32 count, const double from[3], const double to[3]);

}  // namespace qv2

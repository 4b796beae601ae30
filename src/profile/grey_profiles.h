// Grey profiles ('GRAY' with a 'kTRC' tone curve, of any class) in chains of three-channel
// transforms: a grey profile stands for its RGB equivalent, a matrix-shaper profile whose
// neutral axis is the grey curve. R = G = B = v gives the Y (or L*) the grey profile gives v, on
// its white; all of Y lies on the green colorant (red and blue carry only X and Z), so that as a
// destination the green channel alone is the grey value.
#pragma once
#include "core/types.h"
#include "profile/profile.h"

namespace qv2 {

// Whether the header names a grey device space (a grey device link is not one).
bool ProfileIsGreySpace(ProfileHandle profile);

// A new write-mode profile holding the RGB equivalent of a grey profile, read from it (all its
// tags are loaded). Null with profileError: 12 or 101 without a 'kTRC', 102 when it is not a
// curve, 11 for a PCS other than XYZ or Lab, 5 for a damaged element, 1.
ProfileHandle ProfileCreateGreyEquivalent(ProfileHandle grey);

}  // namespace qv2

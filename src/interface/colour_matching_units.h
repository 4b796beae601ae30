// The ten numbered colour-matching units: slots that each hold one transform handle.
#pragma once
#include "core/transform_list.h"
#include "core/types.h"
#include "create/profile_sources.h"

namespace qv2 {

constexpr u32 UNIT_COUNT = 10;

// Process-wide slots, all empty at load.
extern TransformHandle units[UNIT_COUNT];

// The unit colour-space code of a signature (0 for an unlisted one).
u32 UnitColourSpaceCode(u32 signature);

}  // namespace qv2

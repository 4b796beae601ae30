// Transforms built straight from profile source records (files, memory blocks, built-in numbers):
// the shared first step of the colour-matching units and the hardware-table export.
#pragma once
#include "core/transform_list.h"
#include "core/types.h"

namespace qv2 {

constexpr s32 UNIT_MAX_PROFILES = 12;

// The standard-profile identifier a unit's standard number selects (NO_STANDARD_ID for none).
constexpr u32 NO_STANDARD_ID = QV2_STANDARD_FIRST - 1;
u32 StandardIdOfUnitNumber(u32 number);

// Opens the n profiles, builds the transform in `mode` and closes the profiles again. The
// handle or null; *status is 0 or the failure's status (never 0 on failure).
TransformHandle UnitBuildTransform(s32 n, const u32 *intents, const ProfileSource *const *sources,
                                   s32 mode, u16 *status);

}  // namespace qv2

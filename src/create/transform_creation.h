// Transform creation: a chain of opened profiles becomes one transform object by the build mode
// (matrix-shaper or lookup-table, 8 or 16 bits), with the fallbacks between the routes.
#pragma once
#include "core/transform_list.h"
#include "core/types.h"
#include "create/build_options.h"

namespace qv2 {

// 1 when the chain (one or two matrix-shaper profiles meeting in 'XYZ ' with no lookup-table tag
// in the direction used) can take the matrix-shaper route, else 0. Loads the profiles' tags. The
// route test of CreateTransform on its own, for the tests.
u32 IsMatrixShaperRoute(const ProfileHandle *profiles, u32 profileCount);

// The lookup-table route at 8 bits: a wl16 built and reduced. Null with lastError set.
void *BuildLut8(const ProfileHandle *profiles, const u32 *intents, const u32 *linkCodes,
                u32 profileCount, const BuildOptions &options = {});

// The whole creation on arguments as the caller gave them: checks, private intent and link-code
// arrays, route test, dispatch on the mode, registration. Null with lastError set on failure
// (modes 4 and 5 leave lastError as it was when the route is not possible).
TransformHandle CreateTransform(const ProfileHandle *profiles, u32 profileCount, const u32 *intents,
                                u32 intentCount, const u32 *linkCodes, u32 linkCodeCount, s32 mode);

}  // namespace qv2

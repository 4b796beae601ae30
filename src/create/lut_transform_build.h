// The general route of transform creation: any chain of opened profiles becomes one wl16
// object, a 17-point grid over the first profile's device space, built by walking the chain once.
#pragma once
#include "core/types.h"
#include "create/build_options.h"

namespace qv2 {

struct LinkRecord;

// profiles, intents: n entries; linkCodes: n - 1 entries. A new wl16 owned by the caller, or
// null with lastError set by the failing step.
void *BuildLutTransform(const ProfileHandle *profiles, const u32 *intents, const u32 *linkCodes,
                        u32 profileCount);
// The same with options (black-point compensation after each link that takes it).
void *BuildLutTransform(const ProfileHandle *profiles, const u32 *intents, const u32 *linkCodes,
                        u32 profileCount, const BuildOptions &options);

// The stages of the walk. Each returns a new object (the one passed in stays the caller's).
void *BuildFirstStage(ProfileHandle profile, u32 intent, u32 kind);
void *AppendReverseStage(const void *object, ProfileHandle profile, u32 intent);
void *AppendForwardStage(const void *object, ProfileHandle profile, u32 intent);

// Moves the grid of a wl16 object from the link's first connection space to its second, in place.
u32 ApplyLinkToObject(void *object, const LinkRecord *link);
// Pins the node of the input space's white to exact paper white when it is close to it.
u32 SnapWhiteNode(void *object);
// 1 when an RGB-to-XYZ first object matches one of the reference RGB spaces, else 0.
u32 IsReferenceRgbSource(const void *object);

}  // namespace qv2

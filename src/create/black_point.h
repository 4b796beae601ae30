// Black-point compensation: the black point of each profile of a link, found for the intent by
// the profile's own tables, and the scaling of a grid in the connection space that moves the
// source's black onto the destination's.
#pragma once
#include "core/types.h"

namespace qv2 {

struct LinkRecord;

// Whether a link with these intents is compensated: relative colorimetric and perceptual only,
// and never a link whose record adapts absolutely.
bool CompensatesBlack(const LinkRecord &link, u32 sourceIntent, u32 destinationIntent);

// The black point of a profile as the source (its tables from device to connection space) or as
// the destination of a link, for the intent: XYZ relative to the D50 white (Y of white 1.0),
// neutral except for the black of version 4 perceptual tables. Zero when the profile's tables
// say nothing about a black (no table of that direction, or a space without a darkest colour).
// false only when memory ran out (lastError 1).
bool DetectSourceBlack(ProfileHandle profile, u32 intent, double xyz[3]);
bool DetectDestinationBlack(ProfileHandle profile, u32 intent, double xyz[3]);

// The two blacks of the link, the source's moved through the link into the destination's
// connection space (XYZ relative to D50). false only when memory ran out or the adaptation
// failed (lastError set).
bool LinkBlacks(const LinkRecord &link, ProfileHandle from, u32 fromIntent, ProfileHandle to,
                u32 toIntent, double source[3], double destination[3]);

// Scales the grid of a wl16 object, which holds values of the link's second connection space
// (output tables identities, as after the link), from the source's black to the destination's.
// 1, or 0 with lastError set.
u32 CompensateBlackPoint(void *object, const LinkRecord &link, ProfileHandle from, u32 fromIntent,
                         ProfileHandle to, u32 toIntent);

}  // namespace qv2

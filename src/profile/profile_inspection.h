// What a profile can be used for: the support statuses of its loaded tags, and the validity
// check of a profile named by its source.
#pragma once
#include "core/types.h"
#include "profile/profile.h"

namespace qv2 {

// Statuses from the tags loaded by the last tag load. 1, or 0 with lastError 11 (null
// argument), or the profile layer's code (12 no tags loaded, 1 out of memory) copied into it.
u32 ProfileGetSupport(ProfileHandle handle, ProfileSupportInfo *out);

// Opens the profile (file: pointer is the name; memory: pointer is the block, value its size),
// loads all tags, checks header and tags and fills the result. Returns the status: 0 whenever
// a verdict was produced, 11 for a null result or an unaccepted source type, otherwise the
// code of a failed open or load that is not 3, 4 or 5. The profile is closed on every path.
u16 CheckProfileValid(const ProfileExpectation *expected, u32 sourceType, u32 sourceValue,
                      const void *sourcePointer, ProfileCheckResult *result);

}  // namespace qv2

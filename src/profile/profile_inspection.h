// What a profile can be used for: the support statuses of its loaded tags, and the validity
// check of a profile named by its source.
#pragma once
#include "core/types.h"
#include "profile/profile.h"
#include "qv2/extensions.h"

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

// ---- Reading a profile's bytes as they are stored ----------------------------------------------
// The queries behind the inspection functions of the extension header. Each reads the profile's
// byte image (a file profile's file again, a write-mode profile as the serializer lays it out),
// never the tag directory, which stays as the last load left it. 1, or 0 with profileError:
// 11 (null argument, buffer too small), 101 (no such tag), 102 (other element type), 5 (an
// element outside the image or damaged), 4 or 1.
namespace qv2 {

u32 InspectHeader(ProfileHandle handle, QV2ProfileHeader *out);
u32 InspectTags(ProfileHandle handle, QV2ProfileTag *tags, u32 *count);
u32 InspectText(ProfileHandle handle, u32 tag, char *text, u32 *size);
u32 InspectXYZ(ProfileHandle handle, u32 tag, double *xyz);
u32 InspectCurve(ProfileHandle handle, u32 tag, QV2CurveInfo *out);
u32 InspectCurveSamples(ProfileHandle handle, u32 tag, double *values, u32 count);
u32 InspectTable(ProfileHandle handle, u32 tag, QV2TableInfo *out);

}  // namespace qv2

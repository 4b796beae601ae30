// The built-in standard profiles: monitor-class matrix/tone-curve profiles of common RGB spaces
// plus identity Lab and XYZ profiles, built in memory from a table compiled into the library.
#pragma once
#include "core/types.h"
#include "profile/profile.h"

namespace qv2 {

constexpr u32 STANDARD_PROFILE_COUNT = QV2_STANDARD_LAST - QV2_STANDARD_FIRST + 1;

constexpr bool IsStandardProfileId(u32 id) {
    return id >= QV2_STANDARD_FIRST && id <= QV2_STANDARD_LAST;
}

// Fills n entries with the sRGB decoding curve (its linear segment ending at 0.03928), x
// advancing by an accumulated step of 1 / (n - 1). 1, or 0 with lastError 11 for a null table
// or n < 2.
u32 StandardToneTable(u16 *table, u32 n);

// Gives a freshly created write-mode profile without a file name the header, tags and
// serialized image (kept in the profile, owned) of standard profile `id`. 1, or 0 with
// profileError 11 (unknown id) or 1; on failure the caller closes the profile.
u32 FillStandardProfile(ProfileHandle handle, u32 id);

// A new profile holding standard profile `id`; null with profileError 11 (unknown id) or the
// creation's or filling's code (1), nothing left open.
ProfileHandle ProfileCreateStandard(u32 id);
// ProfileCreateStandard as the exported families report it: on failure the profile layer's
// code is copied into lastError (the one place it is, for built-in profiles).
ProfileHandle ProfileCreateStandardChecked(u32 id);

}  // namespace qv2

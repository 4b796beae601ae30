/*
 * Turns a list of profile source records into one registered transform. Each record is checked and
 * opened in order, the caller's per-link intents are spread to one per profile, and
 * CreateTransform does the building. The profiles are open only for the length of the call: each
 * exit after an open closes exactly those opened so far.
 */
#include "create/profile_sources.h"

#include "core/heap.h"
#include "core/signatures.h"
#include "core/status.h"
#include "create/transform_creation.h"
#include "profile/profile.h"
#include "profile/standard_profiles.h"

namespace qv2 {

u32 StandardIdOfUnitNumber(u32 number) {
    if (number == 4) return QV2_STANDARD_XYZ;
    if (number == 5) return QV2_STANDARD_LAB;
    // Numbers 17 to 27 map in order onto consecutive identifiers, so 20 gives QV2_STANDARD_FIRST +
    // 3.
    if (number >= 17 && number <= 27) return QV2_STANDARD_FIRST + (number - 17);
    if (number == 28) return QV2_STANDARD_SRGB_PRECISE;
    if (number == 29) return QV2_STANDARD_PROPHOTO_RGB;
    return NO_STANDARD_ID;
}

namespace {

// Closes the first `count` profiles of the array.
void CloseProfiles(ProfileHandle *profiles, s32 count) {
    for (s32 i = 0; i < count; ++i) ProfileClose(profiles[i]);
}

ProfileHandle OpenUnitProfile(const ProfileSource &source) {
    switch (source.sourceType) {
        case QV2_PROFILE_FROM_FILE:
            return ProfileOpenChecked(QV2_SOURCE_FILE, source.sourcePointer, 0);
        case QV2_PROFILE_FROM_MEMORY:
            return ProfileOpenChecked(QV2_SOURCE_MEMORY, source.sourcePointer, source.sourceValue);
        default:
            // Only QV2_PROFILE_FROM_STANDARD should arrive here, as the caller checks the type
            // range first; sourceValue is then a standard number, not a block size.
            return ProfileCreateStandardChecked(StandardIdOfUnitNumber(source.sourceValue));
    }
}

}  // namespace

TransformHandle UnitBuildTransform(s32 n, const u32 *intents, const ProfileSource *const *sources,
                                   s32 mode, u16 *status) {
    *status = QV2_ERR_INVALID_ARG;
    if (n < 1 || n > UNIT_MAX_PROFILES || intents == nullptr || sources == nullptr) return nullptr;
    BlockGuard<u32> chainIntents(AllocBlock(sizeof(u32) * u32(n)));
    BlockGuard<ProfileHandle> profiles(AllocBlock(sizeof(ProfileHandle) * u32(n)));
    if (!chainIntents || !profiles) {
        *status = QV2_ERR_NO_MEMORY;
        return nullptr;
    }
    for (s32 i = 0; i < n; ++i) {
        const ProfileSource *source = sources[i];
        if (source == nullptr || source->sourceType < QV2_PROFILE_FROM_FILE ||
            source->sourceType > QV2_PROFILE_FROM_STANDARD) {
            // Slot i is not opened yet, so only the i profiles before it are closed.
            CloseProfiles(profiles.get(), i);
            *status = QV2_ERR_INVALID_ARG;
            return nullptr;
        }
        CodeFrame call(CodeFrame::KEEP_ON_FAILURE);
        profiles.get()[i] = OpenUnitProfile(*source);
        if (profiles.get()[i] == nullptr) {
            CloseProfiles(profiles.get(), i);
            *status = call.Failed();
            return nullptr;
        }
    }
    // A lone profile has nothing to connect to, so it must be a device link, which holds a whole
    // transformation by itself.
    if (n == 1) {
        const IccHeader *header = ProfileGetHeader(profiles.get()[0]);
        if (header == nullptr || header->deviceClass != CLASS_LINK) {
            CloseProfiles(profiles.get(), n);
            *status = QV2_ERR_FILE_DATA;
            return nullptr;
        }
    }
    // One intent per link: the first link's intent serves the first two profiles. A single
    // device link has no link, so no caller intent is read for it.
    for (s32 k = 0; k < n; ++k) chainIntents.get()[k] = n == 1 ? 0 : intents[k == 0 ? 0 : k - 1];
    CodeFrame call(CodeFrame::KEEP_ON_FAILURE);
    // No link codes are passed, so CreateTransform uses LINK_AUTO for each link.
    TransformHandle handle =
        CreateTransform(profiles.get(), u32(n), chainIntents.get(), u32(n), nullptr, 0, mode);
    // Closing before the handle is tested covers success and failure alike.
    CloseProfiles(profiles.get(), n);
    if (handle == nullptr) {
        *status = call.Failed();
        return nullptr;
    }
    *status = 0;
    return handle;
}

}  // namespace qv2

// Profile entry points: opening and closing profiles, and what a profile can be used for.
#include "interface/api.h"
#include "core/status.h"
#include "profile/profile.h"
#include "profile/profile_inspection.h"

// Turns the exported profile calls into calls on the profile layer, copying between the public
// structures and the internal ones field by field. The assertions stop the build if the two sets
// of constants drift apart, since source kinds and support values cross over as plain numbers.
static_assert(QV2_SOURCE_FILE == PROFILE_SOURCE_FILE && QV2_SOURCE_MEMORY == PROFILE_SOURCE_MEMORY);
static_assert(QV2_SUPPORT_OK == SUPPORT_OK && QV2_SUPPORT_ABSENT == SUPPORT_ABSENT &&
              QV2_SUPPORT_WRONG_TYPE == SUPPORT_WRONG_TYPE);
static_assert(QV2_PROFILE_FROM_FILE == CHECK_SOURCE_FILE &&
              QV2_PROFILE_FROM_MEMORY == CHECK_SOURCE_MEMORY);

extern "C" {

ProfileHandle QV2OpenICCProfile(uint32_t source, const void *data, uint32_t size) {
    return ProfileOpenChecked(source, data, size);
}

uint32_t QV2CloseProfile(ProfileHandle p) { return ProfileClose(p); }

uint32_t QV2GetProfileSupportInfo(ProfileHandle p, ProfileSupportInfo *info) {
    if (p == nullptr || info == nullptr) return Fail(QV2_ERR_INVALID_ARG);
    SupportStatus status;
    // On failure this returns before the copying, so info keeps its former contents.
    if (!ProfileGetSupport(p, &status)) return 0;
    info->a2b0 = status.a2b0;
    info->b2a0 = status.b2a0;
    info->matrix = status.matrix;
    return 1;
}

uint16_t CMPCheckProfileValid(const ProfileExpectation *expected, const ProfileSource *source,
                              ProfileCheckResult *result) {
    // Only source and result are required; a null expected is passed on as null, not as a zeroed
    // want.
    if (source == nullptr || result == nullptr) return uint16_t(QV2_ERR_INVALID_ARG);
    HeaderExpectation want{};
    if (expected != nullptr)
        want = {expected->version, expected->deviceClass, expected->colorSpace, expected->pcs};
    // The check starts from the caller's own values, so a field CheckProfileValid leaves alone is
    // written back unchanged.
    ProfileCheck check{result->verdict, result->version, result->deviceClass, result->colorSpace,
                       result->pcs};
    uint16_t status = CheckProfileValid(expected ? &want : nullptr, source->sourceType,
                                        source->sourceValue, source->sourcePointer, &check);
    result->verdict = check.verdict;
    result->version = check.version;
    result->deviceClass = check.deviceClass;
    result->colorSpace = check.colorSpace;
    result->pcs = check.pcs;
    return status;
}

}  // extern "C"

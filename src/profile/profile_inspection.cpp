#include "profile/profile_inspection.h"

#include "core/signatures.h"
#include "core/status.h"
#include "profile/tag_elements.h"

namespace qv2 {

namespace {

// Closes the profile on every path out of the check.
struct ProfileCloser {
    ProfileHandle handle;
    ~ProfileCloser() {
        if (handle != nullptr) ProfileClose(handle);
    }
};

constexpr u32 DATA_SPACES[] = {SPACE_XYZ, SPACE_LAB,  SPACE_RGB, SPACE_CMYK,
                               SPACE_CMY, SPACE_3CLR, SPACE_4CLR};

bool IsDataSpace(u32 space) {
    for (u32 s : DATA_SPACES)
        if (s == space) return true;
    return false;
}

// Verdict and status of a failed open or load, from the code it stored.
u16 ClassifyFailure(u32 code, ProfileCheckResult *result) {
    if (code == QV2_ERR_FILE_NOT_FOUND || code == QV2_ERR_FILE_ACCESS ||
        code == QV2_ERR_FILE_DATA) {
        result->verdict = u16(CMP_CHECK_FILE_ERROR + code);
        return 0;
    }
    result->verdict = CMP_CHECK_FAILED;
    return u16(code);
}

u16 TagVerdict(u32 deviceClass, const ProfileSupportInfo &s) {
    const u32 a = s.a2b0, b = s.b2a0, m = s.matrix;
    switch (deviceClass) {
        case CLASS_LINK:
            if (a == QV2_SUPPORT_OK) return CMP_CHECK_OK;
            return a == QV2_SUPPORT_ABSENT ? CMP_CHECK_TAGS_MISSING : CMP_CHECK_BAD_TAG_TYPE;
        case CLASS_DISPLAY:
            if (m == QV2_SUPPORT_OK || (a == QV2_SUPPORT_OK && b == QV2_SUPPORT_OK))
                return CMP_CHECK_OK;
            if (m == QV2_SUPPORT_ABSENT && (a == QV2_SUPPORT_ABSENT || b == QV2_SUPPORT_ABSENT))
                return CMP_CHECK_TAGS_MISSING;
            return CMP_CHECK_BAD_TAG_TYPE;
        case CLASS_OUTPUT:
            if (a == QV2_SUPPORT_OK || b == QV2_SUPPORT_OK) return CMP_CHECK_OK;
            return a == QV2_SUPPORT_ABSENT && b == QV2_SUPPORT_ABSENT ? CMP_CHECK_TAGS_MISSING
                                                                      : CMP_CHECK_BAD_TAG_TYPE;
        default:  // 'scnr'
            if (m == QV2_SUPPORT_OK || a == QV2_SUPPORT_OK) return CMP_CHECK_OK;
            return m == QV2_SUPPORT_ABSENT && a == QV2_SUPPORT_ABSENT ? CMP_CHECK_TAGS_MISSING
                                                                      : CMP_CHECK_BAD_TAG_TYPE;
    }
}

}  // namespace

u32 ProfileGetSupport(ProfileHandle handle, ProfileSupportInfo *out) {
    if (handle == nullptr || handle->profile == nullptr || out == nullptr)
        return Fail(QV2_ERR_INVALID_ARG);
    ProfileSummary summary;
    if (!ProfileGetSummary(handle, &summary)) return FailWithProfileCode();

    // 'A2B0', 'B2A0', then the three colorants and the three curves, each with the role its
    // element must have.
    constexpr u32 TAGS[8] = {TAG_A2B0, TAG_B2A0, TAG_RXYZ, TAG_GXYZ,
                             TAG_BXYZ, TAG_RTRC, TAG_GTRC, TAG_BTRC};
    constexpr ElementRole ROLES[8] = {ElementRole::LUT,   ElementRole::LUT,  ElementRole::XYZ,
                                      ElementRole::XYZ,   ElementRole::XYZ,  ElementRole::CURVE,
                                      ElementRole::CURVE, ElementRole::CURVE};
    u32 status[8];
    for (u32 &s : status) s = QV2_SUPPORT_ABSENT;
    for (u32 k = 0; k < summary.tagCount; ++k) {
        u32 tag = summary.pairs[2 * k], type = summary.pairs[2 * k + 1];
        for (u32 t = 0; t < 8; ++t) {
            if (TAGS[t] != tag) continue;
            status[t] = RoleOfType(type) == ROLES[t] ? QV2_SUPPORT_OK : QV2_SUPPORT_WRONG_TYPE;
        }
    }
    u32 matrix = QV2_SUPPORT_OK;
    for (u32 t = 2; t < 8; ++t)
        if (status[t] == QV2_SUPPORT_ABSENT) matrix = QV2_SUPPORT_ABSENT;
    if (matrix == QV2_SUPPORT_OK)
        for (u32 t = 2; t < 8; ++t)
            if (status[t] != QV2_SUPPORT_OK) matrix = QV2_SUPPORT_WRONG_TYPE;
    out->a2b0 = status[0];
    out->b2a0 = status[1];
    out->matrix = matrix;
    return 1;
}

u16 CheckProfileValid(const ProfileExpectation *expected, u32 sourceType, u32 sourceValue,
                      const void *sourcePointer, ProfileCheckResult *result) {
    if (result == nullptr) return u16(QV2_ERR_INVALID_ARG);
    // Each failure is classified by the code the failing step stored, never one left earlier.
    CodeFrame frame;
    ProfileHandle handle = nullptr;
    if (sourceType == QV2_PROFILE_FROM_FILE) {
        handle = ProfileOpenChecked(QV2_SOURCE_FILE, sourcePointer, 0);
    } else if (sourceType == QV2_PROFILE_FROM_MEMORY) {
        handle = ProfileOpenChecked(QV2_SOURCE_MEMORY, sourcePointer, sourceValue);
    } else {
        result->verdict = CMP_CHECK_FAILED;
        return u16(QV2_ERR_INVALID_ARG);
    }
    if (handle == nullptr) return ClassifyFailure(frame.Code(), result);
    ProfileCloser closer{handle};

    if (!ProfileLoadTags(handle, TAGS_ALL)) {
        FailWithProfileCode();
        return ClassifyFailure(frame.Code(), result);
    }
    const IccHeader *h = ProfileGetHeader(handle);
    result->version = h->version;
    result->deviceClass = h->deviceClass;
    result->colorSpace = h->colourSpace;
    result->pcs = h->pcs;
    result->verdict = CMP_CHECK_OK;

    if (expected != nullptr) {
        const u32 want[4] = {expected->version, expected->deviceClass, expected->colorSpace,
                             expected->pcs};
        const u32 have[4] = {h->version, h->deviceClass, h->colourSpace, h->pcs};
        for (u32 k = 0; k < 4; ++k)
            if (want[k] != 0 && want[k] != have[k]) result->verdict = CMP_CHECK_MISMATCH;
        if (result->verdict != CMP_CHECK_OK) return 0;
    }

    const u32 cls = h->deviceClass;
    if (cls != CLASS_INPUT && cls != CLASS_DISPLAY && cls != CLASS_OUTPUT && cls != CLASS_LINK) {
        result->verdict = CMP_CHECK_BAD_CLASS;
        return 0;
    }
    if (!IsDataSpace(h->colourSpace)) {
        result->verdict = CMP_CHECK_BAD_SPACE;
        return 0;
    }
    if (cls == CLASS_LINK ? !IsDataSpace(h->pcs) : (h->pcs != SPACE_XYZ && h->pcs != SPACE_LAB)) {
        result->verdict = cls == CLASS_LINK ? CMP_CHECK_BAD_SPACE : CMP_CHECK_BAD_PCS;
        return 0;
    }

    ProfileSupportInfo support;
    if (!ProfileGetSupport(handle, &support)) return ClassifyFailure(frame.Code(), result);
    result->verdict = TagVerdict(cls, support);
    return 0;
}

}  // namespace qv2

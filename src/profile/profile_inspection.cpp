#include "profile/profile_inspection.h"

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

constexpr u32 kDataSpaces[] = {Sig("XYZ "), Sig("Lab "), Sig("RGB "), Sig("CMYK"),
                               Sig("CMY "), Sig("3CLR"), Sig("4CLR")};

bool IsDataSpace(u32 space) {
    for (u32 s : kDataSpaces)
        if (s == space) return true;
    return false;
}

// Verdict and status of a failed open or load, from the code it stored.
u16 ClassifyFailure(u32 code, ProfileCheck *result) {
    if (code == QV2_ERR_FILE_NOT_FOUND || code == QV2_ERR_FILE_ACCESS ||
        code == QV2_ERR_FILE_DATA) {
        result->verdict = u16(CHECK_FILE_ERROR + code);
        return 0;
    }
    result->verdict = CHECK_FAILED;
    return u16(code);
}

u16 TagVerdict(u32 deviceClass, const SupportStatus &s) {
    const u32 A = s.a2b0, B = s.b2a0, M = s.matrix;
    switch (deviceClass) {
    case Sig("link"):
        if (A == SUPPORT_OK) return CHECK_OK;
        return A == SUPPORT_ABSENT ? CHECK_TAGS_MISSING : CHECK_BAD_TAG_TYPE;
    case Sig("mntr"):
        if (M == SUPPORT_OK || (A == SUPPORT_OK && B == SUPPORT_OK)) return CHECK_OK;
        if (M == SUPPORT_ABSENT && (A == SUPPORT_ABSENT || B == SUPPORT_ABSENT))
            return CHECK_TAGS_MISSING;
        return CHECK_BAD_TAG_TYPE;
    case Sig("prtr"):
        if (A == SUPPORT_OK || B == SUPPORT_OK) return CHECK_OK;
        return A == SUPPORT_ABSENT && B == SUPPORT_ABSENT ? CHECK_TAGS_MISSING
                                                          : CHECK_BAD_TAG_TYPE;
    default:  // 'scnr'
        if (M == SUPPORT_OK || A == SUPPORT_OK) return CHECK_OK;
        return M == SUPPORT_ABSENT && A == SUPPORT_ABSENT ? CHECK_TAGS_MISSING
                                                          : CHECK_BAD_TAG_TYPE;
    }
}

}  // namespace

u32 ProfileGetSupport(ProfileHandle handle, SupportStatus *out) {
    if (handle == nullptr || handle->profile == nullptr || out == nullptr)
        return Fail(QV2_ERR_INVALID_ARG);
    ProfileSummary summary;
    if (!ProfileGetSummary(handle, &summary)) return Fail(profileError);

    // 'A2B0', 'B2A0', then the three colorants and the three curves.
    constexpr u32 kTags[8] = {Sig("A2B0"), Sig("B2A0"), Sig("rXYZ"), Sig("gXYZ"),
                              Sig("bXYZ"), Sig("rTRC"), Sig("gTRC"), Sig("bTRC")};
    u32 status[8];
    for (u32 &s : status) s = SUPPORT_ABSENT;
    for (u32 k = 0; k < summary.tagCount; ++k) {
        u32 tag = summary.pairs[2 * k], type = summary.pairs[2 * k + 1];
        for (u32 t = 0; t < 8; ++t) {
            if (kTags[t] != tag) continue;
            bool ok = t < 2 ? (type == TYPE_MFT1 || type == TYPE_MFT2)
                            : type == (t < 5 ? TYPE_XYZ : TYPE_CURV);
            status[t] = ok ? SUPPORT_OK : SUPPORT_WRONG_TYPE;
        }
    }
    u32 matrix = SUPPORT_OK;
    for (u32 t = 2; t < 8; ++t)
        if (status[t] == SUPPORT_ABSENT) matrix = SUPPORT_ABSENT;
    if (matrix == SUPPORT_OK)
        for (u32 t = 2; t < 8; ++t)
            if (status[t] != SUPPORT_OK) matrix = SUPPORT_WRONG_TYPE;
    out->a2b0 = status[0];
    out->b2a0 = status[1];
    out->matrix = matrix;
    return 1;
}

u16 CheckProfileValid(const HeaderExpectation *expected, u32 sourceType, u32 sourceValue,
                      const void *sourcePointer, ProfileCheck *result) {
    if (result == nullptr) return u16(QV2_ERR_INVALID_ARG);
    ProfileHandle handle = nullptr;
    if (sourceType == CHECK_SOURCE_FILE) {
        handle = ProfileOpenChecked(PROFILE_SOURCE_FILE, sourcePointer, 0);
    } else if (sourceType == CHECK_SOURCE_MEMORY) {
        handle = ProfileOpenChecked(PROFILE_SOURCE_MEMORY, sourcePointer, sourceValue);
    } else {
        result->verdict = CHECK_FAILED;
        return u16(QV2_ERR_INVALID_ARG);
    }
    if (handle == nullptr) return ClassifyFailure(lastError, result);
    ProfileCloser closer{handle};

    // The load's own code decides, never one left by an earlier call.
    if (!ProfileLoadTags(handle, TAGS_ALL)) {
        Fail(profileError);
        return ClassifyFailure(profileError, result);
    }
    const IccHeader *h = ProfileGetHeader(handle);
    result->version = h->version;
    result->deviceClass = h->deviceClass;
    result->colorSpace = h->colorSpace;
    result->pcs = h->pcs;
    result->verdict = CHECK_OK;

    if (expected != nullptr) {
        const u32 want[4] = {expected->version, expected->deviceClass, expected->colorSpace,
                             expected->pcs};
        const u32 have[4] = {h->version, h->deviceClass, h->colorSpace, h->pcs};
        for (u32 k = 0; k < 4; ++k)
            if (want[k] != 0 && want[k] != have[k]) result->verdict = CHECK_MISMATCH;
        if (result->verdict != CHECK_OK) return 0;
    }

    const u32 cls = h->deviceClass;
    if (cls != Sig("scnr") && cls != Sig("mntr") && cls != Sig("prtr") && cls != Sig("link")) {
        result->verdict = CHECK_BAD_CLASS;
        return 0;
    }
    if (!IsDataSpace(h->colorSpace)) {
        result->verdict = CHECK_BAD_SPACE;
        return 0;
    }
    if (cls == Sig("link") ? !IsDataSpace(h->pcs)
                           : (h->pcs != Sig("XYZ ") && h->pcs != Sig("Lab "))) {
        result->verdict = cls == Sig("link") ? CHECK_BAD_SPACE : CHECK_BAD_PCS;
        return 0;
    }

    SupportStatus support;
    if (!ProfileGetSupport(handle, &support)) return ClassifyFailure(lastError, result);
    result->verdict = TagVerdict(cls, support);
    return 0;
}

}  // namespace qv2

#include "create/transform_creation.h"

#include "core/heap.h"
#include "core/signatures.h"
#include "core/status.h"
#include "core/transform_object.h"
#include "create/derived_transforms.h"
#include "create/lut_transform_build.h"
#include "create/matrix_shaper_build.h"
#include "profile/profile.h"

namespace qv2 {

namespace {

bool HasLoadedTag(const ProfileSummary &summary, u32 tag) {
    for (u32 t = 0; t < summary.tagCount; ++t)
        if (summary.pairs[2 * t] == tag) return true;
    return false;
}

// One side of the route test, on the tags just loaded: the profile connects through XYZ, has no
// table in the direction used (lookupTag) and has colorants.
bool IsMatrixShaperSide(ProfileHandle profile, u32 lookupTag) {
    ProfileSummary summary{};
    if (!ProfileGetSummary(profile, &summary)) {
        if (profileError == QV2_ERR_NO_MEMORY) Fail(QV2_ERR_NO_MEMORY);
        return false;
    }
    return summary.pcs != SPACE_LAB && !HasLoadedTag(summary, lookupTag) &&
           HasLoadedTag(summary, TAG_RXYZ);
}

// Frees the object held unless it is handed on.
using ObjectGuard = BlockGuard<>;

}  // namespace

u32 IsMatrixShaperRoute(const ProfileHandle *profiles, u32 profileCount) {
    if (profiles == nullptr || profileCount == 0 || profileCount > 2) return 0;
    // A load that runs out of memory says nothing about the route: it is a failure (code 1).
    auto load = [](ProfileHandle p, u32 mask) {
        if (ProfileLoadTags(p, mask)) return true;
        if (profileError == QV2_ERR_NO_MEMORY) Fail(QV2_ERR_NO_MEMORY);
        return false;
    };
    if (!load(profiles[0], ROUTE_SOURCE_TAGS)) return 0;
    if (!IsMatrixShaperSide(profiles[0], TAG_A2B0)) return 0;
    if (profileCount == 1) return 1;
    if (!load(profiles[1], ROUTE_DESTINATION_TAGS)) return 0;
    const IccHeader *first = ProfileGetHeader(profiles[0]);
    const IccHeader *second = ProfileGetHeader(profiles[1]);
    if (first == nullptr || second == nullptr || first->pcs != second->pcs) return 0;
    return IsMatrixShaperSide(profiles[1], TAG_B2A0) ? 1 : 0;
}

void *BuildLut8(const ProfileHandle *profiles, const u32 *intents, const u32 *linkCodes,
                u32 profileCount) {
    if (profiles == nullptr || intents == nullptr || profileCount == 0) {
        Fail(QV2_ERR_INVALID_ARG);
        return nullptr;
    }
    ObjectGuard wl16(BuildLutTransform(profiles, intents, linkCodes, profileCount));
    if (!wl16) return nullptr;
    return ReduceLut16To8(wl16.get());
}

TransformHandle CreateTransform(const ProfileHandle *profiles, u32 profileCount, const u32 *intents,
                                u32 intentCount, const u32 *linkCodes, u32 linkCodeCount,
                                s32 mode) {
    if (profiles == nullptr || intents == nullptr || profileCount == 0 || intentCount == 0 ||
        (intentCount != profileCount && intentCount != 1) ||
        (linkCodeCount != 0 && linkCodeCount != 1 && linkCodeCount != profileCount - 1)) {
        Fail(QV2_ERR_INVALID_ARG);
        return nullptr;
    }
    // Private arrays, one intent per profile and one code per link.
    BlockGuard<u32> ownIntents(AllocBlock(std::size_t(profileCount) * sizeof(u32)));
    if (!ownIntents) {
        Fail(QV2_ERR_NO_MEMORY);
        return nullptr;
    }
    const u32 links = profileCount - 1;
    BlockGuard<u32> ownCodes;
    if (links != 0) {
        ownCodes.reset(AllocBlock(std::size_t(links) * sizeof(u32)));
        if (!ownCodes) {
            Fail(QV2_ERR_NO_MEMORY);
            return nullptr;
        }
    }
    for (u32 p = 0; p < profileCount; ++p) ownIntents.get()[p] = intents[intentCount == 1 ? 0 : p];
    for (u32 l = 0; l < links; ++l)
        ownCodes.get()[l] = (linkCodeCount == 0 || linkCodes == nullptr) ? LINK_AUTO
                            : linkCodeCount == 1                         ? linkCodes[0]
                                                                         : linkCodes[l];

    BlockGuard<TransformRecord> record(AllocBlock(sizeof(TransformRecord)));
    if (!record) {
        Fail(QV2_ERR_NO_MEMORY);
        return nullptr;
    }
    record.get()->kind = KIND_UNKNOWN;
    record.get()->object = nullptr;

    // Running out of memory in the route test or the matrix-shaper build fails the creation with
    // 1: taking the other route instead would quietly give another transform. The codes of this
    // call are told apart from an earlier one, which is put back when the call stores none.
    struct KeepEarlierCode {
        u32 earlier;
        ~KeepEarlierCode() {
            if (lastError == QV2_ERR_NONE) lastError = earlier;
        }
    } keep{lastError};
    lastError = QV2_ERR_NONE;
    const bool matrixRoute = IsMatrixShaperRoute(profiles, profileCount) != 0;
    if (lastError == QV2_ERR_NO_MEMORY) return nullptr;
    const u32 *in = ownIntents.get();
    const u32 *codes = ownCodes.get();
    ObjectGuard object;
    u32 kind = KIND_UNKNOWN;
    switch (mode) {
        case QV2_BUILD_AUTO16:
        case QV2_BUILD_LUT16:
            if (matrixRoute) {
                // The lookup-table form is sampled from the matrix-shaper one, built in place.
                object.reset(mode == QV2_BUILD_LUT16
                                 ? BuildMatrixShaperLut16(profiles, in, codes, profileCount)
                                 : BuildMatrixShaper16(profiles, in, codes, profileCount));
                kind = mode == QV2_BUILD_LUT16 ? KIND_WL16 : KIND_WM16;
                if (!object && lastError == QV2_ERR_NO_MEMORY) return nullptr;
            }
            if (!object) {
                object.reset(BuildLutTransform(profiles, in, codes, profileCount));
                kind = KIND_WL16;
            }
            break;
        case QV2_BUILD_MATRIX16:
            if (matrixRoute) {
                object.reset(BuildMatrixShaper16(profiles, in, codes, profileCount));
                kind = KIND_WM16;
            }
            break;
        case QV2_BUILD_AUTO8:
        case QV2_BUILD_LUT8:
            if (matrixRoute) {
                object.reset(BuildMatrixShaper8(profiles, in, codes, profileCount));
                kind = KIND_WM08;
                if (object && mode == QV2_BUILD_LUT8) {
                    object.reset(SampleMatrix8ToLut8(object.get()));
                    kind = KIND_WL08;
                }
                if (!object && lastError == QV2_ERR_NO_MEMORY) return nullptr;
            }
            if (!object) {
                object.reset(BuildLut8(profiles, in, codes, profileCount));
                kind = KIND_WL08;
            }
            break;
        case QV2_BUILD_MATRIX8:
            if (matrixRoute) {
                object.reset(BuildMatrixShaper8(profiles, in, codes, profileCount));
                kind = KIND_WM08;
            }
            break;
        default:
            Fail(QV2_ERR_INVALID_ARG);
            break;
    }
    if (!object) return nullptr;
    record.get()->kind = kind;
    record.get()->object = object.get();
    TransformHandle handle = RegisterTransform(record.get());
    if (handle == nullptr) return nullptr;  // RegisterTransform stored 1; guards free both
    object.release();
    record.release();
    return handle;
}

}  // namespace qv2

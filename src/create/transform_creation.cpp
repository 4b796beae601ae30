#include "create/transform_creation.h"

#include "core/heap.h"
#include "core/signatures.h"
#include "core/status.h"
#include "core/transform_object.h"
#include "create/build_precision.h"
#include "create/derived_transforms.h"
#include "create/lut_transform_build.h"
#include "create/matrix_shaper_build.h"
#include "profile/profile.h"
#include "qv2/extensions.h"

namespace qv2 {

namespace {

bool HasLoadedTag(const ProfileSummary &summary, u32 tag) {
    for (u32 t = 0; t < summary.tagCount; ++t)
        if (summary.pairs[2 * t] == tag) return true;
    return false;
}

// The route test's answers. Running out of memory says nothing about the route: it is a failure.
enum class Route { LOOKUP_TABLE, MATRIX_SHAPER, NO_MEMORY };

// A profile-layer step of the route test: true when it succeeded; NO_MEMORY in *route (and
// lastError 1) when it failed for want of memory.
template <typename Step>
bool RouteStep(Step step, Route *route) {
    CodeFrame frame;
    if (step()) return true;
    if (frame.OutOfMemory()) {
        Fail(QV2_ERR_NO_MEMORY);
        *route = Route::NO_MEMORY;
    }
    return false;
}

// One side of the route test, on the tags just loaded: the profile connects through XYZ, has no
// table in the direction used (lookupTag) and has colorants.
bool IsMatrixShaperSide(ProfileHandle profile, u32 lookupTag, Route *route) {
    ProfileSummary summary{};
    if (!RouteStep([&] { return ProfileGetSummary(profile, &summary) != 0; }, route)) return false;
    return summary.pcs != SPACE_LAB && !HasLoadedTag(summary, lookupTag) &&
           HasLoadedTag(summary, TAG_RXYZ);
}

Route TestRoute(const ProfileHandle *profiles, u32 profileCount) {
    if (profiles == nullptr || profileCount == 0 || profileCount > 2) return Route::LOOKUP_TABLE;
    Route route = Route::LOOKUP_TABLE;
    auto load = [&](ProfileHandle p, u32 mask) {
        return RouteStep([&] { return ProfileLoadTags(p, mask) != 0; }, &route);
    };
    if (!load(profiles[0], ROUTE_SOURCE_TAGS)) return route;
    if (!IsMatrixShaperSide(profiles[0], TAG_A2B0, &route)) return route;
    if (profileCount == 1) return Route::MATRIX_SHAPER;
    if (!load(profiles[1], ROUTE_DESTINATION_TAGS)) return route;
    const IccHeader *first = ProfileGetHeader(profiles[0]);
    const IccHeader *second = ProfileGetHeader(profiles[1]);
    if (first == nullptr || second == nullptr || first->pcs != second->pcs) return route;
    return IsMatrixShaperSide(profiles[1], TAG_B2A0, &route) ? Route::MATRIX_SHAPER : route;
}

// One build and the code it stored (0 for none), so that the caller can tell a lack of memory,
// which fails the creation, from a failure that lets it take the other route.
struct Attempt {
    void *object;
    u32 code;
};
template <typename Build>
Attempt Try(Build build) {
    CodeFrame frame;
    void *object = build();
    return {object, frame.code()};
}

// Frees the object held unless it is handed on.
using ObjectGuard = BlockGuard<>;

}  // namespace

u32 IsMatrixShaperRoute(const ProfileHandle *profiles, u32 profileCount) {
    return TestRoute(profiles, profileCount) == Route::MATRIX_SHAPER ? 1 : 0;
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
    // A precise build is the same walk with finer grids and rounded reductions, chosen for the
    // whole creation on this thread.
    const bool precise = (u32(mode) & QV2_BUILD_PRECISE) != 0;
    if (precise) mode = s32(u32(mode) & ~QV2_BUILD_PRECISE);
    const PrecisionScope scope(precise ? PreciseBuild() : BuildPrecision{},
                               mode == QV2_BUILD_AUTO8 || mode == QV2_BUILD_LUT8);
    // The chain is held for the whole creation: no profile of it is closed or loaded by another
    // call meanwhile, and one that is not open is treated as a null handle.
    HeldProfiles held(profiles, profileCount);
    if (!held.ok()) return nullptr;
    profiles = held.get();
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
    // 1: taking the other route instead would quietly give another transform. A matrix-shaper
    // attempt that fails otherwise leaves its code behind, even when the fallback succeeds.
    const Route route = TestRoute(profiles, profileCount);
    if (route == Route::NO_MEMORY) return nullptr;
    const bool matrixRoute = route == Route::MATRIX_SHAPER;
    const u32 *in = ownIntents.get();
    const u32 *codes = ownCodes.get();
    ObjectGuard object;
    u32 kind = KIND_UNKNOWN;
    switch (mode) {
        case QV2_BUILD_AUTO16:
        case QV2_BUILD_LUT16:
            if (matrixRoute) {
                // The lookup-table form is sampled from the matrix-shaper one, built in place.
                const Attempt matrix = Try([&] {
                    return mode == QV2_BUILD_LUT16
                               ? BuildMatrixShaperLut16(profiles, in, codes, profileCount)
                               : BuildMatrixShaper16(profiles, in, codes, profileCount);
                });
                if (matrix.code == QV2_ERR_NO_MEMORY && matrix.object == nullptr) return nullptr;
                object.reset(matrix.object);
                kind = mode == QV2_BUILD_LUT16 ? KIND_WL16 : KIND_WM16;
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
                const Attempt matrix = Try([&]() -> void * {
                    ObjectGuard wm08(BuildMatrixShaper8(profiles, in, codes, profileCount));
                    if (!wm08 || mode != QV2_BUILD_LUT8) return wm08.release();
                    return SampleMatrix8ToLut8(wm08.get());
                });
                if (matrix.code == QV2_ERR_NO_MEMORY && matrix.object == nullptr) return nullptr;
                object.reset(matrix.object);
                kind = mode == QV2_BUILD_LUT8 ? KIND_WL08 : KIND_WM08;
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

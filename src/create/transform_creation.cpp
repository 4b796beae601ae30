#include "create/transform_creation.h"

#include "colour/black_point_scaling.h"
#include "core/heap.h"
#include "core/signatures.h"
#include "core/status.h"
#include "core/transform_object.h"
#include "create/black_point.h"
#include "create/build_options.h"
#include "create/build_precision.h"
#include "create/derived_transforms.h"
#include "create/grey_chain.h"
#include "create/lut_transform_build.h"
#include "create/matrix_shaper_build.h"
#include "create/profile_model.h"
#include "profile/profile.h"
#include "qv2/extensions.h"

namespace qv2 {

namespace {

// Tag selections of the route test: the lookup-table tag of the direction used with the
// colorant and tone-curve tags.
constexpr TagSelectMask ROUTE_SOURCE_TAGS = TAGS_A2B0 | TAGS_MATRIX;
constexpr TagSelectMask ROUTE_DESTINATION_TAGS = TAGS_B2A0 | TAGS_MATRIX;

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
    return {object, frame.Code()};
}

// Frees the object held unless it is handed on.
using ObjectGuard = BlockGuard<>;

// The chain as the builders take it: the held profiles, one intent per profile, one code per
// link, and what the mode's flags ask of the builders.
struct Chain {
    const ProfileHandle *profiles;
    const u32 *intents;
    const u32 *linkCodes;
    u32 count;
    BuildOptions options;
};

// The reduction to 8 bits keeps the upper bytes of the grid and the output tables; prepared
// first, they round instead (this object is new: no classic object is made so). A grid byte e is
// read as the output tables' index 256 e, so grid values move up by half of 256; an output byte k
// stands for 257 k, so table values become the nearest 257 k (half of 256 would lift every k
// from 128 up by one).
void RoundForReduction(void *wl16) {
    const TransformHeader &h = ObjectHeader(wl16);
    u16 *grid = ObjectSection<u16>(wl16, h.gridOffset);
    for (u32 k = 0; k < GridNodeCount(h.gridPoints, h.inputChannels) * h.outputChannels; ++k)
        grid[k] = grid[k] > 65535 - 128 ? u16(65535) : u16(grid[k] + 128);
    if (h.outputOffset == 0) return;
    u16 *tables = ObjectSection<u16>(wl16, h.outputOffset);
    for (u32 k = 0; k < u32(h.outputChannels) * 65536u; ++k)
        tables[k] = u16(((u32(tables[k]) + 128) / 257) << 8);
}

// The flags a mode may carry above its build mode.
constexpr u32 MODE_FLAGS = QV2_BUILD_PRECISE | QV2_BUILD_BPC;

// Whether black-point compensation moves the black of a matrix-shaper pair. Such a move needs an
// offset, which the matrix-shaper objects cannot hold, so the pair takes the lookup-table route.
enum class Compensation { UNCHANGED, MOVES_BLACK, FAILED };
Compensation MatrixPairCompensation(const Chain &c) {
    if (c.count != 2) return Compensation::UNCHANGED;
    LinkRecord link{};
    {
        CodeFrame watch;
        // A link that cannot be made fails the matrix-shaper build itself.
        if (!MakeLinkRecord(c.profiles[0], c.profiles[1], c.intents[0], c.intents[1],
                            c.linkCodes[0], &link))
            return watch.OutOfMemory() ? Compensation::FAILED : Compensation::UNCHANGED;
    }
    if (!CompensatesBlack(link, c.intents[0], c.intents[1])) return Compensation::UNCHANGED;
    double source[3], destination[3];
    if (!LinkBlacks(link, c.profiles[0], c.intents[0], c.profiles[1], c.intents[1], source,
                    destination))
        return Compensation::FAILED;
    return SameBlackPoint(source, destination) ? Compensation::UNCHANGED
                                               : Compensation::MOVES_BLACK;
}

// The caller's intents and link codes spread into private arrays, one intent per profile and one
// code per link. False (lastError 1) for want of memory.
bool SpreadChainArrays(u32 profileCount, const u32 *intents, u32 intentCount, const u32 *linkCodes,
                       u32 linkCodeCount, BlockGuard<u32> *ownIntents, BlockGuard<u32> *ownCodes) {
    ownIntents->reset(AllocBlock(std::size_t(profileCount) * sizeof(u32)));
    if (!*ownIntents) {
        Fail(QV2_ERR_NO_MEMORY);
        return false;
    }
    const u32 links = profileCount - 1;
    if (links != 0) {
        ownCodes->reset(AllocBlock(std::size_t(links) * sizeof(u32)));
        if (!*ownCodes) {
            Fail(QV2_ERR_NO_MEMORY);
            return false;
        }
    }
    for (u32 p = 0; p < profileCount; ++p) ownIntents->get()[p] = intents[intentCount == 1 ? 0 : p];
    for (u32 l = 0; l < links; ++l)
        ownCodes->get()[l] = (linkCodeCount == 0 || linkCodes == nullptr) ? LINK_AUTO
                             : linkCodeCount == 1                         ? linkCodes[0]
                                                                          : linkCodes[l];
    return true;
}

// What a build mode makes: its pixel depth, whether its matrix-shaper route ends in a lookup
// table sampled from the matrix-shaper object, and whether the lookup-table route follows when
// the matrix-shaper route is not possible or fails (the matrix modes have no such fallback).
struct ModePlan {
    s32 mode;
    bool eightBit;
    bool sampled;
    bool fallback;
};
constexpr ModePlan MODE_PLANS[] = {
    {QV2_BUILD_AUTO8, true, false, true},    {QV2_BUILD_AUTO16, false, false, true},
    {QV2_BUILD_LUT8, true, true, true},      {QV2_BUILD_LUT16, false, true, true},
    {QV2_BUILD_MATRIX8, true, false, false}, {QV2_BUILD_MATRIX16, false, false, false},
};

// Null for a mode that is not one of the six.
const ModePlan *PlanOf(s32 mode) {
    for (const ModePlan &plan : MODE_PLANS)
        if (plan.mode == mode) return &plan;
    return nullptr;
}

u32 KindOf(bool eightBit, bool lookupTable) {
    return DescribeForm(lookupTable, eightBit ? 1 : 2).kind;
}

// The object of the matrix-shaper route: the matrix-shaper object, or the lookup table sampled
// from it (built in place at 16 bits).
void *BuildMatrixRoute(const Chain &c, const ModePlan &plan) {
    if (!plan.eightBit) {
        return plan.sampled
                   ? BuildMatrixShaperLut16(c.profiles, c.intents, c.linkCodes, c.count, c.options)
                   : BuildMatrixShaper16(c.profiles, c.intents, c.linkCodes, c.count, c.options);
    }
    ObjectGuard wm08(BuildMatrixShaper8(c.profiles, c.intents, c.linkCodes, c.count, c.options));
    if (!wm08 || !plan.sampled) return wm08.release();
    return SampleMatrix8ToLut8(wm08.get());
}

void *BuildLutRoute(const Chain &c, bool eightBit) {
    return eightBit ? BuildLut8(c.profiles, c.intents, c.linkCodes, c.count, c.options)
                    : BuildLutTransform(c.profiles, c.intents, c.linkCodes, c.count, c.options);
}

// The object for the mode on the route found, in *object with its kind. False when the creation
// fails outright: running out of memory in the matrix-shaper attempt of a mode with a fallback
// (taking the other route then would quietly give another transform). A matrix-shaper attempt
// that fails otherwise leaves its code behind, even when the fallback succeeds.
bool BuildObject(const Chain &chain, const ModePlan &plan, bool matrixRoute, ObjectGuard *object,
                 u32 *kind) {
    if (matrixRoute) {
        if (plan.fallback) {
            const Attempt matrix = Try([&] { return BuildMatrixRoute(chain, plan); });
            if (matrix.code == QV2_ERR_NO_MEMORY && matrix.object == nullptr) return false;
            object->reset(matrix.object);
            // A matrix that does not fit fails without a code: the lookup table that keeps it
            // whole stands in (at 8 bits reduced from the 16-bit one).
            if (matrix.object == nullptr && matrix.code == QV2_ERR_NONE &&
                chain.options.matrixMustFit && chain.count == 2) {
                const Attempt wide = Try([&]() -> void * {
                    ObjectGuard wl16(BuildWideMatrixLut16(chain.profiles, chain.intents,
                                                          chain.linkCodes, chain.count));
                    if (!wl16 || !plan.eightBit) return wl16.release();
                    // A precise reduction rounds by itself: rounding before it too would lift
                    // every value by half a code.
                    if (!BuildingPrecise()) RoundForReduction(wl16.get());
                    return ReduceLut16To8(wl16.get());
                });
                if (wide.code == QV2_ERR_NO_MEMORY && wide.object == nullptr) return false;
                object->reset(wide.object);
                *kind = KindOf(plan.eightBit, true);
                if (*object) return true;
            }
        } else {
            object->reset(BuildMatrixRoute(chain, plan));
        }
        *kind = KindOf(plan.eightBit, plan.sampled);
    }
    if (!*object && plan.fallback) {
        object->reset(BuildLutRoute(chain, plan.eightBit));
        *kind = KindOf(plan.eightBit, true);
    }
    return true;
}

}  // namespace

u32 IsMatrixShaperRoute(const ProfileHandle *profiles, u32 profileCount) {
    return TestRoute(profiles, profileCount) == Route::MATRIX_SHAPER ? 1 : 0;
}

void *BuildLut8(const ProfileHandle *profiles, const u32 *intents, const u32 *linkCodes,
                u32 profileCount, const BuildOptions &options) {
    if (profiles == nullptr || intents == nullptr || profileCount == 0) {
        Fail(QV2_ERR_INVALID_ARG);
        return nullptr;
    }
    ObjectGuard wl16(BuildLutTransform(profiles, intents, linkCodes, profileCount, options));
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
    // whole creation on this thread (create/build_precision.h).
    const s32 buildMode = s32(u32(mode) & 0xFFu);
    const PrecisionScope scope(
        (u32(mode) & QV2_BUILD_PRECISE) != 0 ? PreciseBuild() : BuildPrecision{},
        buildMode == QV2_BUILD_AUTO8 || buildMode == QV2_BUILD_LUT8);
    // The chain is held for the whole creation: no profile of it is closed or loaded by another
    // call meanwhile, and one that is not open is treated as a null handle.
    HeldProfiles held(profiles, profileCount);
    if (!held.Ok()) return nullptr;
    // Grey profiles at the ends stand for their RGB equivalents.
    GreyChain grey(held.get(), profileCount);
    if (!grey.Ok()) return nullptr;
    profiles = grey.get();
    BlockGuard<u32> ownIntents;
    BlockGuard<u32> ownCodes;
    if (!SpreadChainArrays(profileCount, intents, intentCount, linkCodes, linkCodeCount,
                           &ownIntents, &ownCodes))
        return nullptr;

    BlockGuard<TransformRecord> record(AllocBlock(sizeof(TransformRecord)));
    if (!record) {
        Fail(QV2_ERR_NO_MEMORY);
        return nullptr;
    }
    record.get()->kind = KIND_UNKNOWN;
    record.get()->object = nullptr;

    // Running out of memory in the route test fails the creation with 1, as in the build.
    const Route route = TestRoute(profiles, profileCount);
    if (route == Route::NO_MEMORY) return nullptr;
    // Flags above the build mode: the classic modes are the values without them.
    const u32 flags = u32(mode) & ~0xFFu;
    const ModePlan *plan = (flags & ~MODE_FLAGS) == 0 ? PlanOf(s32(u32(mode) & 0xFFu)) : nullptr;
    if (plan == nullptr) {
        Fail(QV2_ERR_INVALID_ARG);
        return nullptr;
    }
    Chain chain{profiles, ownIntents.get(), ownCodes.get(), profileCount, BuildOptions{}};
    chain.options.compensateBlack = (flags & QV2_BUILD_BPC) != 0;
    // The modes with a fallback build a matrix only when it fits; the matrix modes ask for one.
    chain.options.matrixMustFit = plan->fallback;
    bool matrixRoute = route == Route::MATRIX_SHAPER;
    if (matrixRoute && chain.options.compensateBlack) {
        const Compensation c = MatrixPairCompensation(chain);
        if (c == Compensation::FAILED) return nullptr;
        matrixRoute = c == Compensation::UNCHANGED;
    }
    ObjectGuard object;
    u32 kind = KIND_UNKNOWN;
    if (!BuildObject(chain, *plan, matrixRoute, &object, &kind)) return nullptr;
    if (!object) return nullptr;
    if (grey.EndsInGrey()) EqualiseGreyOutput(object.get());
    record.get()->kind = kind;
    record.get()->object = object.get();
    TransformHandle handle = RegisterTransform(record.get());
    if (handle == nullptr) return nullptr;  // RegisterTransform stored 1; guards free both
    object.release();
    record.release();
    return handle;
}

}  // namespace qv2

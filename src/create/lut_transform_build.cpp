#include "create/lut_transform_build.h"

#include <cstring>

#include "colour/pcs_adaptation.h"
#include "colour/pcs_encoding.h"
#include "colour/pcs_records.h"
#include "core/heap.h"
#include "core/signatures.h"
#include "core/status.h"
#include "core/transform_object.h"
#include "create/black_point.h"
#include "create/grid_refinement.h"
#include "create/intent_rules.h"
#include "create/lut_stage_composition.h"
#include "create/matrix_shaper_build.h"
#include "create/model_evaluation.h"
#include "create/profile_model.h"
#include "kernels/kernels.h"
#include "profile/profile.h"
#include "profile/profile_inspection.h"
#include "profile/tag_elements.h"
#include "profile/version4_elements.h"

namespace qv2 {

namespace {

constexpr u32 TABLE_ENTRIES = 65536;
constexpr u32 CMM_REFINED = Sig("QLMA");

// The support statuses, loading the tag with the mask and asking again when the first answer
// fails or does not hold the tag. False when the second answer fails.
bool LoadedSupport(ProfileHandle profile, bool sourceSide, TagSelectMask mask,
                   ProfileSupportInfo *status) {
    if (ProfileGetSupport(profile, status) &&
        (sourceSide ? status->a2b0 : status->b2a0) != QV2_SUPPORT_ABSENT)
        return true;
    {
        CodeFrame watch;
        // A load that ran out of memory says nothing about the tag: report the lack of memory.
        if (!ProfileLoadTags(profile, mask) && watch.OutOfMemory()) return Fail(QV2_ERR_NO_MEMORY);
    }
    return ProfileGetSupport(profile, status) != 0;
}

bool UsesMatrixModel(const IccHeader &h) { return h.pcs == h.colourSpace || h.pcs == SPACE_XYZ; }

// A later stage from the side's lookup table. *found tells whether a table was found (or
// memory ran out): the result then stands, object or none.
void *ComposeFirstLutModel(const void *object, ProfileHandle profile, u32 intent, LutGetter get8,
                           LutGetter get16, u32 *intentUsed, bool *found) {
    bool outOfMemory = false;
    const FoundLut lut = FindLutModel(profile, intent, get8, get16, &outOfMemory);
    *found = lut.model || outOfMemory;
    if (!lut.model) return nullptr;
    void *next =
        lut.sixteenBit ? ComposeLut16Model(object, lut.model) : ComposeLut8Model(object, lut.model);
    FreeLutModel(lut.model);
    *intentUsed = lut.intent;
    return next;
}

void SetRecordAfter(void *next, const void *previous, u32 intent) {
    ObjectHeader(next).intentRecord = RecordIntent(ObjectHeader(previous).intentRecord, intent);
}

// Output tables through which a lightness grid reaches the same values as the linear grid did:
// entry j becomes the old entry at the linear value of lightness j.
bool OutputTablesFromLightness(void *object) {
    const TransformHeader &h = ObjectHeader(object);
    BlockGuard<u16> work(AllocBlock(2 * TABLE_ENTRIES * sizeof(u16)));
    if (!work) return Fail(QV2_ERR_NO_MEMORY);
    u16 *linear = work.get();
    u16 *old = work.get() + TABLE_ENTRIES;
    for (u32 j = 0; j < TABLE_ENTRIES; ++j) linear[j] = u16(j);
    if (!LightnessToLinear(h.outputSpace, linear, linear, TABLE_ENTRIES, 1.0)) return false;
    u16 *tables = ObjectSection<u16>(object, h.outputOffset);
    for (u32 c = 0; c < h.outputChannels; ++c) {
        u16 *table = tables + std::size_t(c) * TABLE_ENTRIES;
        std::memcpy(old, table, TABLE_ENTRIES * sizeof(u16));
        for (u32 j = 0; j < TABLE_ENTRIES; ++j) table[j] = old[linear[j]];
    }
    return true;
}

// Moves the grid of the finished object into the lightness domain: the grid holds lightness
// codes and the output tables lead back to the values they held. May replace *object.
bool MoveGridToLightness(void **object) {
    void *current = *object;
    const TransformHeader &h = ObjectHeader(current);
    if (h.outputOffset == 0) {
        const bool withInput = h.inputOffset != 0;
        void *copy = NewLut16(h.inputChannels, h.outputChannels, h.gridPoints,
                              withInput ? TABLES_BOTH : TABLES_NO_INPUT);
        if (!copy) return false;
        TransformHeader &c = ObjectHeader(copy);
        c.inputSpace = h.inputSpace;
        c.outputSpace = h.outputSpace;
        c.intentRecord = h.intentRecord;
        c.reserved = h.reserved;
        // Input tables (when present) and grid lie back to back after the header in both.
        std::memcpy(ObjectSection<u8>(copy, TRANSFORM_HEADER_SIZE),
                    ObjectSection<u8>(current, TRANSFORM_HEADER_SIZE),
                    h.totalSize - TRANSFORM_HEADER_SIZE);
        u16 *tables = ObjectSection<u16>(copy, c.outputOffset);
        for (u32 ch = 0; ch < c.outputChannels; ++ch)
            for (u32 j = 0; j < TABLE_ENTRIES; ++j)
                tables[std::size_t(ch) * TABLE_ENTRIES + j] = u16(j);
        FreeBlock(current);
        *object = current = copy;
    }
    const TransformHeader &n = ObjectHeader(current);
    u16 *grid = ObjectSection<u16>(current, n.gridOffset);
    const u32 values = GridNodeCount(n.gridPoints, n.inputChannels) * n.outputChannels;
    return LinearToLightness(n.outputSpace, grid, grid, values) &&
           OutputTablesFromLightness(current);
}

// The profile's 'iTRC' curve; false when it has none. A load that ran out of memory sets
// *failed (lastError 1) rather than passing for a missing tag.
bool ItrcCurve(ProfileHandle profile, CurveView *curve, bool *failed) {
    CodeFrame watch;
    if (!ProfileLoadTags(profile, TAGS_GREY_TRC) || !GetCurveTag(profile, TAG_ITRC, curve)) {
        *failed = watch.OutOfMemory();
        if (*failed) Fail(QV2_ERR_NO_MEMORY);
        return false;
    }
    return true;
}

// Folds the 'iTRC' curves of an RGB-to-RGB pair: the first profile's into the output tables,
// the second's (inverted) into the input tables. A missing tag is skipped.
bool ApplyItrcCurves(void *object, ProfileHandle first, ProfileHandle second) {
    CurveView curve{};
    bool failed = false;
    if (ItrcCurve(first, &curve, &failed) && !ApplyItrcToOutput(object, curve.count, curve.entries))
        return false;
    if (failed) return false;
    if (ItrcCurve(second, &curve, &failed) && !ApplyItrcToInput(object, curve.count, curve.entries))
        return false;
    return !failed;
}

}  // namespace

void *BuildFirstStage(ProfileHandle profile, u32 intent, u32 kind) {
    const IccHeader *header = ProfileGetHeader(profile);
    if (!header) {
        Fail(QV2_ERR_INVALID_ARG);
        return nullptr;
    }
    bool outOfMemory = false;
    const FoundLut lut =
        FindLutModel(profile, intent, GetA2BLut8Model, GetA2BLut16Model, &outOfMemory);
    if (outOfMemory) return nullptr;
    if (lut.model) {
        void *object = lut.sixteenBit ? StageFromLut16Model(lut.model, kind)
                                      : StageFromLut8Model(lut.model, kind);
        FreeLutModel(lut.model);
        if (object) ObjectHeader(object).intentRecord = FirstIntentRecord(lut.intent);
        return object;
    }
    if (!UsesMatrixModel(*header)) {
        Fail(QV2_ERR_NO_TAG);
        return nullptr;
    }
    MatrixModel *model = nullptr;
    {
        CodeFrame watch;
        model = GetMatrixModel(profile);
        if (!model) {
            Fail(watch.OutOfMemory() ? QV2_ERR_NO_MEMORY : QV2_ERR_FILE_DATA);
            return nullptr;
        }
    }
    void *object = StageFromMatrixModel(model, kind);
    FreeMatrixModel(model);
    if (object) ObjectHeader(object).intentRecord = FirstIntentRecord(intent);
    return object;
}

void *AppendReverseStage(const void *object, ProfileHandle profile, u32 intent) {
    if (!object || !profile) {
        Fail(QV2_ERR_INVALID_ARG);
        return nullptr;
    }
    u32 used = intent;
    bool found = false;
    void *next = ComposeFirstLutModel(object, profile, intent, GetB2ALut8Model, GetB2ALut16Model,
                                      &used, &found);
    if (!found) {
        MatrixModel *model = nullptr;
        {
            CodeFrame watch;
            model = GetInverseMatrixModel(profile);
            if (!model) {
                Fail(watch.OutOfMemory() ? QV2_ERR_NO_MEMORY : QV2_ERR_NO_TAG);
                return nullptr;
            }
        }
        next = ComposeMatrixModel(object, model);
        FreeMatrixModel(model);
        used = intent;
    }
    if (next) SetRecordAfter(next, object, used);
    return next;
}

void *AppendForwardStage(const void *object, ProfileHandle profile, u32 intent) {
    const IccHeader *header = ProfileGetHeader(profile);
    if (!object || !header) {
        Fail(QV2_ERR_INVALID_ARG);
        return nullptr;
    }
    u32 used = intent;
    bool found = false;
    void *next = ComposeFirstLutModel(object, profile, intent, GetA2BLut8Model, GetA2BLut16Model,
                                      &used, &found);
    if (!found) {
        if (!UsesMatrixModel(*header)) return nullptr;
        MatrixModel *model = GetMatrixModel(profile);
        if (!model) return nullptr;
        next = ComposeMatrixModel(object, model);
        FreeMatrixModel(model);
        used = intent;
    }
    if (next) SetRecordAfter(next, object, used);
    return next;
}

u32 ApplyLinkToObject(void *object, const LinkRecord *link) {
    if (!object || !link || ObjectHeader(object).signature != SIG_WL16)
        return Fail(QV2_ERR_INVALID_ARG);
    TransformHeader &h = ObjectHeader(object);
    // The adaptation works on triples: a connection space has three values per node.
    if (h.outputSpace != link->first.pcs || h.outputChannels != 3) return Fail(QV2_ERR_INVALID_ARG);
    const bool wide = WideNodesOf(object) != nullptr;
    u16 *grid = ObjectSection<u16>(object, h.gridOffset);
    const u32 nodes = GridNodeCount(h.gridPoints, h.inputChannels);
    if (h.outputOffset != 0) {
        u16 *tables = ObjectSection<u16>(object, h.outputOffset);
        for (u32 n = 0; n < nodes; ++n)
            for (u32 c = 0; c < 3; ++c)
                grid[n * 3 + c] = tables[std::size_t(c) * TABLE_ENTRIES + grid[n * 3 + c]];
        for (u32 c = 0; c < 3; ++c)
            for (u32 j = 0; j < TABLE_ENTRIES; ++j)
                tables[std::size_t(c) * TABLE_ENTRIES + j] = u16(j);
    }
    if (!AdaptLink16(link, grid, grid, nodes)) return 0;
    h.outputSpace = link->second.pcs;
    if (wide) return AdaptWideNodes(object, link);
    ClearWideNodes();
    return 1;
}

u32 SnapWhiteNode(void *object) {
    if (!object || ObjectHeader(object).signature != SIG_WL16) return Fail(QV2_ERR_INVALID_ARG);
    const TransformHeader &h = ObjectHeader(object);
    const bool rgb = h.outputSpace == SPACE_RGB, cmyk = h.outputSpace == SPACE_CMYK;
    if (!rgb && !cmyk) return 1;
    // Too few values per node to hold the space's colour: nothing to snap.
    // (Grids other than 17 points come from precise builds alone.)
    const u32 g = h.gridPoints;
    if (h.outputChannels < (rgb ? 3 : 4) || g < 2) return 1;

    u32 node;
    if (h.inputSpace == SPACE_CMYK) {
        node = 0;  // no ink
    } else if (h.inputSpace == SPACE_LAB && h.inputChannels == 3) {
        // L* 100, a* = b* = 0: a node only on grids with a middle node.
        if (g % 2 == 0) return 1;
        node = ((g - 1) * g + (g - 1) / 2) * g + (g - 1) / 2;
    } else if (h.inputChannels == 3 || h.inputChannels == 4) {
        node = GridNodeCount(g, h.inputChannels) - 1;  // every channel full
    } else {
        return 0;
    }
    u16 *white = ObjectSection<u16>(object, h.gridOffset) + std::size_t(node) * h.outputChannels;
    if (rgb) {
        if (white[0] >= 64000 && white[1] >= 64000 && white[2] >= 64000)
            white[0] = white[1] = white[2] = 65535;
    } else if (white[0] < 1536 && white[1] < 1536 && white[2] < 1536 && white[3] < 1536) {
        white[0] = white[1] = white[2] = white[3] = 0;
    }
    return 1;
}

u32 IsReferenceRgbSource(const void *object) {
    if (!object || ObjectHeader(object).signature != SIG_WL16 ||
        ObjectHeader(object).inputSpace != SPACE_RGB ||
        ObjectHeader(object).outputSpace != SPACE_XYZ || ObjectHeader(object).inputChannels != 3 ||
        ObjectHeader(object).outputChannels != 3)
        return Fail(QV2_ERR_INVALID_ARG);
    // Full then half red, green and blue, and the XYZ each reference space gives them.
    static constexpr u16 PIXELS[18] = {65535, 0, 0, 0, 65535, 0, 0, 0, 65535,
                                       32768, 0, 0, 0, 32768, 0, 0, 0, 32768};
    struct Reference {
        double xyz[18];
        u32 tolerance[6];
    };
    static constexpr Reference REFERENCES[2] = {
        {{0.4361, 0.2225, 0.0139, 0.3851, 0.7169, 0.0971, 0.1431, 0.0606, 0.7141, 0.0933, 0.0476,
          0.003, 0.0824, 0.1535, 0.0208, 0.0306, 0.013, 0.1529},
         {6, 3, 16, 32, 33, 45}},
        {{0.4184, 0.2126, 0.0146, 0.3628, 0.7152, 0.0903, 0.1831, 0.0722, 0.7201, 0.0896, 0.0455,
          0.0031, 0.0777, 0.1531, 0.0193, 0.0392, 0.0155, 0.1541},
         {7, 4, 14, 19, 35, 40}},
    };
    u16 out[18];
    if (!EvalLut16(object, PIXELS, out, 6)) return 0;
    for (const Reference &ref : REFERENCES) {
        bool all = true;
        for (u32 v = 0; v < 18 && all; ++v) {
            const s32 expected = s32(EncodeXyz16(ref.xyz[v]));
            const s32 difference = s32(out[v]) - expected;
            all = (difference < 0 ? -difference : difference) < s32(ref.tolerance[v / 3]);
        }
        if (all) return 1;
    }
    return 0;
}

void *BuildLutTransform(const ProfileHandle *profiles, const u32 *intents, const u32 *linkCodes,
                        u32 profileCount) {
    return BuildLutTransform(profiles, intents, linkCodes, profileCount, BuildOptions{});
}

void *BuildLutTransform(const ProfileHandle *profiles, const u32 *intents, const u32 *linkCodes,
                        u32 profileCount, const BuildOptions &options) {
    if (!profiles || !intents || profileCount == 0 || (profileCount > 1 && !linkCodes)) {
        Fail(QV2_ERR_INVALID_ARG);
        return nullptr;
    }
    const u32 n = profileCount;
    // Unclipped connection-space values live no longer than this build.
    struct WideNodesScope {
        WideNodesScope() { ClearWideNodes(); }
        ~WideNodesScope() { ClearWideNodes(); }
        WideNodesScope(const WideNodesScope &) = delete;
        WideNodesScope &operator=(const WideNodesScope &) = delete;
    } wideScope;
    ProfileHandle first = profiles[0], last = profiles[n - 1];
    const IccHeader *firstHeader = ProfileGetHeader(first);
    const IccHeader *lastHeader = ProfileGetHeader(last);
    if (!firstHeader || !lastHeader) {
        Fail(QV2_ERR_INVALID_ARG);
        return nullptr;
    }

    ProfileSupportInfo firstSupport{}, lastSupport{};
    if (n > 1 && (!LoadedSupport(first, true, TAGS_A2B0, &firstSupport) ||
                  !LoadedSupport(last, false, TAGS_B2A0, &lastSupport)))
        return nullptr;
    // A matrix-shaper source leads into the grid through lightness, unless the destination is
    // a matrix-shaper profile on XYZ too (that grid moves to lightness at the end instead).
    const bool firstIsXyzShaper =
        firstHeader->pcs == SPACE_XYZ && firstSupport.a2b0 != QV2_SUPPORT_OK;
    const bool lastIsXyzShaper = lastHeader->pcs == SPACE_XYZ && lastSupport.b2a0 != QV2_SUPPORT_OK;
    const u32 kind =
        n > 1 && firstIsXyzShaper && !lastIsXyzShaper ? TABLES_LIGHTNESS_FIRST : TABLES_BOTH;

    BlockGuard<> object(BuildFirstStage(first, intents[0], kind));
    if (!object) return nullptr;

    const bool refine = n == 2 && firstHeader->colourSpace == SPACE_RGB &&
                        lastHeader->colourSpace == SPACE_CMYK &&
                        lastHeader->cmmType == CMM_REFINED && intents[1] == QV2_INTENT_SATURATION &&
                        IsReferenceRgbSource(object.get()) == 1;

    // Version 2 chains never meet the black of version 4 perceptual tables.
    bool anyVersion4 = false;
    for (u32 k = 0; k < n; ++k)
        anyVersion4 = anyVersion4 || (profiles[k] != nullptr && profiles[k]->profile != nullptr &&
                                      IsVersion4(profiles[k]->profile->header));
    for (u32 k = 0; k + 1 < n; ++k) {
        if (k > 0) {
            void *next = AppendForwardStage(object.get(), profiles[k], intents[k]);
            if (!next) return nullptr;
            object.reset(next);
        }
        LinkRecord link{};
        {
            // The media whites fall back to D50 when their tags cannot be loaded; when that
            // was for lack of memory the link would silently change, so the build fails.
            CodeFrame watch;
            if (!MakeLinkRecord(profiles[k], profiles[k + 1], intents[k], intents[k + 1],
                                linkCodes[k], &link))
                return nullptr;
            if (watch.OutOfMemory()) {
                Fail(QV2_ERR_NO_MEMORY);
                return nullptr;
            }
        }
        if (!ApplyLinkToObject(object.get(), &link)) return nullptr;
        // Compensation maps the source's black, whatever its tables, onto the destination's,
        // which covers the blacks of perceptual tables of both versions.
        if (options.compensateBlack && CompensatesBlack(link, intents[k], intents[k + 1])) {
            if (!CompensateBlackPoint(object.get(), link, profiles[k], intents[k], profiles[k + 1],
                                      intents[k + 1]))
                return nullptr;
        } else if (anyVersion4 && !MatchPerceptualBlacks(object.get(), profiles[k], intents[k],
                                                         profiles[k + 1], intents[k + 1])) {
            return nullptr;
        }
        void *next = AppendReverseStage(object.get(), profiles[k + 1], intents[k + 1]);
        if (!next) return nullptr;
        object.reset(next);
        if (link.code != LINK_ABSOLUTE && !SnapWhiteNode(object.get())) return nullptr;
    }

    if (n == 1) {
        TransformHeader &h = ObjectHeader(object.get());
        if (h.intentRecord == 0) h.intentRecord = HeaderIntentRecord(firstHeader->renderingIntent);
    } else if (lastIsXyzShaper &&
               (firstHeader->pcs == SPACE_XYZ || firstSupport.a2b0 == QV2_SUPPORT_OK)) {
        void *current = object.release();
        const bool moved = MoveGridToLightness(&current);
        object.reset(current);
        if (!moved) return nullptr;
    }

    if (refine) RefineOutputGrid(object.get());

    if (n == 2 && firstHeader->colourSpace == SPACE_RGB && lastHeader->colourSpace == SPACE_RGB &&
        !ApplyItrcCurves(object.get(), first, last))
        return nullptr;
    return object.release();
}

}  // namespace qv2

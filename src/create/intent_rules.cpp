#include "create/intent_rules.h"

#include "colour/pcs_adaptation.h"
#include "core/signatures.h"
#include "core/status.h"
#include "core/transform_object.h"
#include "profile/version4_elements.h"

namespace qv2 {

namespace {

// Indexed by intent.
constexpr LutTagChoice A2B_TAGS[4] = {
    {TAG_A2B0, TAGS_A2B0}, {TAG_A2B1, TAGS_A2B1}, {TAG_A2B2, TAGS_A2B2}, {TAG_A2B1, TAGS_A2B1}};
constexpr LutTagChoice B2A_TAGS[4] = {
    {TAG_B2A0, TAGS_B2A0}, {TAG_B2A1, TAGS_B2A1}, {TAG_B2A2, TAGS_B2A2}, {TAG_B2A1, TAGS_B2A1}};
static_assert(QV2_INTENT_PERCEPTUAL == 0 && QV2_INTENT_RELATIVE == 1 &&
              QV2_INTENT_SATURATION == 2 && QV2_INTENT_ABSOLUTE == 3);

constexpr u16 NEUTRAL_WHITE[3] = {32768, 32768, 32768};
constexpr u16 D65_WHITE[3] = {31146, 32768, 35688};  // X 0.9505, Z 1.0891

void SetWhite(PcsPointRecord &record, const u16 (&white)[3]) {
    for (u32 k = 0; k < 3; ++k) record.mediaWhite[k] = white[k];
}

bool IsChromaticCode(u32 code) {
    return code == LINK_ADAPT_PERCEPTUAL || code == LINK_ADAPT_BRADFORD ||
           code == LINK_ADAPT_VON_KRIES;
}

// The black a side of a link puts into the connection space: that of version 4 perceptual (and
// saturation) tables, that of version 2 ones, or neither (colorimetric tables and matrix-shaper
// models, whose black is the medium's own).
enum class TableBlack { NONE, VERSION2, VERSION4 };

// The black of the table that a stage of the profile takes for the intent (an A2B table when
// forward), found as the stage finds it. *failed when memory ran out (lastError 1).
TableBlack BlackOfTable(ProfileHandle profile, u32 intent, bool forward, bool *failed) {
    const FoundLut lut = FindLutModel(profile, intent, forward ? GetA2BLut8Model : GetB2ALut8Model,
                                      forward ? GetA2BLut16Model : GetB2ALut16Model, failed);
    if (!lut.model) return TableBlack::NONE;
    FreeLutModel(lut.model);
    if (lut.intent != QV2_INTENT_PERCEPTUAL && lut.intent != QV2_INTENT_SATURATION)
        return TableBlack::NONE;
    return IsVersion4(profile->profile->header) ? TableBlack::VERSION4 : TableBlack::VERSION2;
}

}  // namespace

LutTagChoice LutTagOfIntent(u32 intent, bool forward) {
    return forward ? A2B_TAGS[intent] : B2A_TAGS[intent];
}

FoundLut FindLutModel(ProfileHandle profile, u32 intent, LutGetter get8, LutGetter get16,
                      bool *outOfMemory) {
    const u32 intents[2] = {intent, FALLBACK_INTENT};
    const LutGetter getters[2] = {get8, get16};
    *outOfMemory = false;
    for (u32 pass = 0; pass < 2; ++pass)
        for (u32 kind = 0; kind < 2; ++kind) {
            CodeFrame watch;
            LutModel *model = getters[kind](profile, intents[pass]);
            if (model) return {model, kind == 1, intents[pass]};
            if (watch.OutOfMemory()) {
                *outOfMemory = true;
                Fail(QV2_ERR_NO_MEMORY);
                return {nullptr, false, 0};
            }
        }
    return {nullptr, false, 0};
}

void ChooseLinkCode(const IccHeader &ha, const IccHeader &hb, u32 intentA, u32 intentB,
                    u32 requested, const u16 (&mediumA)[3], const u16 (&mediumB)[3],
                    LinkRecord *link) {
    switch (requested) {
        case LINK_RELATIVE:
        case LINK_ABSOLUTE:
        case LINK_ADAPT_BRADFORD:
        case LINK_ADAPT_VON_KRIES:
            link->code = requested;
            break;
        default: {
            const bool absoluteA = intentA == QV2_INTENT_ABSOLUTE;
            const bool absoluteB = intentB == QV2_INTENT_ABSOLUTE;
            // An abstract or colour-space profile on either side is linked colorimetrically.
            if (ha.colourSpace == ha.pcs) {
                link->code = absoluteB ? LINK_ABSOLUTE : LINK_RELATIVE;
            } else if (hb.colourSpace == hb.pcs) {
                link->code = absoluteA ? LINK_ABSOLUTE : LINK_RELATIVE;
            } else if (intentA == QV2_INTENT_PERCEPTUAL && intentB == QV2_INTENT_PERCEPTUAL) {
                link->code = LINK_ADAPT_PERCEPTUAL;
            } else if (absoluteA || absoluteB) {
                // Only the absolute side keeps its own white.
                link->code = LINK_ABSOLUTE;
                if (!absoluteA) SetWhite(link->first, NEUTRAL_WHITE);
                if (!absoluteB) SetWhite(link->second, NEUTRAL_WHITE);
            } else {
                link->code = LINK_RELATIVE;
            }
            break;
        }
    }
    // The chromatic adaptations go from one medium's white to the other's, as version 2 profiles
    // record them; a version 4 profile's white is found behind its recorded adaptation. (The
    // absolute link keeps 'wtpt', the white to which version 4 relates absolute colorimetry.)
    if (IsChromaticCode(link->code)) {
        SetWhite(link->first, mediumA);
        SetWhite(link->second, mediumB);
    }
    if (ha.deviceClass == CLASS_DISPLAY && hb.deviceClass == CLASS_OUTPUT &&
        link->code != LINK_RELATIVE && link->code != LINK_ABSOLUTE)
        SetWhite(link->second, D65_WHITE);
}

bool MatchPerceptualBlacks(void *object, ProfileHandle from, u32 fromIntent, ProfileHandle to,
                           u32 toIntent) {
    bool failed = false;
    const TableBlack source = BlackOfTable(from, fromIntent, true, &failed);
    if (failed) return false;
    const TableBlack destination = BlackOfTable(to, toIntent, false, &failed);
    if (failed) return false;
    if (source == TableBlack::NONE || destination == TableBlack::NONE || source == destination)
        return true;
    const TransformHeader &h = ObjectHeader(object);
    u16 *grid = ObjectSection<u16>(object, h.gridOffset);
    return MovePerceptualBlack16(h.outputSpace, grid, GridNodeCount(h.gridPoints, h.inputChannels),
                                 destination == TableBlack::VERSION4) != 0;
}

u8 RecordIntent(u8 record, u32 intent) {
    const u32 i = intent & 3;
    const u32 count = record >> 6;
    if (count < 2) return u8(((record & 31u) << 2) | i | ((count + 1) << 6));
    return u8((record & 252u) | i);
}

}  // namespace qv2

// Rendering intents: everything the construction decides from them. Which table a side reads
// for an intent and the fallback to the perceptual one, the link code chosen for a pair of
// intents, the black that version 4 perceptual tables put into the connection space, and the
// intent record of an object. The adaptation a link code then asks for is colour/pcs_adaptation.
#pragma once
#include "colour/pcs_records.h"
#include "core/types.h"
#include "create/profile_model.h"
#include "profile/profile.h"

namespace qv2 {

// The four intents are QV2_INTENT_PERCEPTUAL .. QV2_INTENT_ABSOLUTE; no other value is one.
constexpr bool IsValidIntent(u32 intent) { return intent <= QV2_INTENT_ABSOLUTE; }

// The lookup-table tag of an intent on one side (A2B when forward, else B2A), and the mask that
// loads it. Absolute colorimetric reads the relative table. The intent must be valid.
struct LutTagChoice {
    u32 tag;
    TagSelectMask mask;
};
LutTagChoice LutTagOfIntent(u32 intent, bool forward);

// The intent whose table a side falls back to when it has none for the intent asked for.
constexpr u32 FALLBACK_INTENT = QV2_INTENT_PERCEPTUAL;

// The first lookup-table model of a side: the 8-bit then the 16-bit table of the intent, then
// both of the fallback intent. `intent` is the one whose table was found. A getter that ran out
// of memory ends the search (*outOfMemory, lastError 1) rather than letting another table or the
// matrix-shaper tags stand in.
using LutGetter = LutModel *(*)(ProfileHandle, u32);
struct FoundLut {
    LutModel *model;
    bool sixteenBit;
    u32 intent;
};
FoundLut FindLutModel(ProfileHandle profile, u32 intent, LutGetter get8, LutGetter get16,
                      bool *outOfMemory);

// The code of the link from profile a to profile b, set in the link record with the media
// whites it asks for. A requested relative, absolute, Bradford or von Kries code stands; for
// LINK_AUTO, LINK_ADAPT_PERCEPTUAL and any other value it is chosen from the intents and the
// two profiles. The chromatic adaptations use the whites of the media (mediumA, mediumB: a
// version 4 profile's white behind its recorded adaptation); the records hold 'wtpt' before.
void ChooseLinkCode(const IccHeader &a, const IccHeader &b, u32 intentA, u32 intentB, u32 requested,
                    const u16 (&mediumA)[3], const u16 (&mediumB)[3], LinkRecord *link);

// Where a link joins a version 2 perceptual (or saturation) table to a version 4 one, the grid of
// the wl16 object (in the second profile's connection space, after the link) is moved from the
// one table's black to the other's. The tables are found as the stages find them. False when
// memory ran out (lastError 1) or the move failed.
bool MatchPerceptualBlacks(void *object, ProfileHandle from, u32 fromIntent, ProfileHandle to,
                           u32 toIntent);

// The intent record (byte 19 of an object): up to three 2-bit intents, the latest in bits 0-1,
// and in bits 6-7 the count of stages recorded after the first.
// The record of a first stage built with the intent.
constexpr u8 FirstIntentRecord(u32 intent) { return u8(intent & 3u); }
// The record after one more stage: the first intent, the second and the latest are kept.
u8 RecordIntent(u8 record, u32 intent);
// The record of a single-profile transform whose stage recorded nothing: the low byte of the
// profile header's rendering intent.
constexpr u8 HeaderIntentRecord(u32 renderingIntent) { return u8(renderingIntent & 0xFFu); }
// The latest intent of a record, the only one of a single-stage record.
constexpr u32 LatestIntentOfRecord(u8 record) { return record & 3u; }

}  // namespace qv2

// Exported colour-matching unit functions: the ten numbered slots over the transform layer.
#include "core/heap.h"
#include "core/status.h"
#include "core/transform_list.h"
#include "core/transform_object.h"
#include "core/version.h"
#include "interface/colour_matching_units.h"
#include "kernels/translate.h"
#include "persist/transform_file.h"
#include "persist/transform_use.h"
#include "profile/profile_inspection.h"
#include "qv2/api.h"

using namespace qv2;

namespace {

constexpr u16 INVALID = QV2_ERR_INVALID_ARG;

// The initialisers share this: the unit must be free, and on failure it stays free.
u16 InitUnit(u32 unit, s32 n, const u32 *intents, const ProfileSource *const *sources, s32 mode) {
    // From here on every path must reach FillUnit, or the unit stays claimed: no initialiser could
    // take it and no end could empty it.
    if (!ClaimUnit(unit)) return INVALID;
    u16 status;
    // The build runs while the argument is evaluated, before FillUnit takes unitsLock, so a slow
    // build does not block calls on other units. It also reports its code through status, read
    // once the unit is filled.
    FillUnit(unit, UnitBuildTransform(n, intents, sources, mode, &status));
    return status;
}

// One intent covers both profiles: the array handed on has a single element although the profile
// count is 2, so only intents[0] may be read for a pair.
u16 InitPair(u32 unit, u32 intent, const ProfileSource *input, const ProfileSource *output,
             s32 mode) {
    const ProfileSource *sources[2] = {input, output};
    return InitUnit(unit, 2, &intent, sources, mode);
}

// A device link is a chain of one profile, so the intent is fixed at 0 and the address of the
// parameter serves as a one-element list, valid until the build returns.
u16 InitLink(u32 unit, const ProfileSource *link, s32 mode) {
    const u32 intent = 0;
    return InitUnit(unit, 1, &intent, &link, mode);
}

u16 LoadLinkFile(u32 unit, const char *fileName, s32 mode) {
    if (fileName == nullptr) return INVALID;
    ProfileSource source{};
    source.sourceType = QV2_PROFILE_FROM_FILE;
    source.sourcePointer = fileName;
    return InitLink(unit, &source, mode);
}

// The object header of a held unit's handle; null with the status to return otherwise.
const TransformHeader *UnitHeader(TransformHandle h, u16 *status) {
    if (h == nullptr) return *status = INVALID, nullptr;
    // A node without a record or object is refused with 11, the getters' own code for it.
    if (h->record == nullptr || h->record->object == nullptr) {
        Fail(QV2_ERR_INVALID_ARG);
        return *status = INVALID, nullptr;
    }
    // Points into the object itself, so it may be used only while the caller's HeldUnit is alive.
    return &ObjectHeader(h->record->object);
}

// A header field of an occupied unit's transform, stored through `map`. A field of 0 is the
// getters' failure and has no code of its own: it is reported (and stored) as 11, as is a record
// without an object.
template <typename T, typename Field, typename Map>
u16 UnitQuery(u32 unit, T *out, Field field, Map map) {
    HeldUnit held(unit);
    if (held.get() == nullptr || out == nullptr) return INVALID;
    u16 status = 0;
    const TransformHeader *header = UnitHeader(held.get(), &status);
    if (header == nullptr) return status;
    const u32 value = field(*header);
    // The zero test is on the raw field, before map. A non-zero colour-space signature that
    // UnitColourSpaceCode does not list therefore succeeds and stores 0, while a zero field is
    // refused and leaves *out unwritten.
    if (value == 0) {
        Fail(QV2_ERR_INVALID_ARG);
        return INVALID;
    }
    *out = T(map(value));
    return 0;
}

}  // namespace

extern "C" {

uint16_t CMPGetColorMatching_unitno(uint32_t *count) {
    if (count == nullptr) return INVALID;
    *count = UNIT_COUNT;
    return 0;
}

uint16_t CMPColorMatching_init(uint32_t unit, uint32_t intent, const ProfileSource *input,
                               const ProfileSource *output) {
    return InitPair(unit, intent, input, output, QV2_BUILD_AUTO8);
}

// Differs from the 8-bit initialiser only in the build mode. Both fill the same slots, so unit 3
// filled by one cannot be filled by the other until it is ended.
uint16_t CMPColorMatching_init16(uint32_t unit, uint32_t intent, const ProfileSource *input,
                                 const ProfileSource *output) {
    return InitPair(unit, intent, input, output, QV2_BUILD_AUTO16);
}

uint16_t CMPColorMatching_Proofinit(uint32_t unit, int32_t profileCount, const uint32_t *intents,
                                    const ProfileSource *const *sources) {
    // Checked before the claim, so a zero or negative count leaves the unit as it was.
    if (profileCount < 1) return INVALID;
    return InitUnit(unit, profileCount, intents, sources, QV2_BUILD_AUTO8);
}

uint16_t CMPColorMatching_Proofinit16(uint32_t unit, int32_t profileCount, const uint32_t *intents,
                                      const ProfileSource *const *sources) {
    if (profileCount < 1) return INVALID;
    return InitUnit(unit, profileCount, intents, sources, QV2_BUILD_AUTO16);
}

uint16_t CMPColorMatching_Linkinit(uint32_t unit, const ProfileSource *deviceLink) {
    return InitLink(unit, deviceLink, QV2_BUILD_AUTO8);
}

uint16_t CMPColorMatching_Linkinit16(uint32_t unit, const ProfileSource *deviceLink) {
    return InitLink(unit, deviceLink, QV2_BUILD_AUTO16);
}

uint16_t CMPLoadDeviceLinkProfile(uint32_t unit, const char *fileName) {
    return LoadLinkFile(unit, fileName, QV2_BUILD_AUTO8);
}

uint16_t CMPLoadDeviceLinkProfile16(uint32_t unit, const char *fileName) {
    return LoadLinkFile(unit, fileName, QV2_BUILD_AUTO16);
}

uint16_t CMPColorMatching_exec(uint32_t unit, const uint8_t *in, uint8_t *out, int32_t pixelCount) {
    HeldUnit held(unit);
    // The count is signed here and must be tested before the cast: -1 would become 4294967295
    // pixels.
    if (held.get() == nullptr || pixelCount < 1) return INVALID;
    CodeFrame call(CodeFrame::KEEP_ON_FAILURE);
    // The translate functions return non-zero for success, the reverse of this interface, where 0
    // is success; on failure the result is the code that call.Failed() supplies.
    return TranslateHandle8(held.get(), in, u32(pixelCount), out) ? 0 : call.Failed();
}

uint16_t CMPColorMatching_exec16(uint32_t unit, const uint16_t *in, uint16_t *out,
                                 uint32_t pixelCount) {
    HeldUnit held(unit);
    // The count is not tested here, so unlike in the 8-bit call a count of 0 goes on to
    // TranslateHandle16.
    if (held.get() == nullptr) return INVALID;
    CodeFrame call(CodeFrame::KEEP_ON_FAILURE);
    return TranslateHandle16(held.get(), in, pixelCount, out) ? 0 : call.Failed();
}

uint16_t CMPColorMatching_end(uint32_t unit) {
    // Emptying the unit under the lock comes first: of two simultaneous ends only one gets the
    // handle and the other sees null. The unit stays empty even if the handle is then refused
    // below.
    TransformHandle h = TakeUnit(unit);
    if (h == nullptr) return INVALID;
    // The deletion waits for calls still using the transform. A unit whose handle is no longer
    // registered is refused with 11, stored as the code too.
    TransformRecord *record = UnregisterTransform(h);
    if (record == nullptr) {
        Fail(QV2_ERR_INVALID_ARG);
        return INVALID;
    }
    FreeRecord(record);
    return 0;
}

uint16_t CMPColorMatching_end16(uint32_t unit) { return CMPColorMatching_end(unit); }

uint16_t CMPGetInputChannels(uint32_t unit, uint8_t *channels) {
    return UnitQuery(
        unit, channels, [](const TransformHeader &h) { return u32(h.inputChannels); },
        [](u32 count) { return u8(count); });
}

uint16_t CMPGetOutputChannels(uint32_t unit, uint8_t *channels) {
    return UnitQuery(
        unit, channels, [](const TransformHeader &h) { return u32(h.outputChannels); },
        [](u32 count) { return u8(count); });
}

uint16_t CMPGetInputColorSpace(uint32_t unit, uint32_t *space) {
    return UnitQuery(
        unit, space, [](const TransformHeader &h) { return h.inputSpace; }, UnitColourSpaceCode);
}

uint16_t CMPGetOutputColorSpace(uint32_t unit, uint32_t *space) {
    return UnitQuery(
        unit, space, [](const TransformHeader &h) { return h.outputSpace; }, UnitColourSpaceCode);
}

// A record without an object is refused here without calling Fail, unlike in UnitQuery, and a
// signature that DescribeSignature does not know is a success that stores 0.
uint16_t CMPGetImageMode(int32_t unit, uint32_t *mode) {
    if (unit < 0 || u32(unit) >= UNIT_COUNT || mode == nullptr) return INVALID;
    HeldUnit held{u32(unit)};
    TransformHandle h = held.get();
    if (h == nullptr || h->record == nullptr || h->record->object == nullptr) return INVALID;
    // The sample depth in bytes: 1 for the 8-bit kinds, 2 for the 16-bit ones, 0 for others.
    const KindDescription *kind = DescribeSignature(ObjectHeader(h->record->object).signature);
    *mode = kind != nullptr ? kind->sampleBytes : 0;
    return 0;
}

uint16_t CMPLoadInnerLut(uint32_t unit, const char *fileName) {
    if (!ClaimUnit(unit)) return INVALID;
    CodeFrame call(CodeFrame::KEEP_ON_FAILURE);
    TransformHandle h = LoadTransformHandle(QV2_SOURCE_FILE, fileName);
    // Filled before the result is tested, because a null handle must end the claim too and leave
    // the unit free for another try.
    FillUnit(unit, h);
    return h != nullptr ? 0 : call.Failed();
}

uint16_t CMPSaveInnerLut(uint32_t unit, const char *fileName) {
    HeldUnit held(unit);
    if (held.get() == nullptr) return INVALID;
    CodeFrame call(CodeFrame::KEEP_ON_FAILURE);
    // The destination parameter is a plain void pointer because it also serves memory buffers,
    // hence the cast; the size is 0 because a file name has no buffer to measure.
    return SaveTransformHandle(held.get(), QV2_SOURCE_FILE, const_cast<char *>(fileName), 0)
               ? 0
               : call.Failed();
}

uint16_t CMPSaveDeviceLinkProfile(uint32_t unit, const char *fileName) {
    HeldUnit held(unit);
    if (held.get() == nullptr) return INVALID;
    CodeFrame call(CodeFrame::KEEP_ON_FAILURE);
    // The table type is fixed to mft2, the ICC 16-bit table; QV2SaveTransformToIcc leaves that
    // choice to its caller.
    return SaveHandleAsDeviceLink(held.get(), QV2_LUT_MFT2, fileName) ? 0 : call.Failed();
}

uint16_t CMPGetVersion(uint8_t *record) {
    if (record == nullptr) return INVALID;
    // The caller's record must have room for ten bytes, as the last index written is 9. The
    // version's low byte goes to index 4, after the reserved byte at index 3.
    record[0] = u8(LIBRARY_VERSION >> 24);
    record[1] = u8(LIBRARY_VERSION >> 16);
    record[2] = u8(LIBRARY_VERSION >> 8);
    record[3] = u8(LIBRARY_VERSION_RESERVED);
    record[4] = u8(LIBRARY_VERSION);
    // Byte 5 is not written.
    const u32 year = LIBRARY_VERSION_DATE / 10000;
    // The year is stored low byte first: 2000 is 0x07D0, so byte 6 gets D0 and byte 7 gets 07.
    // Month and day come from the last four decimal digits: 1231 gives 12 and 31.
    record[6] = u8(year);
    record[7] = u8(year >> 8);
    record[8] = u8(LIBRARY_VERSION_DATE % 10000 / 100);
    record[9] = u8(LIBRARY_VERSION_DATE % 100);
    return 0;
}

uint16_t CMPCheckProfileValid(const ProfileExpectation *expected, const ProfileSource *source,
                              ProfileCheckResult *result) {
    // Only these two are dereferenced or required here; expected is passed on unchecked, even when
    // null.
    if (source == nullptr || result == nullptr) return uint16_t(QV2_ERR_INVALID_ARG);
    return CheckProfileValid(expected, source->sourceType, source->sourceValue,
                             source->sourcePointer, result);
}

}  // extern "C"

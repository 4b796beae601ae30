// The exported QV2 functions: library state, creation, translation, profiles and saving.
#include "core/heap.h"
#include "core/status.h"
#include "core/transform_list.h"
#include "core/transform_object.h"
#include "core/version.h"
#include "create/transform_creation.h"
#include "kernels/translate.h"
#include "persist/transform_use.h"
#include "profile/profile.h"
#include "profile/profile_inspection.h"
#include "profile/standard_profiles.h"
#include "qv2/api.h"

using namespace qv2;

namespace {

// The header of a held handle's object, or null. A null handle or record is "no transform" and
// sets no code; a record without an object is refused with 11.
const TransformHeader *HeaderOf(TransformHandle h) {
    if (h == nullptr || h->record == nullptr) return nullptr;
    // The comma operator drops the value of Fail, which is called to record the code, and the
    // function returns null.
    if (h->record->object == nullptr) return Fail(QV2_ERR_INVALID_ARG), nullptr;
    return &ObjectHeader(h->record->object);
}

}  // namespace

extern "C" {

// The record belongs to the caller and must be writable; the same pointer comes back.
VersionRecord *QV2GetVersion(VersionRecord *r) {
    r->version = LIBRARY_VERSION;
    r->reserved = LIBRARY_VERSION_RESERVED;
    r->date = LIBRARY_VERSION_DATE;
    return r;
}

uint32_t QV2GetLastError(void) { return lastError; }

void QV2ResetErrorCode(void) { lastError = QV2_ERR_NONE; }

uint32_t QV2DeleteTransform(TransformHandle h) {
    // The handle leaves the list before its record is freed, so a later lookup in the list cannot
    // reach freed memory. A null record means nothing was removed, and the call returns 0.
    TransformRecord *record = UnregisterTransform(h);
    if (record == nullptr) return 0;
    FreeRecord(record);
    return 1;
}

uint32_t QV2TranslateColors8(TransformHandle h, const uint8_t *in, uint32_t pixelCount,
                             uint8_t *out) {
    // The hold lasts until the translation has returned, so it covers the reading of the object
    // for the whole pixel buffer.
    HeldTransform held(h);
    return TranslateHandle8(held.get(), in, pixelCount, out);
}

uint32_t QV2TranslateColors16(TransformHandle h, const uint16_t *in, uint32_t pixelCount,
                              uint16_t *out) {
    HeldTransform held(h);
    return TranslateHandle16(held.get(), in, pixelCount, out);
}

// The header pointer points into the transform object, so the hold is a named local that outlives
// the last read through it. The four getters below follow the same pattern.
uint32_t QV2GetTransformSize(TransformHandle h) {
    HeldTransform held(h);
    const TransformHeader *header = HeaderOf(held.get());
    // Zero answers both for no transform and for a record without an object; HeaderOf sets a code
    // only for the second.
    return header != nullptr ? header->totalSize : 0;
}

uint32_t QV2GetInputColorSpace(TransformHandle h) {
    HeldTransform held(h);
    const TransformHeader *header = HeaderOf(held.get());
    return header != nullptr ? header->inputSpace : 0;
}

uint32_t QV2GetOutputColorSpace(TransformHandle h) {
    HeldTransform held(h);
    const TransformHeader *header = HeaderOf(held.get());
    return header != nullptr ? header->outputSpace : 0;
}

uint8_t QV2GetInputChannels(TransformHandle h) {
    HeldTransform held(h);
    const TransformHeader *header = HeaderOf(held.get());
    return header != nullptr ? header->inputChannels : 0;
}

uint8_t QV2GetOutputChannels(TransformHandle h) {
    HeldTransform held(h);
    const TransformHeader *header = HeaderOf(held.get());
    return header != nullptr ? header->outputChannels : 0;
}

// No hold is taken, as there is no handle until the load has made one.
TransformHandle QV2LoadTransform(uint32_t sourceKind, const void *source) {
    return LoadTransformHandle(sourceKind, source);
}

uint32_t QV2SaveTransform(TransformHandle h, uint32_t destinationKind, void *destination,
                          uint32_t bufferSize) {
    // The hold spans the whole save, the writing to the destination included.
    HeldTransform held(h);
    return SaveTransformHandle(held.get(), destinationKind, destination, bufferSize);
}

TransformHandle QV2CreateTransform(const ProfileHandle *profiles, uint32_t profileCount,
                                   const uint32_t *intents, uint32_t intentCount,
                                   const uint32_t *linkCodes, uint32_t linkCodeCount,
                                   int32_t mode) {
    return CreateTransform(profiles, profileCount, intents, intentCount, linkCodes, linkCodeCount,
                           mode);
}

ProfileHandle QV2OpenICCProfile(uint32_t source, const void *data, uint32_t size) {
    return ProfileOpenChecked(source, data, size);
}

uint32_t QV2CloseProfile(ProfileHandle p) { return ProfileClose(p); }

uint32_t QV2GetProfileSupportInfo(ProfileHandle p, ProfileSupportInfo *info) {
    // HeldProfiles works on an array, so the single handle is passed as an array of one through
    // the address of the parameter. From here on the held entry is used in place of p.
    HeldProfiles held(&p, 1);
    // This tests the held entry, not p itself, so an entry that is null after the hold is refused
    // with the same code as a null info.
    if (held.get()[0] == nullptr || info == nullptr) return Fail(QV2_ERR_INVALID_ARG);
    return ProfileGetSupport(held.get()[0], info);
}

ProfileHandle QV2CreateStandardProfile(uint32_t id) { return ProfileCreateStandardChecked(id); }

uint32_t QV2SaveTransformToIcc(TransformHandle h, uint32_t lutType, const char *fileName) {
    // As with the other save, the object stays held until the profile file has been dealt with.
    HeldTransform held(h);
    return SaveHandleAsDeviceLink(held.get(), lutType, fileName);
}

}  // extern "C"

// The exported functions beyond the classic interface: thin wrappers, as in the other files here.
#include <cstring>

#include "core/byte_order.h"
#include "core/heap.h"
#include "core/status.h"
#include "core/transform_list.h"
#include "kernels/image_translate.h"
#include "persist/device_link.h"
#include "profile/profile.h"
#include "profile/profile_inspection.h"
#include "profile/profile_writer.h"
#include "qv2/extensions.h"

using namespace qv2;

namespace {

// One short name per built-in profile, in id order from QV2_STANDARD_FIRST.
constexpr const char *STANDARD_NAMES[] = {
    "wide-rgb",
    "apple-rgb",
    "cie-rgb",
    "colormatch-rgb",
    "ntsc-rgb",
    "pal-rgb",
    "smpte-c-rgb",
    "srgb",
    "wide-gamut",
    "wide-rgb-b",
    "smpte-c-d50",
    "lab",
    "xyz",
    "srgb-d65",
    "prophoto",
    "wide-rgb-scaled",
    "apple-rgb-scaled",
    "cie-rgb-scaled",
    "colormatch-rgb-scaled",
    "ntsc-rgb-scaled",
    "pal-rgb-scaled",
    "smpte-c-rgb-scaled",
    "wide-gamut-scaled",
    "wide-rgb-scaled-b",
    "prophoto-b",
};
// Ties the table length to the id range, so that id - QV2_STANDARD_FIRST is a valid index for each
// accepted id. It checks the count of 25 but not the order, so an entry in the wrong place would
// still compile.
static_assert(std::size(STANDARD_NAMES) == QV2_STANDARD_LAST - QV2_STANDARD_FIRST + 1);

// What each built-in profile is, in the same order. The second colorant set of a family (the
// "-scaled" names) adapts the primaries to D50 by scaling XYZ rather than as the first does.
constexpr const char *STANDARD_DESCRIPTIONS[] = {
    "wide-green RGB, D65 white, gamma 2.2",
    "classic desktop RGB, D65 white, gamma 1.8",
    "CIE RGB primaries, equal-energy white, gamma 2.2",
    "prepress RGB, D50 white, gamma 1.8",
    "NTSC (1953) primaries, illuminant C white, gamma 2.2",
    "PAL/SECAM primaries, D65 white, gamma 2.2",
    "SMPTE-C primaries, D65 white, gamma 2.2",
    "sRGB primaries, D65 white, the sRGB tone curve",
    "wide-gamut RGB, D50 white, gamma 2.2",
    "the data of wide-rgb",
    "SMPTE-C primaries, D50 white, gamma 2.2",
    "identity Lab: L*a*b* values in and out",
    "identity XYZ: XYZ values in and out",
    "sRGB primaries, D65 white, the sRGB tone curve; the second colorant set",
    "very wide RGB (ROMM primaries), D50 white, gamma 1.8",
    "wide-rgb with the second colorant set",
    "apple-rgb with the second colorant set",
    "cie-rgb with the second colorant set",
    "colormatch-rgb with the second colorant set",
    "ntsc-rgb with the second colorant set",
    "pal-rgb with the second colorant set",
    "smpte-c-rgb with the second colorant set",
    "wide-gamut with the second colorant set",
    "the data of wide-rgb-scaled",
    "the data of prophoto",
};
// With equal lengths, the one id range check is enough for both tables.
static_assert(std::size(STANDARD_DESCRIPTIONS) == std::size(STANDARD_NAMES));

// Runs one inspection query on a held profile; its profile-layer code is the caller's code.
template <typename Query>
u32 Inspect(ProfileHandle p, Query query) {
    // The hold lasts until the return, so it covers the whole query. The query gets the held
    // handle rather than p, and reports success as non-zero; its output pointers are not checked
    // here but left to the Inspect functions.
    HeldProfiles held(&p, 1);
    if (held.get()[0] == nullptr) return Fail(QV2_ERR_INVALID_ARG);
    if (query(held.get()[0]) != 0) return 1;
    return FailWithProfileCode();
}

}  // namespace

extern "C" {

uint32_t QV2LoadProfileTags(ProfileHandle p, uint32_t mask) {
    HeldProfiles held(&p, 1);
    if (held.get()[0] == nullptr) return Fail(QV2_ERR_INVALID_ARG);
    // The same convention as in Inspect: non-zero is success, and on failure the profile layer's
    // code is copied into the code that Fail records.
    if (ProfileLoadTags(held.get()[0], mask) != 0) return 1;
    return Fail(ProfileLastError());
}

// Meant to be called twice: with a null buffer to learn the length, then with a buffer and its
// capacity in *size. The profile is serialised anew on each call, so the length query costs as
// much as the copy, and a change to the profile in between can alter the length.
uint32_t QV2GetProfileBytes(ProfileHandle p, void *buffer, uint32_t *size) {
    HeldProfiles held(&p, 1);
    if (held.get()[0] == nullptr || size == nullptr) return Fail(QV2_ERR_INVALID_ARG);
    // The guard owns the serialised block and releases it on each return below, the size query and
    // the refusal included.
    BlockGuard<u8> image(ProfileSerialize(ProfileOf(held.get()[0])));
    if (!image) return Fail(ProfileLastError());
    // The image starts with its own length.
    const u32 length = ReadBE32(image.get());
    // The incoming *size is not read in this case, so the caller need not set it before asking for
    // the length.
    if (buffer == nullptr) {
        *size = length;
        return 1;
    }
    // A buffer that is too small is left untouched and the needed length is reported with the
    // error: with 500 in *size and a 560-byte image, *size becomes 560 and the call can be
    // repeated with that much room.
    if (*size < length) {
        *size = length;
        return Fail(QV2_ERR_INVALID_ARG);
    }
    std::memcpy(buffer, image.get(), length);
    *size = length;
    return 1;
}

const char *QV2GetStandardProfileName(uint32_t id) {
    if (id < QV2_STANDARD_FIRST || id > QV2_STANDARD_LAST)
        return Fail(QV2_ERR_INVALID_ARG), nullptr;
    // The result is a string constant that lives as long as the library and must not be freed.
    // QV2_STANDARD_FIRST gives "wide-rgb" and QV2_STANDARD_FIRST + 7 gives "srgb".
    return STANDARD_NAMES[id - QV2_STANDARD_FIRST];
}

const char *QV2GetStandardProfileDescription(uint32_t id) {
    if (id < QV2_STANDARD_FIRST || id > QV2_STANDARD_LAST)
        return Fail(QV2_ERR_INVALID_ARG), nullptr;
    return STANDARD_DESCRIPTIONS[id - QV2_STANDARD_FIRST];
}

// The inverse of QV2GetStandardProfileName. The match is exact and case-sensitive, so "srgb" gives
// QV2_STANDARD_FIRST + 7 while "sRGB" is refused; a null name skips the search and ends in the
// same refusal.
uint32_t QV2FindStandardProfile(const char *name) {
    if (name != nullptr)
        for (u32 i = 0; i < std::size(STANDARD_NAMES); ++i)
            if (std::strcmp(name, STANDARD_NAMES[i]) == 0) return QV2_STANDARD_FIRST + i;
    return Fail(QV2_ERR_INVALID_ARG);
}

// Reads the profile layer's own code, which is kept apart from the one Fail records.
uint32_t QV2GetProfileError(void) { return ProfileLastError(); }

const char *QV2GetCopyright(void) { return DeviceLinkCopyright(); }

// Returns a string constant for whatever code is passed, never null, and records no error itself,
// so it can be called while reporting one.
const char *QV2GetErrorText(uint32_t code) {
    switch (code) {
        case QV2_ERR_NONE:
            return "no error recorded";
        case QV2_ERR_NO_MEMORY:
            return "out of memory";
        case QV2_ERR_FILE_NOT_FOUND:
            return "file not found";
        case QV2_ERR_FILE_ACCESS:
            return "file cannot be read or written";
        case QV2_ERR_FILE_DATA:
            return "bad file data";
        case QV2_ERR_INVALID_ARG:
            return "invalid argument or unsupported combination";
        case QV2_ERR_NO_TAG:
            return "no tags loaded";
        case QV2_ERR_TAG_NOT_FOUND:
            return "a required tag is missing";
        case QV2_ERR_TAG_TYPE:
            return "a tag has the wrong type";
        default:
            return "unknown error";
    }
}

uint32_t QV2GetProfileHeader(ProfileHandle p, QV2ProfileHeader *header) {
    // Capturing by reference is sound in these wrappers because Inspect runs the query before it
    // returns and does not keep it.
    return Inspect(p, [&](ProfileHandle h) { return InspectHeader(h, header); });
}

uint32_t QV2GetProfileTags(ProfileHandle p, QV2ProfileTag *tags, uint32_t *count) {
    return Inspect(p, [&](ProfileHandle h) { return InspectTags(h, tags, count); });
}

uint32_t QV2GetProfileText(ProfileHandle p, uint32_t tag, char *text, uint32_t *size) {
    return Inspect(p, [&](ProfileHandle h) { return InspectText(h, tag, text, size); });
}

uint32_t QV2GetProfileXYZ(ProfileHandle p, uint32_t tag, double xyz[3]) {
    return Inspect(p, [&](ProfileHandle h) { return InspectXYZ(h, tag, xyz); });
}

uint32_t QV2GetProfileCurve(ProfileHandle p, uint32_t tag, QV2CurveInfo *curve) {
    return Inspect(p, [&](ProfileHandle h) { return InspectCurve(h, tag, curve); });
}

uint32_t QV2SampleProfileCurve(ProfileHandle p, uint32_t tag, double *values, uint32_t count) {
    return Inspect(p, [&](ProfileHandle h) { return InspectCurveSamples(h, tag, values, count); });
}

uint32_t QV2GetProfileTable(ProfileHandle p, uint32_t tag, QV2TableInfo *table) {
    return Inspect(p, [&](ProfileHandle h) { return InspectTable(h, tag, table); });
}

uint32_t QV2GetTransformKind(TransformHandle t) {
    HeldTransform held(t);
    // The kind is read from the record, not from the object's header, so a record without an
    // object still answers.
    if (held.get() == nullptr || held.get()->record == nullptr) return Fail(QV2_ERR_INVALID_ARG);
    return held.get()->record->kind;
}

uint32_t QV2TranslateImage(TransformHandle transform, const void *source, uint32_t sourceFormat,
                           ptrdiff_t sourceRowBytes, void *destination, uint32_t destinationFormat,
                           ptrdiff_t destinationRowBytes, uint32_t width, uint32_t height,
                           uint32_t threads) {
    // The hold spans the whole image, so a QV2ExpandTransform on the same handle is refused until
    // the call ends. A null handle is not refused here but passed on to TranslateImage.
    HeldTransform held(transform);
    return TranslateImage(held.get(), source, sourceFormat, sourceRowBytes, destination,
                          destinationFormat, destinationRowBytes, width, height, threads);
}

}  // extern "C"

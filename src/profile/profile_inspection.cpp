/*
 * Judges whether a profile can be used and reports what its bytes hold, from two different sources
 * of data. CheckProfileValid opens a profile, loads its tags, tests the header, and then has
 * ProfileGetSupport reduce the loaded tags to three statuses, which TagVerdict turns into a
 * verdict by device class. The tag queries in the second half leave the loaded tags alone: they
 * obtain the profile's bytes through GetStoredImage, look the tag up in the stored table, and
 * decode the element from its big-endian file form. The check returns a status beside its verdict,
 * while the queries return 1, or 0 with the profile error set.
 */
#include "profile/profile_inspection.h"

#include <cstring>
#include <initializer_list>

#include "core/byte_order.h"
#include "core/heap.h"
#include "core/signatures.h"
#include "core/status.h"
#include "profile/profile_writer.h"
#include "profile/tag_elements.h"
#include "profile/version4_elements.h"

namespace qv2 {

namespace {

// Closes the profile on every path out of the check.
struct ProfileCloser {
    ProfileHandle handle;
    ~ProfileCloser() {
        // ProfileClose asks for a save, but a save happens for write-mode profiles alone.
        // ProfileOpenChecked yields a read-mode profile, so closing here writes nothing to disk.
        if (handle != nullptr) ProfileClose(handle);
    }
};

// Accepted as the data colour space of the four classes, and also as the connection space of a
// device link, because both ends of a link are data spaces. A grey profile is in neither position
// accepted and gets CMP_CHECK_BAD_SPACE.
constexpr u32 DATA_SPACES[] = {SPACE_XYZ, SPACE_LAB,  SPACE_RGB, SPACE_CMYK,
                               SPACE_CMY, SPACE_3CLR, SPACE_4CLR};

bool IsDataSpace(u32 space) {
    for (u32 s : DATA_SPACES)
        if (s == space) return true;
    return false;
}

// Verdict and status of a failed open or load, from the code it stored.
u16 ClassifyFailure(u32 code, ProfileCheckResult *result) {
    // These three codes describe the source itself, so they are folded into the verdict and the
    // status stays 0. An access failure, code 4, gives the verdict CMP_CHECK_FILE_ERROR + 4.
    if (code == QV2_ERR_FILE_NOT_FOUND || code == QV2_ERR_FILE_ACCESS ||
        code == QV2_ERR_FILE_DATA) {
        result->verdict = u16(CMP_CHECK_FILE_ERROR + code);
        return 0;
    }
    // Other codes, such as out of memory, say nothing about the profile's quality. They go back as
    // the status, and the verdict records just that the check failed.
    result->verdict = CMP_CHECK_FAILED;
    return u16(code);
}

// Each class first tests for a usable route, then decides how to describe the lack of one: tags
// missing if the route is not there, bad type if it is there but has the wrong element type. The
// caller must already have limited the class to the four accepted ones, since the default branch
// takes whatever remains.
u16 TagVerdict(u32 deviceClass, const ProfileSupportInfo &s) {
    const u32 a = s.a2b0, b = s.b2a0, m = s.matrix;
    switch (deviceClass) {
        case CLASS_LINK:
            if (a == QV2_SUPPORT_OK) return CMP_CHECK_OK;
            return a == QV2_SUPPORT_ABSENT ? CMP_CHECK_TAGS_MISSING : CMP_CHECK_BAD_TAG_TYPE;
        case CLASS_DISPLAY:
            // A display needs the full matrix and curve set, or tables in both directions. With
            // the matrix absent, A2B0 fine and B2A0 absent, neither route is complete and the
            // result is CMP_CHECK_TAGS_MISSING.
            if (m == QV2_SUPPORT_OK || (a == QV2_SUPPORT_OK && b == QV2_SUPPORT_OK))
                return CMP_CHECK_OK;
            // One absent table already breaks the pair, hence the "or" between the two tables. If
            // the matrix set is complete but wrongly typed, this test fails and the verdict
            // becomes CMP_CHECK_BAD_TAG_TYPE instead.
            if (m == QV2_SUPPORT_ABSENT && (a == QV2_SUPPORT_ABSENT || b == QV2_SUPPORT_ABSENT))
                return CMP_CHECK_TAGS_MISSING;
            return CMP_CHECK_BAD_TAG_TYPE;
        case CLASS_OUTPUT:
            // One direction is enough for an output profile, so tags count as missing just when
            // both tables are absent.
            if (a == QV2_SUPPORT_OK || b == QV2_SUPPORT_OK) return CMP_CHECK_OK;
            return a == QV2_SUPPORT_ABSENT && b == QV2_SUPPORT_ABSENT ? CMP_CHECK_TAGS_MISSING
                                                                      : CMP_CHECK_BAD_TAG_TYPE;
        default:  // 'scnr'
            // An input profile is used from device to connection space, so B2A0 has no influence
            // here.
            if (m == QV2_SUPPORT_OK || a == QV2_SUPPORT_OK) return CMP_CHECK_OK;
            return m == QV2_SUPPORT_ABSENT && a == QV2_SUPPORT_ABSENT ? CMP_CHECK_TAGS_MISSING
                                                                      : CMP_CHECK_BAD_TAG_TYPE;
    }
}

}  // namespace

u32 ProfileGetSupport(ProfileHandle handle, ProfileSupportInfo *out) {
    if (handle == nullptr || handle->profile == nullptr || out == nullptr)
        return Fail(QV2_ERR_INVALID_ARG);
    ProfileSummary summary;
    // The pair array in the summary belongs to the profile and is replaced by the next
    // ProfileGetSummary call, so it is used up within this function and not kept. A failure is
    // stored in the profile layer's error, which is copied to the last error here.
    if (!ProfileGetSummary(handle, &summary)) return FailWithProfileCode();

    // 'A2B0', 'B2A0', then the three colorants and the three curves, each with the role its
    // element must have.
    constexpr u32 TAGS[8] = {TAG_A2B0, TAG_B2A0, TAG_RXYZ, TAG_GXYZ,
                             TAG_BXYZ, TAG_RTRC, TAG_GTRC, TAG_BTRC};
    // Entries match TAGS by index, and the loops below rely on the layout: 0 and 1 are the tables,
    // 2 to 7 the matrix set.
    constexpr ElementRole ROLES[8] = {ElementRole::LUT,   ElementRole::LUT,  ElementRole::XYZ,
                                      ElementRole::XYZ,   ElementRole::XYZ,  ElementRole::CURVE,
                                      ElementRole::CURVE, ElementRole::CURVE};
    u32 status[8];
    for (u32 &s : status) s = QV2_SUPPORT_ABSENT;
    // If a signature was loaded twice, the later entry overwrites the status of the earlier one.
    for (u32 k = 0; k < summary.tagCount; ++k) {
        u32 tag = summary.pairs[2 * k], type = summary.pairs[2 * k + 1];
        for (u32 t = 0; t < 8; ++t) {
            if (TAGS[t] != tag) continue;
            status[t] = RoleOfType(type) == ROLES[t] ? QV2_SUPPORT_OK : QV2_SUPPORT_WRONG_TYPE;
        }
    }
    // An absent tag outranks a wrong type. With rTRC missing and rXYZ holding a curve, the whole
    // set is reported as absent, and the second loop is not run.
    u32 matrix = QV2_SUPPORT_OK;
    for (u32 t = 2; t < 8; ++t)
        if (status[t] == QV2_SUPPORT_ABSENT) matrix = QV2_SUPPORT_ABSENT;
    if (matrix == QV2_SUPPORT_OK)
        for (u32 t = 2; t < 8; ++t)
            if (status[t] != QV2_SUPPORT_OK) matrix = QV2_SUPPORT_WRONG_TYPE;
    out->a2b0 = status[0];
    out->b2a0 = status[1];
    out->matrix = matrix;
    return 1;
}

u16 CheckProfileValid(const ProfileExpectation *expected, u32 sourceType, u32 sourceValue,
                      const void *sourcePointer, ProfileCheckResult *result) {
    if (result == nullptr) return u16(QV2_ERR_INVALID_ARG);
    // Each failure is classified by the code the failing step stored, never one left earlier.
    CodeFrame frame;
    ProfileHandle handle = nullptr;
    if (sourceType == QV2_PROFILE_FROM_FILE) {
        handle = ProfileOpenChecked(QV2_SOURCE_FILE, sourcePointer, 0);
    } else if (sourceType == QV2_PROFILE_FROM_MEMORY) {
        handle = ProfileOpenChecked(QV2_SOURCE_MEMORY, sourcePointer, sourceValue);
    } else {
        // The other result fields are left untouched, as no header has been read.
        result->verdict = CMP_CHECK_FAILED;
        return u16(QV2_ERR_INVALID_ARG);
    }
    // ProfileOpenChecked has already copied its failure into the last error, so the frame can be
    // read directly.
    if (handle == nullptr) return ClassifyFailure(frame.Code(), result);
    // Created only once the open has succeeded; from here each return closes the profile.
    ProfileCloser closer{handle};

    // All tags are loaded, not just those the verdict needs, so one damaged element anywhere in
    // the profile fails the check.
    if (!ProfileLoadTags(handle, TAGS_ALL)) {
        // ProfileLoadTags leaves its code in the profile layer's error. It must be copied before
        // frame.Code() is read, or the failure would be classified without it.
        FailWithProfileCode();
        return ClassifyFailure(frame.Code(), result);
    }
    // The pointer leads into the profile object and is valid until the closer runs. The load has
    // converted the header afresh from the same image as the tags.
    const IccHeader *h = ProfileGetHeader(handle);
    result->version = h->version;
    result->deviceClass = h->deviceClass;
    result->colorSpace = h->colourSpace;
    result->pcs = h->pcs;
    result->verdict = CMP_CHECK_OK;

    // A zero field in the expectation means that it is not compared. Versions must match exactly:
    // expecting 0x02100000 from a profile that says 0x02200000 is a mismatch.
    if (expected != nullptr) {
        const u32 want[4] = {expected->version, expected->deviceClass, expected->colorSpace,
                             expected->pcs};
        const u32 have[4] = {h->version, h->deviceClass, h->colourSpace, h->pcs};
        for (u32 k = 0; k < 4; ++k)
            if (want[k] != 0 && want[k] != have[k]) result->verdict = CMP_CHECK_MISMATCH;
        // A mismatch ends the check before class, spaces and tags are judged, so it hides faults
        // that those steps would report.
        if (result->verdict != CMP_CHECK_OK) return 0;
    }

    const u32 cls = h->deviceClass;
    if (cls != CLASS_INPUT && cls != CLASS_DISPLAY && cls != CLASS_OUTPUT && cls != CLASS_LINK) {
        result->verdict = CMP_CHECK_BAD_CLASS;
        return 0;
    }
    if (!IsDataSpace(h->colourSpace)) {
        result->verdict = CMP_CHECK_BAD_SPACE;
        return 0;
    }
    // In a link the field called pcs holds the second data space and is judged by the wider list.
    // The other classes must name XYZ or Lab there.
    if (cls == CLASS_LINK ? !IsDataSpace(h->pcs) : (h->pcs != SPACE_XYZ && h->pcs != SPACE_LAB)) {
        result->verdict = cls == CLASS_LINK ? CMP_CHECK_BAD_SPACE : CMP_CHECK_BAD_PCS;
        return 0;
    }

    ProfileSupportInfo support;
    if (!ProfileGetSupport(handle, &support)) return ClassifyFailure(frame.Code(), result);
    result->verdict = TagVerdict(cls, support);
    return 0;
}

}  // namespace qv2

// ---- Reading a profile's bytes as they are stored ----------------------------------------------

namespace qv2 {

namespace {

// The byte image a query reads: the profile's own (a memory or standard profile), or one read or
// laid out for the query and released with it.
struct StoredImage {
    // Stays empty when bytes points at the profile's own image. Otherwise it holds the block that
    // bytes points into, so pointers into the image die with this object.
    BlockGuard<u8> owned;
    const u8 *bytes = nullptr;
    u32 length = 0;
};

// As a tag load finds the image; false with profileError.
bool GetStoredImage(ProfileHandle handle, StoredImage &out) {
    ProfileObject *profile = ProfileOf(handle);
    if (profile == nullptr) return false;
    // Borrowed, not copied: the profile must stay open and its image unchanged while the query
    // runs.
    if (profile->image != nullptr) {
        out.bytes = profile->image;
        // An image laid out by the serializer carries its length in its first word.
        out.length = profile->imageSize != 0 ? profile->imageSize : ReadBE32(profile->image);
    } else if (profile->fileName != nullptr && profile->mode == PROFILE_MODE_READ) {
        // The file is read again on each query, so the answer reflects the file as it is now,
        // which may differ from the tags loaded earlier.
        out.owned.reset(ProfileReadWhole(profile->fileName, &out.length));
        if (!out.owned) return false;
        out.bytes = out.owned.get();
    } else {
        // What remains is a write-mode profile without an image.
        out.owned.reset(ProfileSerialize(profile));
        if (!out.owned) return false;
        out.bytes = out.owned.get();
        out.length = ReadBE32(out.bytes);
    }
    // The header and the tag count must be present before the count is read. ProfileFail returns
    // 0, so the comparison yields false.
    if (out.length < ICC_TAG_TABLE_OFFSET) return ProfileFail(QV2_ERR_FILE_DATA) != 0;
    // Held in 64 bits so that the table size cannot wrap. At 12 bytes an entry, a count of
    // 0x15555556 needs 4294967304 bytes, which 32 bits would reduce to 8 and accept. Element
    // ranges are not tested here; TagEntry marks them one by one.
    const u64 count = ReadBE32(out.bytes + ICC_HEADER_SIZE);
    if (ICC_TAG_TABLE_OFFSET + ICC_TAG_ENTRY_SIZE * count > out.length)
        return ProfileFail(QV2_ERR_FILE_DATA) != 0;
    return true;
}

u32 TagCount(const StoredImage &image) { return ReadBE32(image.bytes + ICC_HEADER_SIZE); }

// Describes a damaged entry rather than failing on it: within is 0 and type stays 0 when the
// element leaves the image. The index must be below TagCount, whose table GetStoredImage has
// checked.
QV2ProfileTag TagEntry(const StoredImage &image, u32 k) {
    const u8 *entry = image.bytes + ICC_TAG_TABLE_OFFSET + u64(ICC_TAG_ENTRY_SIZE) * k;
    QV2ProfileTag tag{};
    tag.signature = ReadBE32(entry);
    tag.offset = ReadBE32(entry + 4);
    tag.size = ReadBE32(entry + 8);
    // Added in 64 bits: offset 0xFFFFFFF0 with size 0x20 would wrap to 0x10 in 32 bits and look as
    // if it were inside.
    tag.within = u64(tag.offset) + tag.size <= image.length ? 1u : 0u;
    if (tag.within && tag.size >= 4) tag.type = ReadBE32(image.bytes + tag.offset);
    return tag;
}

// The element (file form) of the first tag with this signature, of one of the types; null with
// 101, 5 (outside the image, or too short for its type word) or 102.
const u8 *StoredElement(const StoredImage &image, u32 signature, std::initializer_list<u32> types,
                        u32 *size) {
    const u32 n = TagCount(image);
    for (u32 k = 0; k < n; ++k) {
        const QV2ProfileTag tag = TagEntry(image, k);
        // The first entry with the signature decides. A later duplicate is not tried, even if the
        // first is damaged or of another type.
        if (tag.signature != signature) continue;
        // Eight bytes cover the type word and the reserved word after it. Callers must test the
        // longer minimum of their own type before reading further.
        if (!tag.within || tag.size < 8) return ProfileFail(QV2_ERR_FILE_DATA), nullptr;
        for (u32 type : types) {
            if (type != tag.type) continue;
            *size = tag.size;
            return image.bytes + tag.offset;
        }
        return ProfileFail(QV2_ERR_TAG_TYPE), nullptr;
    }
    return ProfileFail(QV2_ERR_TAG_NOT_FOUND), nullptr;
}

// The word is reinterpreted as signed before scaling: 0xFFFF0000 gives -1.0, and 0x0000F6D6, which
// is 63190, gives about 0.9642.
double S15Fixed16(u32 word) { return double(s32(word)) / 65536.0; }

// Product of the grid points along `inputs` axes times `values` per node times `bytes` per
// value, saturated above 32 bits.
u64 GridBytes(const u8 *points, u32 inputs, u32 values, u32 bytes) {
    // Three inputs of 17 points with 3 values of 2 bytes give 6 * 4913 = 29478. The loop stops
    // once the product passes 32 bits, so one more factor of at most 255 cannot overflow 64 bits.
    u64 n = u64(values) * bytes;
    for (u32 k = 0; k < inputs && n <= 0xFFFFFFFFull; ++k) n *= points[k];
    return n;
}

u32 TableOfMft(const u8 *e, u32 size, u32 type, QV2TableInfo *out) {
    // Must come before the reads at bytes 48 and 50, which lie beyond the 8 bytes that
    // StoredElement vouches for.
    if (size < ElementFixedSize(type)) return ProfileFail(QV2_ERR_FILE_DATA);
    const u32 inputs = e[8], outputs = e[9], points = e[10];
    const bool wide = type == TYPE_MFT2;
    // The 8-bit form has fixed curves of 256 entries; the 16-bit form stores its two entry counts
    // in the element.
    const u32 inputEntries = wide ? ReadBE16(e + 48) : 256;
    const u32 outputEntries = wide ? ReadBE16(e + 50) : 256;
    const u32 need = wide ? Lut16ElementSize(inputs, outputs, points, inputEntries, outputEntries)
                          : Lut8ElementSize(inputs, outputs, points);
    // A computed size of 0 is treated as damage. The limit of 16 inputs also bounds the loop that
    // fills gridPoints below. An element longer than needed is accepted.
    if (inputs > 16 || need == 0 || need > size) return ProfileFail(QV2_ERR_FILE_DATA);
    out->inputChannels = inputs;
    out->outputChannels = outputs;
    out->inputEntries = inputEntries;
    out->outputEntries = outputEntries;
    // Matrix and curves have fixed places in this form, so they are reported as present without
    // looking at their values.
    out->stages = QV2_STAGE_MATRIX | QV2_STAGE_INPUT_CURVES | QV2_STAGE_OUTPUT_CURVES;
    // With no grid points, the grid fields keep the zeros that InspectTable put there.
    if (points != 0) {
        out->stages |= QV2_STAGE_GRID;
        out->gridBytes = wide ? 2 : 1;
        for (u32 k = 0; k < inputs; ++k) out->gridPoints[k] = u8(points);
    }
    return 1;
}

u32 TableOfStages(const u8 *e, u32 size, u32 type, QV2TableInfo *out) {
    if (size < 32) return ProfileFail(QV2_ERR_FILE_DATA);
    const u32 inputs = e[8], outputs = e[9];
    if (inputs > 16) return ProfileFail(QV2_ERR_FILE_DATA);
    out->inputChannels = inputs;
    out->outputChannels = outputs;
    // Offsets of the B curves, matrix, M curves, grid and A curves. The A curves are on the
    // device side: first in an 'mAB ', last in an 'mBA '.
    const u32 offsets[5] = {ReadBE32(e + 12), ReadBE32(e + 16), ReadBE32(e + 20), ReadBE32(e + 24),
                            ReadBE32(e + 28)};
    const bool forward = type == TYPE_MAB;
    // Same order as offsets. The B curves are on the connection space side, so they are the output
    // curves of an 'mAB ' and the input curves of an 'mBA '.
    const u32 stages[5] = {forward ? QV2_STAGE_OUTPUT_CURVES : QV2_STAGE_INPUT_CURVES,
                           QV2_STAGE_MATRIX, QV2_STAGE_MIDDLE_CURVES, QV2_STAGE_GRID,
                           forward ? QV2_STAGE_INPUT_CURVES : QV2_STAGE_OUTPUT_CURVES};
    for (u32 k = 0; k < 5; ++k) {
        // An offset of 0 marks a stage that the element does not have.
        if (offsets[k] == 0) continue;
        if (offsets[k] >= size) return ProfileFail(QV2_ERR_FILE_DATA);
        out->stages |= stages[k];
    }
    if (const u32 grid = offsets[3]; grid != 0) {
        // 16 bytes of grid points, the value width, 3 bytes of padding, then the values.
        if (u64(grid) + 20 > size) return ProfileFail(QV2_ERR_FILE_DATA);
        const u8 *points = e + grid;
        const u32 width = e[grid + 16];
        if (width != 1 && width != 2) return ProfileFail(QV2_ERR_FILE_DATA);
        // The subtraction cannot go below zero, because grid + 20 was just found to be within
        // size.
        if (GridBytes(points, inputs, outputs, width) > size - grid - 20)
            return ProfileFail(QV2_ERR_FILE_DATA);
        for (u32 k = 0; k < inputs; ++k) out->gridPoints[k] = points[k];
        out->gridBytes = width;
    }
    return 1;
}

}  // namespace

// Copies the header held in the profile object, so unlike the tag queries it reads no file and
// shows the header as the last open, load or ProfileSetHeader left it.
u32 InspectHeader(ProfileHandle handle, QV2ProfileHeader *out) {
    const IccHeader *h = ProfileGetHeader(handle);
    if (h == nullptr) return 0;
    if (out == nullptr) return ProfileFail(QV2_ERR_INVALID_ARG);
    *out = QV2ProfileHeader{};
    out->size = h->size;
    out->cmmType = h->cmmType;
    out->version = h->version;
    out->deviceClass = h->deviceClass;
    out->colorSpace = h->colourSpace;
    out->pcs = h->pcs;
    for (u32 k = 0; k < 6; ++k) out->dateTime[k] = h->dateTime[k];
    out->magic = h->magic;
    out->platform = h->platform;
    out->flags = h->flags;
    out->manufacturer = h->manufacturer;
    out->model = h->model;
    out->attributes[0] = h->attributes[0];
    out->attributes[1] = h->attributes[1];
    out->renderingIntent = h->renderingIntent;
    for (u32 k = 0; k < 3; ++k) out->illuminant[k] = S15Fixed16(h->illuminant[k]);
    out->creator = h->creator;
    return 1;
}

u32 InspectTags(ProfileHandle handle, QV2ProfileTag *tags, u32 *count) {
    if (ProfileOf(handle) == nullptr) return 0;
    if (count == nullptr) return ProfileFail(QV2_ERR_INVALID_ARG);
    StoredImage image;
    if (!GetStoredImage(handle, image)) return 0;
    const u32 n = TagCount(image);
    // A null buffer asks for the count and succeeds. A buffer that is too small fails, but still
    // learns the count: with 9 tags and room for 5, *count becomes 9 and no entry is written.
    if (tags == nullptr || *count < n) {
        const bool asked = tags == nullptr;
        *count = n;
        return asked ? 1 : ProfileFail(QV2_ERR_INVALID_ARG);
    }
    for (u32 k = 0; k < n; ++k) tags[k] = TagEntry(image, k);
    *count = n;
    return 1;
}

u32 InspectText(ProfileHandle handle, u32 tag, char *text, u32 *size) {
    if (ProfileOf(handle) == nullptr) return 0;
    if (size == nullptr) return ProfileFail(QV2_ERR_INVALID_ARG);
    StoredImage image;
    if (!GetStoredImage(handle, image)) return 0;
    u32 elementSize = 0;
    // Accepts the plain text types and the multi-language one; ElementText sorts out the
    // differences.
    const u8 *file = StoredElement(image, tag, {TYPE_DESC, TYPE_TEXT, TYPE_MLUC}, &elementSize);
    if (file == nullptr) return 0;
    // The element in host form, checked as a tag load checks it, then decoded into a buffer
    // large enough for any text it can hold (at most two bytes of UTF-8 per byte).
    BlockGuard<u8> element(AllocBlock(elementSize));
    // Computed in 64 bits, since doubling a size of 0x80000000 would not fit in 32. A capacity
    // beyond 32 bits is not allocated and ends as out of memory.
    const u64 capacity = 2ull * elementSize + 1;
    BlockGuard<char> decoded(capacity <= 0xFFFFFFFFull ? AllocBlock(std::size_t(capacity))
                                                       : nullptr);
    if (!element || !decoded) return ProfileFail(QV2_ERR_NO_MEMORY);
    std::memset(element.get(), 0, elementSize);
    ConvertElement(file, element.get(), ReadBE32(file), elementSize);
    // ElementText runs on the converted element after this test has compared its contents with its
    // size.
    if (!ElementFits(element.get(), elementSize)) return ProfileFail(QV2_ERR_FILE_DATA);
    if (!ElementText(element.get(), elementSize, decoded.get(), u32(capacity))) return 0;
    // Includes the terminating zero, so the text "Gray" needs 5 bytes. The size protocol is that
    // of InspectTags, counted in bytes.
    const u64 need = std::strlen(decoded.get()) + 1;
    if (text == nullptr || *size < need) {
        const bool asked = text == nullptr;
        *size = u32(need);
        return asked ? 1 : ProfileFail(QV2_ERR_INVALID_ARG);
    }
    std::memcpy(text, decoded.get(), std::size_t(need));
    *size = u32(need);
    return 1;
}

u32 InspectXYZ(ProfileHandle handle, u32 tag, double *xyz) {
    if (ProfileOf(handle) == nullptr) return 0;
    if (xyz == nullptr) return ProfileFail(QV2_ERR_INVALID_ARG);
    StoredImage image;
    if (!GetStoredImage(handle, image)) return 0;
    u32 size = 0;
    const u8 *e = StoredElement(image, tag, {TYPE_XYZ}, &size);
    if (e == nullptr) return 0;
    // StoredElement promises 8 bytes, and the loop below reads up to byte 19. Further triples in
    // the element are ignored.
    if (size < ElementFixedSize(TYPE_XYZ)) return ProfileFail(QV2_ERR_FILE_DATA);
    for (u32 k = 0; k < 3; ++k) xyz[k] = S15Fixed16(ReadBE32(e + 8 + 4 * k));
    return 1;
}

u32 InspectCurve(ProfileHandle handle, u32 tag, QV2CurveInfo *out) {
    if (ProfileOf(handle) == nullptr) return 0;
    if (out == nullptr) return ProfileFail(QV2_ERR_INVALID_ARG);
    StoredImage image;
    if (!GetStoredImage(handle, image)) return 0;
    u32 size = 0;
    const u8 *e = StoredElement(image, tag, {TYPE_CURV, TYPE_PARA}, &size);
    if (e == nullptr) return 0;
    return ReadCurveElement(e, size, out) ? 1 : ProfileFail(QV2_ERR_FILE_DATA);
}

u32 InspectCurveSamples(ProfileHandle handle, u32 tag, double *values, u32 count) {
    if (ProfileOf(handle) == nullptr) return 0;
    if (values == nullptr || count < 2) return ProfileFail(QV2_ERR_INVALID_ARG);
    StoredImage image;
    if (!GetStoredImage(handle, image)) return 0;
    u32 size = 0;
    const u8 *e = StoredElement(image, tag, {TYPE_CURV, TYPE_PARA}, &size);
    if (e == nullptr) return 0;
    return SampleCurveElement(e, size, values, count) ? 1 : ProfileFail(QV2_ERR_FILE_DATA);
}

u32 InspectTable(ProfileHandle handle, u32 tag, QV2TableInfo *out) {
    if (ProfileOf(handle) == nullptr) return 0;
    if (out == nullptr) return ProfileFail(QV2_ERR_INVALID_ARG);
    StoredImage image;
    if (!GetStoredImage(handle, image)) return 0;
    u32 size = 0;
    const u8 *e = StoredElement(image, tag, {TYPE_MFT1, TYPE_MFT2, TYPE_MAB, TYPE_MBA}, &size);
    if (e == nullptr) return 0;
    // Filled in a local copy so that the caller's structure is untouched on failure. It must start
    // zeroed, because the helpers add stage bits with "or" and skip the fields of absent stages.
    QV2TableInfo table{};
    table.type = ReadBE32(e);
    const u32 ok = table.type == TYPE_MFT1 || table.type == TYPE_MFT2
                       ? TableOfMft(e, size, table.type, &table)
                       : TableOfStages(e, size, table.type, &table);
    if (ok) *out = table;
    return ok;
}

}  // namespace qv2

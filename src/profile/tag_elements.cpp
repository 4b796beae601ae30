#include "profile/tag_elements.h"

#include <cstring>

#include "core/byte_order.h"
#include "core/heap.h"
#include "core/signatures.h"
#include "core/status.h"

namespace qv2 {

namespace {

// Saturating arithmetic for sizes computed from table headers.
constexpr unsigned long long SIZE_LIMIT = 0xFFFFFFFFull;
inline unsigned long long Clamp(unsigned long long v) {
    return v > SIZE_LIMIT ? SIZE_LIMIT + 1 : v;
}

unsigned long long GridNodes64(u32 gridPoints, u32 inputs) {
    unsigned long long n = 1;
    for (u32 k = 0; k < inputs; ++k) n = Clamp(n * gridPoints);
    return n;
}

ProfileObject *WritableProfile(ProfileHandle handle) {
    ProfileObject *profile = ProfileOf(handle);
    if (profile == nullptr) return nullptr;
    if (profile->mode != PROFILE_MODE_WRITE) {
        ProfileFail(QV2_ERR_NO_TAG);
        return nullptr;
    }
    return profile;
}

// Finds a loaded element of the expected type (101 absent, 102 other type, 5 does not fit).
const u8 *FindElement(ProfileHandle handle, u32 tag, u32 type, const void *out) {
    ProfileObject *profile = ProfileOf(handle);
    if (profile == nullptr) return nullptr;
    if (out == nullptr) {
        ProfileFail(QV2_ERR_INVALID_ARG);
        return nullptr;
    }
    const TagNode *node = ProfileFindTag(profile, tag);
    if (node == nullptr || node->element == nullptr) {
        ProfileFail(QV2_ERR_TAG_NOT_FOUND);
        return nullptr;
    }
    if (node->size < 4 || LoadAt<u32>(node->element, 0) != type) {
        ProfileFail(QV2_ERR_TAG_TYPE);
        return nullptr;
    }
    if (!ElementFits(node->element, node->size)) {
        ProfileFail(QV2_ERR_FILE_DATA);
        return nullptr;
    }
    return node->element;
}

// Allocates a zeroed element with its type signature; null with 1.
u8 *NewElement(u32 type, u32 size) {
    u8 *element = static_cast<u8 *>(AllocBlock(size));
    if (element == nullptr) {
        ProfileFail(QV2_ERR_NO_MEMORY);
        return nullptr;
    }
    std::memset(element, 0, size);
    StoreAt<u32>(element, 0, type);
    return element;
}

// Hands a finished element to the directory; frees it when the directory cannot take it.
u32 Install(ProfileObject *profile, u8 *element, u32 tag, u32 size) {
    if (ProfileSetTag(profile, element, tag, size)) return 1;
    FreeBlock(element);
    return 0;
}

u32 InstallText(ProfileHandle handle, const char *text, u32 type, u32 tag, u32 fixed,
                u32 textOffset) {
    ProfileObject *profile = WritableProfile(handle);
    if (profile == nullptr) return 0;
    if (text == nullptr) return ProfileFail(QV2_ERR_INVALID_ARG);
    std::size_t length = std::strlen(text);
    if (length + 1 + fixed > SIZE_LIMIT) return ProfileFail(QV2_ERR_INVALID_ARG);
    u32 size = u32(length + 1 + fixed);
    u8 *element = NewElement(type, size);
    if (element == nullptr) return 0;
    if (type == TYPE_DESC) StoreAt<u32>(element, 8, u32(length + 1));
    std::memcpy(element + textOffset, text, length + 1);
    return Install(profile, element, tag, size);
}

}  // namespace

u32 LutGridNodes(u32 gridPoints, u32 inputs) {
    unsigned long long n = GridNodes64(gridPoints, inputs);
    return n > SIZE_LIMIT ? 0 : u32(n);
}

u32 Lut8ElementSize(u32 inputs, u32 outputs, u32 gridPoints) {
    unsigned long long grid = Clamp(GridNodes64(gridPoints, inputs) * outputs);
    unsigned long long size = Clamp(48ull + 256ull * inputs + grid + 256ull * outputs);
    return size > SIZE_LIMIT ? 0 : u32(size);
}

u32 Lut16ElementSize(u32 inputs, u32 outputs, u32 gridPoints, u32 inputEntries, u32 outputEntries) {
    unsigned long long grid = Clamp(GridNodes64(gridPoints, inputs) * outputs);
    unsigned long long values =
        Clamp(1ull * inputEntries * inputs + grid + 1ull * outputEntries * outputs);
    unsigned long long size = Clamp(52ull + 2ull * values);
    return size > SIZE_LIMIT ? 0 : u32(size);
}

namespace {

// The view of a loaded 'mft1' or 'mft2' element (tables already checked to fit).
u32 GetLutTag(ProfileHandle handle, u32 tag, u32 type, LutView *out) {
    const u8 *e = FindElement(handle, tag, type, out);
    if (e == nullptr) return 0;
    LutView v{};
    v.elementType = type;
    v.inputChannels = e[8];
    v.outputChannels = e[9];
    v.gridPoints = e[10];
    for (u32 k = 0; k < 9; ++k) v.matrix[k] = s32(LoadAt<u32>(e, 12 + 4 * k));
    const std::size_t nodes = std::size_t(LutGridNodes(v.gridPoints, v.inputChannels));
    if (type == TYPE_MFT1) {
        v.inputEntries = v.outputEntries = 256;
        v.inputTables8 = e + 48;
        v.clut8 = v.inputTables8 + 256u * v.inputChannels;
        v.outputTables8 = v.clut8 + nodes * v.outputChannels;
    } else {
        v.inputEntries = LoadAt<u16>(e, 48);
        v.outputEntries = LoadAt<u16>(e, 50);
        // Elements are whole heap blocks, so the u16 tables from offset 52 are aligned.
        v.inputTables16 = reinterpret_cast<const u16 *>(e + 52);
        v.clut16 = v.inputTables16 + std::size_t(v.inputEntries) * v.inputChannels;
        v.outputTables16 = v.clut16 + nodes * v.outputChannels;
        const TagNode *node = ProfileFindTag(ProfileOf(handle), tag);
        if (node != nullptr && node->wideValues != 0 &&
            node->wideValues == nodes * v.outputChannels) {
            const u8 *wide = e + WideGridOffset(node->size);
            const std::size_t tableBytes =
                (2 * std::size_t(v.inputEntries) * v.inputChannels + 3) & ~std::size_t(3);
            v.wideInputTables16 = reinterpret_cast<const u16 *>(wide);
            v.wideGrid = reinterpret_cast<const float *>(wide + tableBytes);
        }
    }
    *out = v;
    return 1;
}

}  // namespace

u32 GetLut8Tag(ProfileHandle handle, u32 tag, LutView *out) {
    return GetLutTag(handle, tag, TYPE_MFT1, out);
}

u32 GetLut16Tag(ProfileHandle handle, u32 tag, LutView *out) {
    return GetLutTag(handle, tag, TYPE_MFT2, out);
}

u32 GetCurveTag(ProfileHandle handle, u32 tag, CurveView *out) {
    const u8 *e = FindElement(handle, tag, TYPE_CURV, out);
    if (e == nullptr) return 0;
    out->count = LoadAt<u32>(e, 8);
    out->entries = out->count == 0 ? nullptr : reinterpret_cast<const u16 *>(e + 12);
    return 1;
}

u32 GetXYZTag(ProfileHandle handle, u32 tag, u32 *x, u32 *y, u32 *z) {
    if (y == nullptr || z == nullptr) {
        if (ProfileOf(handle) == nullptr) return 0;
        return ProfileFail(QV2_ERR_INVALID_ARG);
    }
    const u8 *e = FindElement(handle, tag, TYPE_XYZ, x);
    if (e == nullptr) return 0;
    *x = LoadAt<u32>(e, 8);
    *y = LoadAt<u32>(e, 12);
    *z = LoadAt<u32>(e, 16);
    return 1;
}

u32 SetLutTag(ProfileHandle handle, const LutView *view) {
    ProfileObject *profile = WritableProfile(handle);
    if (profile == nullptr) return 0;
    if (view == nullptr || (view->elementType != TYPE_MFT1 && view->elementType != TYPE_MFT2))
        return ProfileFail(QV2_ERR_INVALID_ARG);
    const bool wide = view->elementType == TYPE_MFT2;
    const u32 i = view->inputChannels, o = view->outputChannels, g = view->gridPoints;
    // An 'mft1' always has 256-entry tables.
    const u32 n = wide ? view->inputEntries : 256, m = wide ? view->outputEntries : 256;
    const u32 size = wide ? Lut16ElementSize(i, o, g, n, m) : Lut8ElementSize(i, o, g);
    const std::size_t entry = wide ? 2 : 1;
    const std::size_t inBytes = entry * n * i, outBytes = entry * m * o;
    const std::size_t gridBytes = entry * LutGridNodes(g, i) * o;
    const void *in = wide ? static_cast<const void *>(view->inputTables16) : view->inputTables8;
    const void *grid = wide ? static_cast<const void *>(view->clut16) : view->clut8;
    const void *out = wide ? static_cast<const void *>(view->outputTables16) : view->outputTables8;
    if (size == 0 || (inBytes && !in) || (gridBytes && !grid) || (outBytes && !out))
        return ProfileFail(QV2_ERR_INVALID_ARG);
    u8 *e = NewElement(view->elementType, size);
    if (e == nullptr) return 0;
    e[8] = u8(i);
    e[9] = u8(o);
    e[10] = u8(g);
    for (u32 k = 0; k < 9; ++k) StoreAt<u32>(e, 12 + 4 * k, u32(view->matrix[k]));
    u8 *p = e + 48;
    if (wide) {
        StoreAt<u16>(e, 48, u16(n));
        StoreAt<u16>(e, 50, u16(m));
        p += 4;
    }
    if (inBytes) std::memcpy(p, in, inBytes);
    p += inBytes;
    if (gridBytes) std::memcpy(p, grid, gridBytes);
    p += gridBytes;
    if (outBytes) std::memcpy(p, out, outBytes);
    return Install(profile, e, TAG_A2B0, size);
}

u32 SetCurveTag(ProfileHandle handle, u32 tag, const CurveView *view) {
    ProfileObject *profile = WritableProfile(handle);
    if (profile == nullptr) return 0;
    if (view == nullptr || (view->count && !view->entries) ||
        12ull + 2ull * view->count > SIZE_LIMIT)
        return ProfileFail(QV2_ERR_INVALID_ARG);
    u32 size = 12 + 2 * view->count;
    u8 *e = NewElement(TYPE_CURV, size);
    if (e == nullptr) return 0;
    StoreAt<u32>(e, 8, view->count);
    if (view->count) std::memcpy(e + 12, view->entries, 2 * std::size_t(view->count));
    return Install(profile, e, tag, size);
}

u32 SetXYZTag(ProfileHandle handle, u32 tag, u32 x, u32 y, u32 z) {
    ProfileObject *profile = WritableProfile(handle);
    if (profile == nullptr) return 0;
    u8 *e = NewElement(TYPE_XYZ, 20);
    if (e == nullptr) return 0;
    StoreAt<u32>(e, 8, x);
    StoreAt<u32>(e, 12, y);
    StoreAt<u32>(e, 16, z);
    return Install(profile, e, tag, 20);
}

u32 SetSequenceTag(ProfileHandle handle, const ProfileSequence *sequence) {
    ProfileObject *profile = WritableProfile(handle);
    if (profile == nullptr) return 0;
    if (sequence == nullptr) return ProfileFail(QV2_ERR_INVALID_ARG);
    if (sequence->count != 0) return ProfileFail(QV2_ERR_NO_TAG);
    u8 *e = NewElement(TYPE_PSEQ, 12);
    if (e == nullptr) return 0;
    return Install(profile, e, TAG_PSEQ, 12);
}

u32 SetDescriptionTag(ProfileHandle handle, const char *text) {
    return InstallText(handle, text, TYPE_DESC, TAG_DESC, 90, 12);
}

u32 SetCprtTag(ProfileHandle handle, const char *text) {
    return InstallText(handle, text, TYPE_TEXT, TAG_CPRT, 8, 8);
}

u32 ToFixed32(double value, u32 format) {
    if (format != FIXED_S15F16 || value != value) return 0;
    if (value > 32767.999984741) return 0x7FFFFFFFu;
    if (value < -32768.0) return 0x80000000u;
    return u32(s32(value * 65536.0));
}

u16 ToFixed16(double value, u32 format) {
    if (format != FIXED_U8F8 || value != value) return 0;
    if (value > 255.99609375) return 0xFFFF;
    if (value < 0) return 0;
    return u16(value * 256.0);
}

}  // namespace qv2

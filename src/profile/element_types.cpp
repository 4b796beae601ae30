#include "profile/element_types.h"

#include <cstring>

#include "core/byte_order.h"
#include "profile/tag_elements.h"
#include "profile/version4_elements.h"

namespace qv2 {

namespace {

// File (big-endian) to host and back: reading big-endian and storing in host order is the
// same operation in both directions.
inline void FlipWord(const u8 *src, u8 *dst, std::size_t at) {
    StoreAt<u32>(dst, at, ReadBE32(src + at));
}
inline void FlipHalf(const u8 *src, u8 *dst, std::size_t at) {
    StoreAt<u16>(dst, at, ReadBE16(src + at));
}

void FlipWords(const u8 *src, u8 *dst, u32 size, u32 from, u32 count) {
    for (u32 k = 0; k < count && from + 4 * k + 4 <= size; ++k) FlipWord(src, dst, from + 4 * k);
}
void FlipHalves(const u8 *src, u8 *dst, u32 size, u32 from, u32 count) {
    for (u32 k = 0; k < count && from + 2 * k + 2 <= size; ++k) FlipHalf(src, dst, from + 2 * k);
}
void CopyFrom(const u8 *src, u8 *dst, u32 size, u32 from) {
    if (size > from) std::memcpy(dst + from, src + from, size - from);
}

// ---- The fields of each type ----------------------------------------------------------------

void ConvertXyz(const u8 *src, u8 *dst, u32 size) { FlipWords(src, dst, size, 8, 3); }

// The count, then every u16 of the element, whatever the count says.
void ConvertCurve(const u8 *src, u8 *dst, u32 size) {
    FlipWords(src, dst, size, 8, 1);
    if (size > 12) FlipHalves(src, dst, size, 12, (size - 12) / 2);
}

// One count word ('desc': the ASCII length; 'pseq': the descriptions), the rest as bytes.
void ConvertCountedBytes(const u8 *src, u8 *dst, u32 size) {
    FlipWords(src, dst, size, 8, 1);
    CopyFrom(src, dst, size, 12);
}

// The channel counts and grid points as bytes, then the nine matrix words.
void ConvertLutHeader(const u8 *src, u8 *dst, u32 size) {
    if (size >= 12) std::memcpy(dst + 8, src + 8, 4);
    FlipWords(src, dst, size, 12, 9);
}
void ConvertLut8(const u8 *src, u8 *dst, u32 size) {
    ConvertLutHeader(src, dst, size);
    CopyFrom(src, dst, size, 48);
}
void ConvertLut16(const u8 *src, u8 *dst, u32 size) {
    ConvertLutHeader(src, dst, size);
    FlipHalves(src, dst, size, 48, 2);
    if (size > 52) FlipHalves(src, dst, size, 52, (size - 52) / 2);
}

void ConvertSignature(const u8 *src, u8 *dst, u32 size) { FlipWords(src, dst, size, 8, 1); }

// The text up to and including its NUL, never past the element's end.
void ConvertText(const u8 *src, u8 *dst, u32 size) {
    if (size <= 8) return;
    const void *nul = std::memchr(src + 8, 0, size - 8);
    std::size_t n = nul ? std::size_t(static_cast<const u8 *>(nul) - (src + 8)) + 1 : size - 8;
    std::memcpy(dst + 8, src + 8, n);
}

bool CurveFits(const u8 *e, u32 size) { return 12ull + 2ull * LoadAt<u32>(e, 8) <= size; }

bool Lut8Fits(const u8 *e, u32 size) {
    const u32 need = Lut8ElementSize(e[8], e[9], e[10]);
    return need != 0 && need <= size;
}
bool Lut16Fits(const u8 *e, u32 size) {
    const u32 need = Lut16ElementSize(e[8], e[9], e[10], LoadAt<u16>(e, 48), LoadAt<u16>(e, 50));
    return need != 0 && need <= size;
}

bool TextFits(const u8 *e, u32 size) { return std::memchr(e + 8, 0, size - 8) != nullptr; }

// ---- The table ------------------------------------------------------------------------------

// The version 4 types keep a fixed part of 8: their own checks run where they are converted or
// read, so a short one fails there (or, in a version 2 profile, is carried as bytes).
constexpr ElementType ELEMENT_TYPES[] = {
    {TYPE_CURV, 12, ElementRole::CURVE, ConvertCurve, CurveFits, nullptr, nullptr},
    {TYPE_XYZ, 20, ElementRole::XYZ, ConvertXyz, nullptr, nullptr, nullptr},
    {TYPE_MFT1, 48, ElementRole::LUT, ConvertLut8, Lut8Fits, nullptr, nullptr},
    {TYPE_MFT2, 52, ElementRole::LUT, ConvertLut16, Lut16Fits, nullptr, nullptr},
    {TYPE_TEXT, 9, ElementRole::TEXT, ConvertText, TextFits, ReadTextElement, nullptr},
    {TYPE_DESC, 12, ElementRole::TEXT, ConvertCountedBytes, nullptr, ReadDescElement, nullptr},
    {TYPE_PSEQ, 12, ElementRole::NONE, ConvertCountedBytes, nullptr, nullptr, nullptr},
    {TYPE_SIG, 12, ElementRole::NONE, ConvertSignature, nullptr, nullptr, nullptr},
    {TYPE_PARA, 8, ElementRole::NONE, nullptr, nullptr, nullptr, ConvertParaElement},
    {TYPE_MAB, 8, ElementRole::NONE, nullptr, nullptr, nullptr, ConvertMabElement},
    {TYPE_MBA, 8, ElementRole::NONE, nullptr, nullptr, nullptr, ConvertMbaElement},
    {TYPE_MLUC, 8, ElementRole::TEXT, nullptr, nullptr, ReadMlucElement, nullptr},
    {TYPE_SF32, 8, ElementRole::NUMBERS, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

const ElementType *FindElementType(u32 type) {
    for (const ElementType &t : ELEMENT_TYPES)
        if (t.signature == type) return &t;
    return nullptr;
}

ElementRole RoleOfType(u32 type) {
    const ElementType *t = FindElementType(type);
    return t != nullptr ? t->role : ElementRole::NONE;
}

u32 ElementFixedSize(u32 type) {
    const ElementType *t = FindElementType(type);
    return t != nullptr ? t->fixedSize : 8;
}

void ConvertElement(const u8 *source, u8 *destination, u32 type, u32 size) {
    if (source == nullptr || destination == nullptr) return;
    FlipWords(source, destination, size, 0, 1);
    if (size >= 8)
        std::memcpy(destination + 4, source + 4, 4);
    else if (size > 4)
        std::memcpy(destination + 4, source + 4, size - 4);
    const ElementType *t = FindElementType(type);
    if (t != nullptr && t->convertFields != nullptr)
        t->convertFields(source, destination, size);
    else
        CopyFrom(source, destination, size, 8);
}

bool ElementFits(const u8 *element, u32 size) {
    if (element == nullptr || size < 4) return false;
    const ElementType *t = FindElementType(LoadAt<u32>(element, 0));
    if (size < (t != nullptr ? t->fixedSize : 8)) return false;
    return t == nullptr || t->fits == nullptr || t->fits(element, size);
}

}  // namespace qv2

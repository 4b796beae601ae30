// The tag element types the library knows, one entry per type: its signature, its fixed part, how
// its fields are read (converted between file and host order), the check that what its counts
// describe lies inside it, what consumers read it as, and its conversion when a version 4
// profile's element is read into a version 2 form. Any other type is carried as uninterpreted
// bytes. A new element type is one entry in element_types.cpp and its functions.
#pragma once
#include "core/types.h"
#include "profile/profile.h"

namespace qv2 {

constexpr u32 TYPE_CURV = Sig("curv");
constexpr u32 TYPE_XYZ = Sig("XYZ ");
constexpr u32 TYPE_MFT1 = Sig("mft1");
constexpr u32 TYPE_MFT2 = Sig("mft2");
constexpr u32 TYPE_TEXT = Sig("text");
constexpr u32 TYPE_DESC = Sig("desc");
constexpr u32 TYPE_PSEQ = Sig("pseq");
constexpr u32 TYPE_SIG = Sig("sig ");
// Version 4 types (read by profile/version4_elements).
constexpr u32 TYPE_PARA = Sig("para");
constexpr u32 TYPE_MAB = Sig("mAB ");
constexpr u32 TYPE_MBA = Sig("mBA ");
constexpr u32 TYPE_MLUC = Sig("mluc");
constexpr u32 TYPE_SF32 = Sig("sf32");

// What consumers read an element as, and so which types each getter and the support query take:
// lookup tables ('mft1', 'mft2'), curves ('curv'), XYZ numbers ('XYZ '), texts ('text', 'desc',
// 'mluc'), s15Fixed16 arrays ('sf32'). NONE: no getter reads it.
enum class ElementRole : u8 { NONE, LUT, CURVE, XYZ, TEXT, NUMBERS };

enum class Version4Conversion {
    KEPT,       // not an element this converts: loaded as it stands
    CONVERTED,  // *converted holds the version 2 form (host order), owned by the caller
    FAILED,     // profileError 5 (a damaged element) or 1 (out of memory)
};

struct ElementType {
    u32 signature;
    // Bytes every element of the type has: the signature, the reserved word and the fixed fields.
    u32 fixedSize;
    ElementRole role;
    // Converts the bytes from offset 8 of an element of `size` bytes between file and host order
    // (its own inverse), never past `size`. Null: they are copied as they stand (the getters
    // then read them in file order).
    void (*convertFields)(const u8 *source, u8 *destination, u32 size);
    // For an element in host form holding its fixed part: whether everything its counts describe
    // lies inside its `size` bytes. Null: the fixed part is the whole check.
    bool (*fits)(const u8 *element, u32 size);
    // The text of an element of the TEXT role into `text` (at most capacity - 1 bytes and a NUL,
    // capacity at least 1): 1, or 0 with profileError 5 when the text lies outside the element.
    u32 (*readText)(const u8 *element, u32 size, char *text, u32 capacity);
    // The element of tag `tag` of a version 4 profile, in file order, into its version 2 form;
    // KEPT for a tag whose element of this type stays as it is. Null: always kept.
    Version4Conversion (*fromVersion4)(const IccHeader &header, u32 tag, const u8 *file, u32 size,
                                       u8 **converted, u32 *convertedSize, u32 *wideValues);
};

// The entry of a type signature (host order); null for a type carried as bytes.
const ElementType *FindElementType(u32 type);
// The role of a type; NONE for a type without an entry.
ElementRole RoleOfType(u32 type);

// Size of a type's fixed part (8, the signature and reserved word, for any other type).
u32 ElementFixedSize(u32 type);
// Converts one element of `size` bytes between file and host order (its own inverse). `type`
// is the element's type signature in host order. Never reads or writes beyond `size` bytes;
// source and destination do not overlap.
void ConvertElement(const u8 *source, u8 *destination, u32 type, u32 size);
// True when a host-form element of `size` bytes holds its type's fixed part and everything
// its counts describe ('curv' entries, 'mft1'/'mft2' tables, the NUL of a 'text').
bool ElementFits(const u8 *element, u32 size);

}  // namespace qv2

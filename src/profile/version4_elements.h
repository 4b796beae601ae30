// Elements of version 4 profiles. The tone curves and lookup tables that the library reads are
// converted, as their tags are loaded, into the version 2 forms the models are built from: a
// 'para' curve into a sampled 'curv', an 'mAB ' or 'mBA ' table into an 'mft2' (its stages copied
// where they map onto one, otherwise the stages between the first and the last curves sampled on a
// grid). Descriptions ('mluc') and s15Fixed16 arrays ('sf32', the 'chad' tag) are read in place.
#pragma once
#include "core/types.h"
#include "profile/profile.h"
#include "profile/tag_elements.h"
#include "qv2/extensions.h"

namespace qv2 {

// Entries of the 'curv' made from a 'para' curve (or from the curves of a lookup table when they
// cannot be copied as they stand).
constexpr u32 SAMPLED_CURVE_ENTRIES = 4096;

// True for a header of version 4 or later.
constexpr bool IsVersion4(const IccHeader &header) { return (header.version >> 24) >= 4; }

// The element of tag `tag`, `size` bytes in file order at `file`, of a version 4 profile with
// this header, converted as its type's entry says (profile/element_types): 'para' curves of the
// tone-curve tags and 'mAB ' ('mBA ') tables of the A2B (B2A) tags. Every offset, count and table
// size is checked against the element in 64-bit arithmetic before it is used; a table whose shape
// the models cannot take (input channels other than 3 or 4 where its stages must be sampled, or a
// version 2 form too large) is kept as it stands, so that it reads as a table of another type.
// *wideValues is the count of unclipped grid values kept after the converted element (see
// TagNode::wideValues), 0 for most.
Version4Conversion ConvertVersion4Element(const IccHeader &header, u32 tag, const u8 *file,
                                          u32 size, u8 **converted, u32 *convertedSize,
                                          u32 *wideValues);

// The entries' conversions of version 4 elements (ConvertVersion4Element's arguments): a 'para'
// of a tone-curve tag, an 'mAB ' of an A2B tag, an 'mBA ' of a B2A tag; other tags keep them.
Version4Conversion ConvertParaElement(const IccHeader &header, u32 tag, const u8 *file, u32 size,
                                      u8 **converted, u32 *convertedSize, u32 *wideValues);
Version4Conversion ConvertMabElement(const IccHeader &header, u32 tag, const u8 *file, u32 size,
                                     u8 **converted, u32 *convertedSize, u32 *wideValues);
Version4Conversion ConvertMbaElement(const IccHeader &header, u32 tag, const u8 *file, u32 size,
                                     u8 **converted, u32 *convertedSize, u32 *wideValues);

// The entries' text readers (ElementType::readText) of a loaded 'text' (host form, its NUL
// inside), 'desc' (host form: its ASCII part) and 'mluc' (file order: the English record, else
// the first; UTF-16 written as UTF-8, cut at a character boundary).
u32 ReadTextElement(const u8 *element, u32 size, char *text, u32 capacity);
u32 ReadDescElement(const u8 *element, u32 size, char *text, u32 capacity);
u32 ReadMlucElement(const u8 *element, u32 size, char *text, u32 capacity);

// The s15Fixed16 numbers of an 'sf32' element: 1 with count values, or 0 with profileError 101,
// 102, 11 or 5 (an element that does not hold count numbers).
u32 GetSf32Tag(ProfileHandle handle, u32 tag, s32 *values, u32 count);

// The text of a 'text', 'desc' (its ASCII part) or 'mluc' element (the English record, else the
// first; UTF-16 written as UTF-8) into `text`, at most capacity - 1 bytes and a NUL, cut at a
// character boundary. 1, or 0 with profileError 101, 102, 11 or 5 (a record outside the element).
u32 GetTextTag(ProfileHandle handle, u32 tag, char *text, u32 capacity);
// The same for one element in host form of `size` bytes: 0 with profileError 102 for another
// type, 5 for a record outside it, 11 for a null argument. Bytes above 127 of a 'text' or 'desc'
// are read as Latin-1.
u32 ElementText(const u8 *element, u32 size, char *text, u32 capacity);

// A 'curv' or 'para' element in file form, `size` bytes: what it is, or its values at `count`
// (at least 2) evenly spaced inputs from 0 to 1, as the models evaluate it. False when the
// element is damaged or of another type.
bool ReadCurveElement(const u8 *file, u32 size, QV2CurveInfo *out);
bool SampleCurveElement(const u8 *file, u32 size, double *values, u32 count);

}  // namespace qv2

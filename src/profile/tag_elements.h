// Tag elements: the typed getters through which consumers read loaded tags, the setters of
// write-mode profiles, the sizes of lookup-table elements and the fixed-point conversions of
// numeric fields. The types themselves (signatures, fixed parts, byte order, bounds checks) are
// profile/element_types.
#pragma once
#include "core/signatures.h"
#include "core/types.h"
#include "profile/element_types.h"
#include "profile/profile.h"

namespace qv2 {

// Fixed-point formats.
constexpr u32 FIXED_S15F16 = 0x10201u;
constexpr u32 FIXED_U8F8 = 0x10102u;

// An 'mft1' or 'mft2' element in host order. The getters' views point into the profile's element
// and stay valid until its next tag load or its close; the setter copies from a view. An 'mft1'
// has tables of bytes (the 8-bit pointers, 256 entries per input and output table), an 'mft2'
// tables of u16 (the 16-bit pointers); the other three pointers are null.
struct LutView {
    u32 elementType;  // TYPE_MFT1 or TYPE_MFT2
    u8 inputChannels;
    u8 outputChannels;
    u8 gridPoints;
    s32 matrix[9];      // s15Fixed16, row by row
    u16 inputEntries;   // entries per input table
    u16 outputEntries;  // entries per output table
    const u8 *inputTables8;
    const u8 *clut8;  // gridPoints^inputChannels nodes of outputChannels values
    const u8 *outputTables8;
    const u16 *inputTables16;
    const u16 *clut16;
    const u16 *outputTables16;
    // An 'mft2' converted from a version 4 table whose values leave the 16-bit range: the grid's
    // values unclipped (1.0 the top of the 16-bit scale), else null. Only reading keeps it.
    const float *wideGrid;
    const u16 *wideInputTables16;  // the input tables that lead to wideGrid's nodes
};

// Host view of a 'curv' element: count 0 = identity, 1 = gamma in u8Fixed8, else samples.
struct CurveView {
    u32 count;
    const u16 *entries;  // null when count is 0
};

// A profile sequence description; only the empty sequence (count 0) can be written.
struct ProfileSequence {
    u32 count;
    const u8 *descriptions;
};

// The element sizes the table headers imply, or 0 when they do not fit in 32 bits.
u32 Lut8ElementSize(u32 inputs, u32 outputs, u32 gridPoints);
u32 Lut16ElementSize(u32 inputs, u32 outputs, u32 gridPoints, u32 inputEntries, u32 outputEntries);
// gridPoints^inputs by repeated multiplication (1 when inputs < 1); 0 when it does not fit.
u32 LutGridNodes(u32 gridPoints, u32 inputs);

// Getters: 1, or 0 with profileError 101 (tag absent), 102 (other element type), 11 (null
// argument) or 5 (an element whose tables do not fit); the view is left untouched on failure.
u32 GetLut8Tag(ProfileHandle handle, u32 tag, LutView *out);   // an 'mft1'
u32 GetLut16Tag(ProfileHandle handle, u32 tag, LutView *out);  // an 'mft2'
u32 GetCurveTag(ProfileHandle handle, u32 tag, CurveView *out);
// The three s15Fixed16 words of an 'XYZ ' element.
u32 GetXYZTag(ProfileHandle handle, u32 tag, u32 *x, u32 *y, u32 *z);

// Setters (write-mode profiles only, else 12; 1 when out of memory; 11 for null arguments, a
// lookup table of another type or tables too large to describe). A failed setter leaves the
// directory as it was.
u32 SetLutTag(ProfileHandle handle, const LutView *view);  // as 'A2B0', of the view's type
u32 SetCurveTag(ProfileHandle handle, u32 tag, const CurveView *view);
u32 SetXYZTag(ProfileHandle handle, u32 tag, u32 x, u32 y, u32 z);
u32 SetSequenceTag(ProfileHandle handle, const ProfileSequence *sequence);  // as 'pseq'
u32 SetDescriptionTag(ProfileHandle handle, const char *text);              // as 'desc'
u32 SetCprtTag(ProfileHandle handle, const char *text);                     // as 'cprt'

// Fixed-point conversions, truncating toward zero and saturating; an unknown format or a NaN
// gives 0.
u32 ToFixed32(double value, u32 format);  // FIXED_S15F16
u16 ToFixed16(double value, u32 format);  // FIXED_U8F8

}  // namespace qv2

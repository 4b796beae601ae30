// Connection-space encodings and the conversions between CIE XYZ and CIE L*a*b*: 16-bit forms in
// integer arithmetic (run on every grid node of a transform under construction) and double
// forms with the textbook formulas (a few colours at a time).
//
// 16-bit encodings: XYZ16 is u1Fixed15 (32768 = 1.0); Lab16 is the version-2 Lab encoding
// (L 65280 = 100, a and b 32768 = 0); the lightness encoding is 65535 = L* 100.
// XYZ triples of these conversions are normalised to the reference white (white = 32768 each,
// or 1.0 in double form); scaling to and from the white is the caller's work.
#pragma once
#include <array>

#include "core/types.h"

namespace qv2 {

// Entry i = the integer nearest to 1024 x cube root of i, so entry i / 32768 is the cube root of
// i / 32768. Computed at compile time.
extern const std::array<u16, 65536> CUBE_ROOT_TABLE;

// Triple conversions: 1, or 0 with lastError QV2_ERR_INVALID_ARG for a null pointer (nothing is
// written). Input and output may be the same array. 16-bit results are limited to 0..65535.
u32 XyzToLab16(const u16 *xyz, u16 *lab);
u32 LabToXyz16(const u16 *lab, u16 *xyz);
u32 XyzToLabReal(const double *xyz, double *lab);
u32 LabToXyzReal(const double *lab, double *xyz);

// L* of a relative luminance (white = 1.0), and the reverse.
double LightnessFromY(double t);
double YFromLightness(double lightness);
// a* from X and Y, b* from Y and Z of a double triple (white = 1.0).
double LabAFromXyz(const double *xyz);
double LabBFromXyz(const double *xyz);

// code / 32768.
double DecodeXyz16(u16 code);
// value x 32768 + 0.5, truncated, limited to 0..65535 (NaN gives 0).
u16 EncodeXyz16(double value);
// L* x 655.35 + 0.5, truncated, limited to 0..65535 (NaN gives 0).
u16 EncodeLightness16(double lightness);

}  // namespace qv2

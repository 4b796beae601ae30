// The ICC signatures the library names: colour spaces, profile classes and tags.
#pragma once
#include "core/types.h"

namespace qv2 {

// Colour spaces (data and connection spaces).
constexpr u32 SPACE_XYZ = Sig("XYZ ");
constexpr u32 SPACE_LAB = Sig("Lab ");
constexpr u32 SPACE_RGB = Sig("RGB ");
constexpr u32 SPACE_CMYK = Sig("CMYK");
constexpr u32 SPACE_CMY = Sig("CMY ");
constexpr u32 SPACE_3CLR = Sig("3CLR");
constexpr u32 SPACE_4CLR = Sig("4CLR");

// Profile classes.
constexpr u32 CLASS_DISPLAY = Sig("mntr");
constexpr u32 CLASS_OUTPUT = Sig("prtr");
constexpr u32 CLASS_INPUT = Sig("scnr");
constexpr u32 CLASS_LINK = Sig("link");

// Tags.
constexpr u32 TAG_A2B0 = Sig("A2B0");
constexpr u32 TAG_A2B1 = Sig("A2B1");
constexpr u32 TAG_A2B2 = Sig("A2B2");
constexpr u32 TAG_B2A0 = Sig("B2A0");
constexpr u32 TAG_B2A1 = Sig("B2A1");
constexpr u32 TAG_B2A2 = Sig("B2A2");
constexpr u32 TAG_RXYZ = Sig("rXYZ");
constexpr u32 TAG_GXYZ = Sig("gXYZ");
constexpr u32 TAG_BXYZ = Sig("bXYZ");
constexpr u32 TAG_RTRC = Sig("rTRC");
constexpr u32 TAG_GTRC = Sig("gTRC");
constexpr u32 TAG_BTRC = Sig("bTRC");
constexpr u32 TAG_ITRC = Sig("iTRC");  // the lightness curve of this library's Lab profiles
constexpr u32 TAG_KTRC = Sig("kTRC");  // the tone curve of grey profiles
constexpr u32 TAG_WTPT = Sig("wtpt");
constexpr u32 TAG_BKPT = Sig("bkpt");
constexpr u32 TAG_DESC = Sig("desc");
constexpr u32 TAG_CPRT = Sig("cprt");
constexpr u32 TAG_PSEQ = Sig("pseq");
constexpr u32 TAG_CHAD = Sig("chad");  // a version 4 profile's chromatic adaptation

}  // namespace qv2

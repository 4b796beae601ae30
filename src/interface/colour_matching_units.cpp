#include "interface/colour_matching_units.h"

namespace qv2 {

TransformHandle units[UNIT_COUNT] = {};

u32 UnitColourSpaceCode(u32 signature) {
    switch (signature) {
    case Sig("XYZ "): return 4;
    case Sig("Lab "): return 5;
    case Sig("RGB "): return 16;
    case Sig("CMYK"): return 32;
    case Sig("CMY "): return 48;
    case Sig("3CLR"): return 243;
    case Sig("4CLR"): return 244;
    default: return 0;
    }
}

}  // namespace qv2

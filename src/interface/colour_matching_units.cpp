#include "interface/colour_matching_units.h"

#include "core/signatures.h"

namespace qv2 {

TransformHandle units[UNIT_COUNT] = {};

u32 UnitColourSpaceCode(u32 signature) {
    switch (signature) {
        case SPACE_XYZ:
            return 4;
        case SPACE_LAB:
            return 5;
        case SPACE_RGB:
            return 16;
        case SPACE_CMYK:
            return 32;
        case SPACE_CMY:
            return 48;
        case SPACE_3CLR:
            return 243;
        case SPACE_4CLR:
            return 244;
        default:
            return 0;
    }
}

}  // namespace qv2

#include "interface/colour_matching_units.h"

#include "core/signatures.h"

namespace qv2 {

TransformHandle units[UNIT_COUNT] = {};
std::mutex unitsLock;

namespace {
bool claimed[UNIT_COUNT] = {};  // guarded by unitsLock
}  // namespace

bool ClaimUnit(u32 unit) {
    std::lock_guard<std::mutex> lock(unitsLock);
    if (unit >= UNIT_COUNT || units[unit] != nullptr || claimed[unit]) return false;
    claimed[unit] = true;
    return true;
}

void FillUnit(u32 unit, TransformHandle handle) {
    std::lock_guard<std::mutex> lock(unitsLock);
    units[unit] = handle;
    claimed[unit] = false;
}

TransformHandle TakeUnit(u32 unit) {
    std::lock_guard<std::mutex> lock(unitsLock);
    if (unit >= UNIT_COUNT) return nullptr;
    TransformHandle handle = units[unit];
    units[unit] = nullptr;
    return handle;
}

// The unit is read and its handle held under the lock, so that an end on another thread
// cannot delete the handle in between; the lock is let go before the call proceeds.
HeldUnit::HeldUnit(u32 unit, HeldTransform::Access access)
    : lock_(unitsLock), held_(unit < UNIT_COUNT ? units[unit] : nullptr, access) {
    lock_.unlock();
}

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

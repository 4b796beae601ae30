// Exported hardware-table functions: expanding transforms and writing 'HLUT' tables.
#include "core/status.h"
#include "core/transform_list.h"
#include "persist/hardware_table.h"
#include "qv2/api.h"

using namespace qv2;

extern "C" {

// Each function on a transform handle keeps a HeldTransform for the length of the call and gives
// its worker held.get() rather than the raw handle. The expansion alone asks for write access. The
// two CMP functions take the caller's HardwareTable instead and pass their arguments through
// unchanged.
uint32_t QV2GetHWSize(TransformHandle h) {
    HeldTransform held(h);
    return HardwareTableSizeOfHandle(held.get());
}

uint32_t QV2ExpandTransform(TransformHandle h, uint32_t inputCount, uint32_t outputCount) {
    // The expansion replaces the handle's object and changes its channel counts: refused while
    // another call uses it, as that call may be sized for the old counts.
    HeldTransform held(h, HeldTransform::WRITE);
    if (held.Busy()) return Fail(QV2_ERR_INVALID_ARG);
    return ExpandTransformHandle(held.get(), inputCount, outputCount);
}

uint32_t QV2SaveTransformToHW(TransformHandle h, uint32_t destinationKind, void *destination,
                              uint32_t bufferSize, uint32_t byteOrder) {
    HeldTransform held(h);
    return SaveHardwareTable(held.get(), destinationKind, destination, bufferSize, byteOrder);
}

uint16_t CMPHardwareColorMatching_init(HardwareTable *table, int32_t profileCount,
                                       const uint32_t *intents, const ProfileSource *const *sources,
                                       uint16_t options, const char *fileName) {
    return InitHardwareTable(table, profileCount, intents, sources, options, fileName);
}

uint16_t CMPHardwareColorMatching_end(HardwareTable *table) { return EndHardwareTable(table); }

}  // extern "C"

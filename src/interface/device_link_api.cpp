// Exported entry point for writing a transform as an ICC device-link profile.
#include "core/status.h"
#include "core/transform_list.h"
#include "interface/api.h"
#include "persist/device_link.h"

extern "C" {

uint32_t QV2SaveTransformToIcc(TransformHandle h, uint32_t lutType, const char *fileName) {
    if (h == nullptr || h->record == nullptr) return Fail(QV2_ERR_INVALID_ARG);
    return WriteDeviceLink(h->record->object, lutType, fileName);
}

}  // extern "C"

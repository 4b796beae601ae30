// Exported entry point for writing a transform as an ICC device-link profile.
#include "interface/api.h"
#include "persist/transform_use.h"

extern "C" {

uint32_t QV2SaveTransformToIcc(TransformHandle h, uint32_t lutType, const char *fileName) {
    return SaveHandleAsDeviceLink(h, lutType, fileName);
}

}  // extern "C"

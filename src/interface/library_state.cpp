// Version, last-error and handle-deletion entry points.
#include "interface/api.h"
#include "core/heap.h"
#include "core/status.h"
#include "core/transform_list.h"

extern "C" {

VersionRecord *QV2GetVersion(VersionRecord *r) {
    r->version = 0x02010002u;
    r->reserved = 0;
    r->date = 20031205u;
    return r;
}

uint32_t QV2GetLastError(void) { return lastError; }

void QV2ResetErrorCode(void) { lastError = QV2_ERR_NONE; }

uint32_t QV2DeleteTransform(TransformHandle h) {
    TransformRecord *record = UnregisterTransform(h);
    if (record == nullptr) return 0;
    FreeRecord(record);
    return 1;
}

}  // extern "C"

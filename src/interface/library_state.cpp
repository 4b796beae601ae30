// Version, last-error and handle-deletion entry points.
#include "interface/api.h"
#include "core/heap.h"
#include "core/status.h"
#include "core/transform_list.h"
#include "core/version.h"

extern "C" {

// Fills the caller's version record and returns the same pointer, reads and clears lastError, and
// deletes transforms in two steps.
VersionRecord *QV2GetVersion(VersionRecord *r) {
    r->version = LIBRARY_VERSION;
    r->reserved = LIBRARY_VERSION_RESERVED;
    r->date = LIBRARY_VERSION_DATE;
    return r;
}

uint32_t QV2GetLastError(void) { return lastError; }

void QV2ResetErrorCode(void) { lastError = QV2_ERR_NONE; }

uint32_t QV2DeleteTransform(TransformHandle h) {
    TransformRecord *record = UnregisterTransform(h);
    // Null means nothing was taken off the list, so there is no record to free.
    if (record == nullptr) return 0;
    FreeRecord(record);
    return 1;
}

}  // extern "C"

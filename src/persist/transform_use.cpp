/*
 * Turns a stored transform into a registered handle and sends a handle's object back out, as a
 * transform image or a device link. Loading allocates the record, reads the object, ties the two
 * together and registers them last. Saving only reaches through the handle to that object.
 */
#include "persist/transform_use.h"

#include "core/heap.h"
#include "core/status.h"
#include "core/transform_object.h"
#include "persist/device_link.h"
#include "persist/transform_file.h"

namespace qv2 {

TransformHandle LoadTransformHandle(u32 sourceKind, const void *source) {
    BlockGuard<TransformRecord> record(AllocBlock(sizeof(TransformRecord)));
    if (!record) return Fail(QV2_ERR_NO_MEMORY), nullptr;
    BlockGuard<u8> object(LoadTransformObject(sourceKind, source));
    if (!object) return nullptr;
    record.get()->kind = KindOfSignature(ObjectHeader(object.get()).signature);
    record.get()->object = object.get();
    TransformHandle handle = RegisterTransform(record.get());
    if (handle == nullptr) return nullptr;
    // Registration succeeded, so both blocks now live with the handle; on any earlier return the
    // guards free them.
    object.release();
    record.release();
    return handle;
}

u32 SaveTransformHandle(TransformHandle h, u32 destinationKind, void *destination, u32 bufferSize) {
    if (h == nullptr || h->record == nullptr) return Fail(QV2_ERR_INVALID_ARG);
    return SaveTransformObject(h->record->object, destinationKind, destination, bufferSize);
}

u32 SaveHandleAsDeviceLink(TransformHandle h, u32 elementType, const char *fileName) {
    if (h == nullptr || h->record == nullptr) return Fail(QV2_ERR_INVALID_ARG);
    return WriteDeviceLink(h->record->object, elementType, fileName);
}

}  // namespace qv2

#include "core/transform_list.h"

#include "core/heap.h"
#include "core/status.h"
#include "core/transform_object.h"

namespace qv2 {

TransformHandle transformList = nullptr;

TransformHandle RegisterTransform(TransformRecord *record) {
    auto *node = static_cast<TransformHandle>(AllocBlock(sizeof(QV2TransformNode)));
    if (node == nullptr) {
        Fail(QV2_ERR_NO_MEMORY);
        return nullptr;
    }
    node->record = record;
    node->next = nullptr;
    TransformHandle *link = &transformList;
    while (*link != nullptr) link = &(*link)->next;
    *link = node;
    return node;
}

TransformRecord *UnregisterTransform(TransformHandle handle) {
    if (handle == nullptr) return nullptr;
    for (TransformHandle *link = &transformList; *link != nullptr; link = &(*link)->next) {
        if (*link == handle) {
            *link = handle->next;
            TransformRecord *record = handle->record;
            FreeBlock(handle);
            return record;
        }
    }
    return nullptr;
}

TransformHandle RegisterObject(void *object) {
    auto *record = static_cast<TransformRecord *>(AllocBlock(sizeof(TransformRecord)));
    if (record == nullptr) {
        Fail(QV2_ERR_NO_MEMORY);
        return nullptr;
    }
    record->kind = KindOfSignature(ObjectHeader(object).signature);
    record->object = object;
    TransformHandle handle = RegisterTransform(record);
    if (handle == nullptr) FreeBlock(record);
    return handle;
}

void FreeRecord(TransformRecord *record) {
    if (record == nullptr) return;
    FreeBlock(record->object);
    FreeBlock(record);
}

}  // namespace qv2

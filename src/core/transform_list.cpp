/*
 * Ties transform records to registered nodes and lets calls hold those nodes while they work. A
 * hold pins the node through the registry first and takes the node's own lock second, and it ends
 * in the reverse order. Unregistering relies on those pins: the registry's Remove returns only
 * when none are left, and the node is destroyed after that.
 */
#include "core/transform_list.h"

#include <new>

#include "core/heap.h"
#include "core/status.h"
#include "core/transform_object.h"

namespace qv2 {

namespace {
Unreleased<HandleRegistry<QV2TransformNode>> registry;
}  // namespace
HandleRegistry<QV2TransformNode> &transformRegistry = registry.value;
TransformHandle &transformList = registry.value.head;

TransformHandle RegisterTransform(TransformRecord *record) {
    void *block = AllocBlock(sizeof(QV2TransformNode));
    if (block == nullptr) {
        Fail(QV2_ERR_NO_MEMORY);
        return nullptr;
    }
    auto *node = new (block) QV2TransformNode;
    node->record = record;
    if (!transformRegistry.Add(node)) {
        // The record is not freed here; on failure it still belongs to the caller, as
        // RegisterObject expects.
        node->~QV2TransformNode();
        FreeBlock(block);
        Fail(QV2_ERR_NO_MEMORY);
        return nullptr;
    }
    return node;
}

TransformRecord *UnregisterTransform(TransformHandle handle) {
    if (!transformRegistry.Remove(handle)) return nullptr;
    // The handle is first dereferenced here, after Remove has found it registered, so a stale or
    // null one is never followed.
    TransformRecord *record = handle->record;
    handle->~QV2TransformNode();
    FreeBlock(handle);
    return record;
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

HeldTransform::HeldTransform(TransformHandle handle, Access access)
    : handle_(transformRegistry.Hold(handle)), access_(access) {
    if (handle_ == nullptr) return;
    if (access_ == READ) {
        // This may wait for a writer; the pin already taken keeps the node alive meanwhile.
        handle_->use.lock_shared();
        return;
    }
    // A writer does not wait: callers in the middle of a call rely on the object as it is.
    if (!handle_->use.try_lock()) {
        // Without this a later Remove would wait forever for the pin. The null handle also keeps
        // the destructor from unlocking a lock that was not obtained.
        transformRegistry.Release(handle_);
        handle_ = nullptr;
        busy_ = true;
    }
}

HeldTransform::~HeldTransform() {
    if (handle_ == nullptr) return;
    if (access_ == WRITE)
        handle_->use.unlock();
    else
        handle_->use.unlock_shared();
    // Last, because once the pin is gone a waiting Remove may let the node and its lock be freed.
    transformRegistry.Release(handle_);
}

}  // namespace qv2

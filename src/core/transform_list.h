// The process-wide list of live transform handles, and the hold a call keeps on one.
#pragma once

#include "core/handle_registry.h"
#include "core/types.h"
#include "platform/shared_lock.h"

namespace qv2 {

// 0 marks a loaded object whose signature is none of the four kinds; 1 is unused.
enum TransformKind : u32 {
    KIND_UNKNOWN = 0,
    KIND_WL08 = 2,
    KIND_WL16 = 3,
    KIND_WM08 = 4,
    KIND_WM16 = 5,
};

struct TransformRecord {
    u32 kind;      // TransformKind
    void *object;  // the transform object, owned
};

}  // namespace qv2

// A handle is the address of its list node (the public header names the type).
struct QV2TransformNode {
    qv2::TransformRecord *record = nullptr;  // owned
    QV2TransformNode *next = nullptr;
    QV2TransformNode *prev = nullptr;
    qv2::u32 pins = 0;
    qv2::SharedLock use{};
};

namespace qv2 {

extern HandleRegistry<QV2TransformNode> &transformRegistry;
// The first live handle; each node's next is the one registered after it.
extern TransformHandle &transformList;

// Appends a node for the record; null with lastError 1 when out of memory.
TransformHandle RegisterTransform(TransformRecord *record);
// Unlinks and frees the node of a live handle and returns its record; null for anything else.
// A call holding the handle (HeldTransform) is waited for, so nothing is freed under it.
TransformRecord *UnregisterTransform(TransformHandle handle);

// Wraps an object in a record of the kind its signature names and registers it, for the tests'
// hand-made objects. On failure (lastError 1) nothing is registered and the object is left to
// the caller.
TransformHandle RegisterObject(void *object);
// Releases a record and the object it owns.
void FreeRecord(TransformRecord *record);

// One call's hold on a transform handle. get() is the handle when it is registered and null
// otherwise, so that a stale or unknown handle is treated as a null one. Until the hold ends
// the transform is not deleted; readers share it, a writer (which replaces the object) has it
// alone or not at all: while another call holds it, get() is null and Busy() true. A thread
// must not delete a handle it holds.
class HeldTransform {
  public:
    enum Access { READ, WRITE };
    explicit HeldTransform(TransformHandle handle, Access access = READ);
    ~HeldTransform();
    HeldTransform(const HeldTransform &) = delete;
    HeldTransform &operator=(const HeldTransform &) = delete;
    TransformHandle get() const { return handle_; }
    bool Busy() const { return busy_; }

  private:
    TransformHandle handle_;
    Access access_;
    bool busy_ = false;
};

}  // namespace qv2

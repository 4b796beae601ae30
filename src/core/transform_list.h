// The process-wide list of live transform handles.
#pragma once
#include "core/types.h"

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
    qv2::TransformRecord *record;  // owned
    QV2TransformNode *next;
};

namespace qv2 {

extern TransformHandle transformList;

// Appends a node for the record at the tail; null with lastError 1 when out of memory.
TransformHandle RegisterTransform(TransformRecord *record);
// Unlinks and frees the node of a live handle and returns its record; null for anything else.
TransformRecord *UnregisterTransform(TransformHandle handle);

// Wraps an object in a record of the kind its signature names and registers it. On failure
// (lastError 1) nothing is registered and the object is left to the caller.
TransformHandle RegisterObject(void *object);
// Releases a record and the object it owns.
void FreeRecord(TransformRecord *record);

}  // namespace qv2

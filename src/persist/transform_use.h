// Using a transform through its handle: loading and saving, export as a device link. The exported
// functions and the colour-matching units both come through here.
#pragma once
#include "core/transform_list.h"
#include "core/types.h"

namespace qv2 {

// A new registered handle for a transform read from a file or a memory image; null with lastError.
TransformHandle LoadTransformHandle(u32 sourceKind, const void *source);
// Writes the handle's object to a file or a caller buffer; 1, or 0 with lastError.
u32 SaveTransformHandle(TransformHandle h, u32 destinationKind, void *destination, u32 bufferSize);
// Writes the handle's object as a device link with the given element type; 1, or 0 with lastError.
u32 SaveHandleAsDeviceLink(TransformHandle h, u32 elementType, const char *fileName);

}  // namespace qv2

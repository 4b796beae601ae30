// Using a transform through its handle: translating pixels, loading and saving, export as a
// device link. The exported functions and the colour-matching units both come through here.
#pragma once
#include "core/transform_list.h"
#include "core/types.h"

// Translate through a wl08/wm08 (8-bit) or wl16/wm16 (16-bit) handle. 1, or 0 with lastError 11
// for a null handle or record, another kind, or an object its kernel does not take; the kernel's
// code otherwise. Counts from 2^31 up are negative for the kernels and refused.
u32 TranslateHandle8(TransformHandle h, const u8 *in, u32 pixelCount, u8 *out);
u32 TranslateHandle16(TransformHandle h, const u16 *in, u32 pixelCount, u16 *out);

// A new registered handle for a transform read from a file or a memory image; null with lastError.
TransformHandle LoadTransformHandle(u32 sourceKind, const void *source);
// Writes the handle's object to a file or a caller buffer; 1, or 0 with lastError.
u32 SaveTransformHandle(TransformHandle h, u32 destinationKind, void *destination, u32 bufferSize);
// Writes the handle's object as a device link with the given element type; 1, or 0 with lastError.
u32 SaveHandleAsDeviceLink(TransformHandle h, u32 elementType, const char *fileName);

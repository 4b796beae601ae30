// Transform files and memory images: a transform object byte for byte, in big-endian order.
#pragma once
#include "core/types.h"

namespace qv2 {

// Largest size field accepted from a transform file (memory images carry no limit).
constexpr u32 TRANSFORM_FILE_SIZE_LIMIT = 4194304;

// Converts an image of `size` bytes in place between host and file byte order; the same call
// serves both directions. `signature` is the object's signature in host order. 1, or 0 with
// lastError 11 (null image, fewer than 40 bytes) or 5 (the 16-bit run does not fit the size);
// on failure the image is left as it was.
u32 ConvertTransformImage(u32 signature, u32 size, void *image);

// A converted copy of `size` bytes of the image, owned by the caller; null with lastError 11
// (null image or size 0), 1 (memory) or the conversion's code.
void *CopyConvertTransformImage(u32 signature, u32 size, const void *image);

// Writes the object to a file (QV2_SOURCE_FILE, destination is the name) or into a caller buffer
// of bufferSize bytes (QV2_SOURCE_MEMORY). The object is not changed. 1, or 0 with lastError.
u32 SaveTransformObject(const void *object, u32 destinationKind, void *destination, u32 bufferSize);

// A new object in host order, read from a file (source is the name) or a memory image, and
// checked so that its kernels read nothing outside it; owned by the caller. Null with lastError.
void *LoadTransformObject(u32 sourceKind, const void *source);

}  // namespace qv2

// Checks that a transform object can be handed to its kernels without any read outside it.
#pragma once
#include "core/transform_object.h"
#include "core/types.h"

namespace qv2 {

// The whole check made on a loaded image (host order) of `size` bytes: a supported shape, and
// every section the kernels read (and the trailing block) inside the image, past the header,
// 16-bit sections at even offsets. Whatever reads an 8-bit object ('wl08', 'wm08') reads both
// of its table sections unconditionally, so those must be present.
bool TransformImageIsSound(const void *object, u32 size);

}  // namespace qv2

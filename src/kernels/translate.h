// Pixel translation through a transform handle: the kind of its record picks the kernel.
#pragma once
#include "core/transform_list.h"
#include "core/types.h"

namespace qv2 {

// Translate through a wl08/wm08 (8-bit) or wl16/wm16 (16-bit) handle. 1, or 0 with lastError 11
// for a null handle or record, another kind, or an object its kernel does not take; the kernel's
// code otherwise. Counts from 2^31 up are negative for the kernels and refused.
u32 TranslateHandle8(TransformHandle h, const u8 *in, u32 pixelCount, u8 *out);
u32 TranslateHandle16(TransformHandle h, const u16 *in, u32 pixelCount, u16 *out);

}  // namespace qv2

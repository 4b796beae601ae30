// Checks that a transform object can be handed to its kernels without any read outside it.
#pragma once
#include "core/transform_object.h"
#include "core/types.h"

// Channel counts and grid points the kernels of the object's kind support: 3 or 4 inputs and
// outputs with 17 grid points for the lookup-table kinds, 3 to 3 for the matrix-shaper kinds.
// Objects of an unrecognised signature pass: no kernel ever runs them.
bool ShapeIsEvaluable(const TransformHeader &header);

// The whole check made on a loaded image (host order) of `size` bytes: a supported shape, and
// every section the kernels read (and the trailing block) inside the image, past the header,
// 16-bit sections at even offsets. Whatever reads an 8-bit object ('wl08', 'wm08') reads both
// of its table sections unconditionally, so those must be present.
bool TransformImageIsSound(const void *object, u32 size);

#include "persist/transform_image_check.h"

namespace qv2 {

bool TransformImageIsSound(const void *object, u32 size) {
    if (object == nullptr || size < TRANSFORM_HEADER_SIZE) return false;
    const TransformHeader &h = ObjectHeader(object);
    if (h.totalSize != size || !ShapeIsEvaluable(h)) return false;
    const KindDescription *kind = DescribeSignature(h.signature);
    if (kind == nullptr) return true;
    // Whatever reads an 8-bit object (the kernel, the sampling into a grid, the device-link
    // tables) reads both of its table sections, which its description makes required.
    if (!SectionsInsideBlock(*kind, h)) return false;
    return h.trailingOffset == 0 ||
           (h.trailingOffset >= TRANSFORM_HEADER_SIZE && h.trailingOffset <= size);
}

}  // namespace qv2

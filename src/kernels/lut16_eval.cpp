// The 16-bit lookup-table kernel.
#include "kernels/kernels.h"
#include "kernels/lut_interpolation.h"
#include "kernels/vector_kernels.h"

namespace qv2 {

namespace {

using lut::Traits16;

// Picks the function that RunLut calls for the whole pixel buffer, from the object's header: first
// the scalar case for its channel counts and table sections, then the vector form of that case if
// the usable variant has one. Null makes RunLut refuse the object.
lut::CaseFunction<Traits16> SelectLut16Case(const TransformHeader &h, KernelVariant variant) {
    if (h.gridPoints != GRID_POINTS) return nullptr;
    const u32 in = h.inputChannels, out = h.outputChannels;
    const bool hasIn = h.inputOffset != 0, hasOut = h.outputOffset != 0;
    lut::CaseFunction<Traits16> scalar;
    if (hasIn && hasOut) {
        scalar = lut::SelectCaseFor<Traits16, true, true>(in, out);
    } else if (hasIn) {
        scalar = lut::SelectCaseFor<Traits16, true, false>(in, out);
    } else if (hasOut) {
        scalar = lut::SelectCaseFor<Traits16, false, true>(in, out);
    } else {
        scalar = lut::SelectCaseFor<Traits16, false, false>(in, out);
    }
    // Past this point both channel counts are 3 or 4, which keeps the unsigned subtractions below
    // from wrapping.
    if (scalar == nullptr) return nullptr;
    const VectorKernels *vector = VectorKernelsFor(variant);
    if (vector == nullptr) return scalar;
    // Four inputs and three outputs give 1 * 2 + 0 = 2.
    const u32 shape = (in - 3) * 2 + (out - 3);
    // Input tables without output tables give 0 + 1 = 1; neither gives 3.
    const u32 tables = (hasIn ? 0u : 2u) + (hasOut ? 0u : 1u);
    const VectorLut16 fast = vector->lut16[shape][tables];
    return fast != nullptr ? fast : scalar;
}

}  // namespace

u32 EvalLut16(const void *object, const u16 *input, u16 *output, s32 pixelCount,
              KernelVariant variant) {
    return lut::RunLut<Traits16>(
        object, input, output, pixelCount,
        [variant](const TransformHeader &h) { return SelectLut16Case(h, variant); });
}

u32 EvalLut16(const void *object, const u16 *input, u16 *output, s32 pixelCount) {
    return EvalLut16(object, input, output, pixelCount, ActiveKernelVariant());
}

}  // namespace qv2

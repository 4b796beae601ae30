// The 16-bit lookup-table kernel.
#include "kernels/kernels.h"
#include "kernels/lut_interpolation.h"
#include "kernels/vector_kernels.h"

namespace qv2 {

namespace {

using lut::Traits16;

// Turns the two run-time table flags into template arguments, one instantiation per combination;
// Any is already fixed by the caller.
template <bool Any>
lut::CaseFunction<Traits16> SelectScalar(bool hasIn, bool hasOut, u32 in, u32 out) {
    if (hasIn && hasOut) return lut::SelectCaseFor<Traits16, true, true, Any>(in, out);
    if (hasIn) return lut::SelectCaseFor<Traits16, true, false, Any>(in, out);
    if (hasOut) return lut::SelectCaseFor<Traits16, false, true, Any>(in, out);
    return lut::SelectCaseFor<Traits16, false, false, Any>(in, out);
}

// 17-point grids have their own cases with constant strides; other sizes read theirs from the
// object.
lut::CaseFunction<Traits16> SelectLut16Case(const TransformHeader &h, KernelVariant variant) {
    const bool any = h.gridPoints != GRID_POINTS;
    if (any && !lut::GridReadable(h)) return nullptr;
    const u32 in = h.inputChannels, out = h.outputChannels;
    const bool hasIn = h.inputOffset != 0, hasOut = h.outputOffset != 0;
    const lut::CaseFunction<Traits16> scalar = any ? SelectScalar<true>(hasIn, hasOut, in, out)
                                                   : SelectScalar<false>(hasIn, hasOut, in, out);
    // The scalar case is looked up first even if a vector one will run. It is the fallback, and a
    // null here returns before the channel counts reach the unsigned subtractions below, where a
    // count under 3 would wrap.
    if (scalar == nullptr) return nullptr;
    const VectorKernels *vector = VectorKernelsFor(variant);
    if (vector == nullptr) return scalar;
    // Output channels take the low bit and input channels the next: 4 in and 3 out give (4 - 3) *
    // 2 + 0 = 2.
    const u32 shape = (in - 3) * 2 + (out - 3);
    // Bits are set for absent tables: 0 has both, 1 lacks output, 2 lacks input, 3 lacks both.
    const u32 tables = (hasIn ? 0u : 2u) + (hasOut ? 0u : 1u);
    const VectorLut16 fast = any ? vector->lut16Any[shape][tables] : vector->lut16[shape][tables];
    // A variant may leave a slot null, and the scalar case then serves that shape.
    return fast != nullptr ? fast : scalar;
}

}  // namespace

u32 EvalLut16(const void *object, const u16 *input, u16 *output, s32 pixelCount,
              KernelVariant variant) {
    // The choice depends on the object's header, so it is passed as a callback that captures only
    // the variant.
    return lut::RunLut<Traits16>(
        object, input, output, pixelCount,
        [variant](const TransformHeader &h) { return SelectLut16Case(h, variant); });
}

u32 EvalLut16(const void *object, const u16 *input, u16 *output, s32 pixelCount) {
    return EvalLut16(object, input, output, pixelCount, ActiveKernelVariant());
}

}  // namespace qv2

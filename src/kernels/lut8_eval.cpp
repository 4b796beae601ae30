// The 8-bit lookup-table kernel.
#include "kernels/kernels.h"
#include "kernels/lut_interpolation.h"
#include "kernels/vector_kernels.h"

namespace qv2 {

namespace {

using lut::Traits8;

u32 ShapeIndex(u32 in, u32 out) { return (in - 3) * 2 + (out - 3); }

// Both table sections are part of every 8-bit lookup-table object; one without them is refused
// rather than read as if its header were a table. 17-point grids have their own cases.
lut::CaseFunction<Traits8> SelectLut8Case(const TransformHeader &h, KernelVariant variant) {
    const bool any = h.gridPoints != GRID_POINTS;
    if ((any && !lut::GridReadable(h)) || h.inputOffset == 0 || h.outputOffset == 0) return nullptr;
    // The 16-bit grid of a precise object, when it carries one (of any size), is the one read.
    const bool wide = WideGrid(&h) != nullptr;
    if (wide && !lut::GridReadable(h)) return nullptr;
    const lut::CaseFunction<Traits8> scalar =
        wide  ? lut::SelectCaseFor<lut::Traits8Wide, true, true, true>(h.inputChannels,
                                                                      h.outputChannels)
        : any ? lut::SelectCaseFor<Traits8, true, true, true>(h.inputChannels, h.outputChannels)
              : lut::SelectCaseFor<Traits8, true, true>(h.inputChannels, h.outputChannels);
    if (scalar == nullptr) return nullptr;
    const VectorKernels *vector = VectorKernelsFor(variant);
    if (vector == nullptr) return scalar;
    const u32 shape = ShapeIndex(h.inputChannels, h.outputChannels);
    const VectorLut8 fast = wide  ? vector->lut8Wide[shape]
                            : any ? vector->lut8Any[shape]
                                  : vector->lut8[shape];
    return fast != nullptr ? fast : scalar;
}

}  // namespace

u32 EvalLut8(const void *object, const u8 *input, u8 *output, s32 pixelCount,
             KernelVariant variant) {
    return lut::RunLut<Traits8>(
        object, input, output, pixelCount,
        [variant](const TransformHeader &h) { return SelectLut8Case(h, variant); });
}

u32 EvalLut8(const void *object, const u8 *input, u8 *output, s32 pixelCount) {
    return EvalLut8(object, input, output, pixelCount, ActiveKernelVariant());
}

}  // namespace qv2

// The 8-bit lookup-table kernel.
#include "kernels/kernels.h"
#include "kernels/lut_interpolation.h"

namespace qv2 {

namespace {

using lut::Traits8;

// Both table sections are part of every 8-bit lookup-table object; one without them is refused
// rather than read as if its header were a table.
lut::CaseFunction<Traits8> SelectLut8Case(const TransformHeader &h) {
    if (h.gridPoints != GRID_POINTS || h.inputOffset == 0 || h.outputOffset == 0) return nullptr;
    return lut::SelectCaseFor<Traits8, true, true>(h.inputChannels, h.outputChannels);
}

}  // namespace

u32 EvalLut8(const void *object, const u8 *input, u8 *output, s32 pixelCount) {
    return lut::RunLut<Traits8>(object, input, output, pixelCount, SelectLut8Case);
}

}  // namespace qv2

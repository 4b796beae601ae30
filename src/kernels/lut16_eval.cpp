// The 16-bit lookup-table kernel.
#include "kernels/kernels.h"
#include "kernels/lut_interpolation.h"

namespace qv2 {

namespace {

using lut::Traits16;

lut::CaseFunction<Traits16> SelectLut16Case(const TransformHeader &h) {
    if (h.gridPoints != GRID_POINTS) return nullptr;
    const u32 in = h.inputChannels, out = h.outputChannels;
    const bool hasIn = h.inputOffset != 0, hasOut = h.outputOffset != 0;
    if (hasIn && hasOut) return lut::SelectCaseFor<Traits16, true, true>(in, out);
    if (hasIn) return lut::SelectCaseFor<Traits16, true, false>(in, out);
    if (hasOut) return lut::SelectCaseFor<Traits16, false, true>(in, out);
    return lut::SelectCaseFor<Traits16, false, false>(in, out);
}

}  // namespace

u32 EvalLut16(const void *object, const u16 *input, u16 *output, s32 pixelCount) {
    return lut::RunLut<Traits16>(object, input, output, pixelCount, SelectLut16Case);
}

}  // namespace qv2

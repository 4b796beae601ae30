// Grid interpolation of model evaluation: a lookup-table model's grid at 16-bit points, simplex
// (tetrahedral for three inputs) with the kernels' selection of the simplex.
#include "core/signatures.h"
#include "core/status.h"
#include "create/model_evaluation.h"
#include "create/profile_model.h"
#include "kernels/lut_interpolation.h"

namespace qv2 {

namespace {

// Cell and fraction along one axis. The fraction is taken in signed 32-bit arithmetic and limited
// to 0..step, so that a 2-point grid (step 65535, or 65280 for 8-bit tables) keeps its upper half.
inline u32 LocateCell(u32 v, u32 gridPoints, u32 step, u32 &fraction) {
    if (v == 65535) {
        fraction = step;
        return gridPoints - 2;
    }
    const u32 cell = ((gridPoints - 1) * v) >> 16;
    const s32 f = s32(v) - s32(step * cell);
    fraction = f < 0 ? 0 : (f > s32(step) ? step : u32(f));
    return cell;
}

// 16-bit grid values stand as they are; 8-bit ones are widened by the output space's rule.
struct Widen16 {
    u32 operator()(u16 v) const { return v; }
};
struct Widen8 {
    u32 factor;
    u32 operator()(u8 v) const { return u32(v) * factor; }
};

// Simplex interpolation over a whole list of points, the simplex chosen as the kernels choose it
// (with this grid's strides). Entry is the CLUT's element type; Round selects rounding to nearest
// (16-bit tables) or truncation (8-bit tables).
template <u32 Inputs, typename Entry, typename Widen, bool Round, bool PowerOfTwo>
void InterpolateGrid(const LutModel &model, const Entry *clut, u32 step, Widen widen, const u16 *in,
                     u16 *out, s32 k) {
    u32 shift = 0;
    while ((1u << shift) < step) ++shift;
    const LutView &d = *model.descriptor;
    const u32 g = d.gridPoints, o = d.outputChannels;
    u32 stride[Inputs];
    for (u32 a = 0; a < Inputs; ++a) stride[a] = model.strides[a];
    const u32 half = Round ? step / 2 : 0;
    for (s32 p = 0; p < k; ++p, in += Inputs, out += o) {
        s32 f[Inputs];
        u32 base = 0;
        for (u32 a = 0; a < Inputs; ++a) {
            u32 fraction;
            base += LocateCell(in[a], g, step, fraction) * stride[a];
            f[a] = s32(fraction);
        }
        const lut::Simplex<Inputs> x = lut::SelectSimplex<Inputs>(f, stride);
        u32 weight[Inputs];
        for (u32 j = 0; j < Inputs; ++j) weight[j] = u32(x.weight[j]);
        u32 baseWeight = step;
        for (u32 j = 0; j < Inputs; ++j) baseWeight -= weight[j];
        const Entry *node = clut + base;
        for (u32 c = 0; c < o; ++c) {
            // The weights are non-negative and sum to step, so the sum fits 32 bits.
            u32 acc = baseWeight * widen(node[c]);
            for (u32 j = 0; j < Inputs; ++j) acc += weight[j] * widen(node[x.offset[j] + c]);
            const u32 v = PowerOfTwo ? (acc + half) >> shift : (acc + half) / step;
            out[c] = v > 65535 ? u16(65535) : u16(v);
        }
    }
}

// The checks both interpolations share; the step actually used is returned in step.
bool LutModelUsable(const LutModel *model, const u16 *in, const u16 *out, s32 k) {
    if (!model || !in || !out || k < 0 || !model->descriptor || !model->cornerOffsets) return false;
    const LutView &d = *model->descriptor;
    return (d.inputChannels == 3 || d.inputChannels == 4) && d.gridPoints >= 2 &&
           d.outputChannels > 0 && model->step > 0;
}

// Picks the kernel for the input count and whether the step is a power of two (the grids of
// 3, 5, 9, 17, 33 and 65 points), where the division becomes a shift.
template <typename Entry, typename Widen, bool Round>
void RunInterpolation(const LutModel &model, const Entry *clut, u32 step, Widen widen,
                      const u16 *in, u16 *out, s32 k) {
    const bool pow2 = (step & (step - 1)) == 0;
    if (model.descriptor->inputChannels == 3) {
        if (pow2)
            InterpolateGrid<3, Entry, Widen, Round, true>(model, clut, step, widen, in, out, k);
        else
            InterpolateGrid<3, Entry, Widen, Round, false>(model, clut, step, widen, in, out, k);
    } else {
        if (pow2)
            InterpolateGrid<4, Entry, Widen, Round, true>(model, clut, step, widen, in, out, k);
        else
            InterpolateGrid<4, Entry, Widen, Round, false>(model, clut, step, widen, in, out, k);
    }
}

}  // namespace

u32 InterpolateLut16Model(const LutModel *model, const u16 *in, u16 *out, s32 k) {
    if (!LutModelUsable(model, in, out, k) || !model->descriptor->clut16)
        return Fail(QV2_ERR_INVALID_ARG);
    RunInterpolation<u16, Widen16, true>(*model, model->descriptor->clut16, model->step, Widen16{},
                                         in, out, k);
    return 1;
}

u32 InterpolateLut8Model(const LutModel *model, const u16 *in, u16 *out, s32 k) {
    if (!LutModelUsable(model, in, out, k) || !model->descriptor->clut8)
        return Fail(QV2_ERR_INVALID_ARG);
    const Widen8 widen{model->outputSpace == SPACE_LAB ? 256u : 257u};
    RunInterpolation<u8, Widen8, false>(*model, model->descriptor->clut8, u32(model->step) << 8,
                                        widen, in, out, k);
    return 1;
}

}  // namespace qv2
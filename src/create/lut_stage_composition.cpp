#include "create/lut_stage_composition.h"

#include <cstring>

#include "colour/matrix3.h"
#include "core/heap.h"
#include "core/signatures.h"
#include "core/status.h"
#include "core/transform_object.h"
#include "create/model_evaluation.h"
#include "create/profile_model.h"
#include "profile/tag_elements.h"

namespace qv2 {

namespace {

constexpr u32 TABLE_ENTRIES = 65536;
constexpr u32 MAX_INPUTS = 4;
// Nodes handled per batch: a 17 x 17 slab, which divides both 17^3 and 17^4.
constexpr u32 BATCH = GRID_POINTS * GRID_POINTS;

// Positions of the grid nodes along every axis; the last is pinned to the largest input.
constexpr u16 NodePosition(u32 k) { return k * 4096 >= 65535 ? u16(65535) : u16(k * 4096); }

// The values at which the first model is sampled, node k of axis c.
struct NodeInputs {
    u16 at[MAX_INPUTS][GRID_POINTS];
};

void PlainNodeInputs(NodeInputs &n) {
    for (u32 c = 0; c < MAX_INPUTS; ++c)
        for (u32 k = 0; k < GRID_POINTS; ++k) n.at[c][k] = NodePosition(k);
}

// Linear values whose lightness codes are the node positions.
u32 LightnessNodeInputs(u32 space, double scale, u16 out[GRID_POINTS]) {
    u16 positions[GRID_POINTS];
    for (u32 k = 0; k < GRID_POINTS; ++k) positions[k] = NodePosition(k);
    return LightnessToLinear(space, positions, out, GRID_POINTS, scale);
}

u16 *InputTable(void *object, u32 channel) {
    return ObjectSection<u16>(object, ObjectHeader(object).inputOffset) + channel * TABLE_ENTRIES;
}
const u16 *InputTable(const void *object, u32 channel) {
    return ObjectSection<u16>(object, ObjectHeader(object).inputOffset) + channel * TABLE_ENTRIES;
}
u16 *OutputTable(void *object, u32 channel) {
    return ObjectSection<u16>(object, ObjectHeader(object).outputOffset) + channel * TABLE_ENTRIES;
}
const u16 *OutputTable(const void *object, u32 channel) {
    return ObjectSection<u16>(object, ObjectHeader(object).outputOffset) + channel * TABLE_ENTRIES;
}
u16 *Grid(void *object) { return ObjectSection<u16>(object, ObjectHeader(object).gridOffset); }
const u16 *Grid(const void *object) {
    return ObjectSection<u16>(object, ObjectHeader(object).gridOffset);
}

// A model's 8-bit table entries as a 16-bit curve.
void Widen(const u8 *entries, u32 count, u32 factor, u16 *out) {
    for (u32 e = 0; e < count; ++e) out[e] = u16(entries[e] * factor);
}

// One input or output curve of a lookup-table model: 'mft2' entries as they stand, 'mft1'
// entries widened into the caller's buffer.
struct LutCurve {
    u32 count;
    const u16 *entries;
};

LutCurve ModelInputCurve(const LutView &d, u32 channel, u32 factor8, u16 (&buffer)[256]) {
    if (d.elementType == TYPE_MFT2)
        return {d.inputEntries, d.inputTables16 + std::size_t(channel) * d.inputEntries};
    Widen(d.inputTables8 + channel * 256, 256, factor8, buffer);
    return {256, buffer};
}

LutCurve ModelOutputCurve(const LutView &d, u32 channel, u16 (&buffer)[256]) {
    if (d.elementType == TYPE_MFT2)
        return {d.outputEntries, d.outputTables16 + std::size_t(channel) * d.outputEntries};
    Widen(d.outputTables8 + channel * 256, 256, 257, buffer);
    return {256, buffer};
}

u32 InterpolateModel(const LutModel *model, const u16 *in, u16 *out, u32 count) {
    return model->descriptor->elementType == TYPE_MFT2
               ? InterpolateLut16Model(model, in, out, s32(count))
               : InterpolateLut8Model(model, in, out, s32(count));
}

// A usable lookup-table model of the given element type.
bool LutModelReady(const LutModel *model, u32 elementType) {
    if (!model || !model->descriptor || !model->cornerOffsets || model->state != 1) return false;
    const LutView &d = *model->descriptor;
    if (d.elementType != elementType) return false;
    if (d.inputChannels < 3 || d.inputChannels > MAX_INPUTS || d.outputChannels == 0 ||
        d.gridPoints < 2)
        return false;
    if (elementType == TYPE_MFT2) return d.inputTables16 && d.clut16 && d.outputTables16;
    return d.inputTables8 && d.clut8 && d.outputTables8;
}

// A wl16 object as the builders make it: three or four inputs on a 17-point grid.
bool StageObjectReady(const void *object) {
    if (!object) return false;
    const TransformHeader &h = ObjectHeader(object);
    return h.signature == SIG_WL16 && h.gridPoints == GRID_POINTS && h.inputChannels >= 3 &&
           h.inputChannels <= MAX_INPUTS && h.outputChannels != 0;
}

bool HasInputTables(const void *object) { return ObjectHeader(object).inputOffset != 0; }
bool HasOutputTables(const void *object) { return ObjectHeader(object).outputOffset != 0; }

u32 NodeCount(const void *object) {
    const TransformHeader &h = ObjectHeader(object);
    return GridNodeCount(h.gridPoints, h.inputChannels);
}

void *NewStage(u32 inputs, u32 outputs, u32 tables, u32 inputSpace, u32 outputSpace) {
    void *object = NewLut16(inputs, outputs, GRID_POINTS, tables);
    if (!object) return nullptr;
    ObjectHeader(object).inputSpace = inputSpace;
    ObjectHeader(object).outputSpace = outputSpace;
    return object;
}

// Samples fn at every node (N[0][j0], N[1][j1], ...) row by row along the last axis, where
// fn(points, count, out) writes count nodes.
template <typename Sample>
u32 SampleGrid(const NodeInputs &n, u32 inputs, u32 outputs, u16 *grid, Sample &&fn) {
    u16 points[GRID_POINTS * MAX_INPUTS];
    const u32 rows = GridNodeCount(GRID_POINTS, inputs - 1);
    for (u32 row = 0; row < rows; ++row) {
        // Digits of the row number are the node indices of all axes but the last.
        u32 index[MAX_INPUTS] = {};
        for (u32 c = inputs - 1, r = row; c-- > 0; r /= GRID_POINTS) index[c] = r % GRID_POINTS;
        for (u32 k = 0; k < GRID_POINTS; ++k) {
            u16 *p = points + k * inputs;
            for (u32 c = 0; c + 1 < inputs; ++c) p[c] = n.at[c][index[c]];
            p[inputs - 1] = n.at[inputs - 1][k];
        }
        if (!fn(points, GRID_POINTS, grid + std::size_t(row) * GRID_POINTS * outputs)) return 0;
    }
    return 1;
}

// Splits count nodes of `values` values each into one array per channel, each value read
// through its channel's output table when the old object has them (tables back to back).
void GatherChannels(const u16 *nodes, u32 values, u32 count, const u16 *tables,
                    u16 (&channel)[MAX_INPUTS][BATCH]) {
    for (u32 k = 0; k < count; ++k)
        for (u32 c = 0; c < values; ++c) channel[c][k] = nodes[k * values + c];
    if (!tables) return;
    for (u32 c = 0; c < values; ++c) {
        const u16 *table = tables + std::size_t(c) * TABLE_ENTRIES;
        for (u32 k = 0; k < count; ++k) channel[c][k] = table[channel[c][k]];
    }
}

// A 3x3 s15Fixed16 matrix on u16 values: (m x a + round) >> shift, limited to 0..65535.
struct FixedMatrix {
    s32 m[9];
    u32 shift;
    std::int64_t round;
    void Apply(const u16 *a, u16 *out) const {
        const std::int64_t a0 = a[0], a1 = a[1], a2 = a[2];
        for (u32 r = 0; r < 3; ++r) {
            const std::int64_t v =
                (m[r * 3] * a0 + m[r * 3 + 1] * a1 + m[r * 3 + 2] * a2 + round) >> shift;
            out[r] = v < 0 ? u16(0) : v > 65535 ? u16(65535) : u16(v);
        }
    }
};

// Channels often share a curve; a table already expanded from the same entries is copied
// instead, which is what expanding them again would give.
bool SameEntries(const void *a, const void *b, std::size_t bytes) {
    return a == b || std::memcmp(a, b, bytes) == 0;
}

bool SameModelCurve(const ModelCurve &a, const ModelCurve &b) {
    if (a.count != b.count) return false;
    if (a.count == 0) return true;
    return a.entries && b.entries && SameEntries(a.entries, b.entries, a.count * sizeof(u16));
}

// Whether the model's input (or output) curves of channels a and b are the same; for 'mft1'
// the 8-bit tables are compared, which widen alike.
bool SameLutCurve(const LutView &d, bool input, u32 a, u32 b) {
    if (d.elementType == TYPE_MFT2) {
        const u32 count = input ? d.inputEntries : d.outputEntries;
        const u16 *tables = input ? d.inputTables16 : d.outputTables16;
        return SameEntries(tables + std::size_t(a) * count, tables + std::size_t(b) * count,
                           std::size_t(count) * sizeof(u16));
    }
    const u8 *tables = input ? d.inputTables8 : d.outputTables8;
    return SameEntries(tables + a * 256, tables + b * 256, 256);
}

// First channel below c whose curve is the same as channel c's, or c when none is.
template <typename Same>
u32 EarlierSameCurve(u32 c, Same &&same) {
    u32 e = 0;
    while (e < c && !same(e, c)) ++e;
    return e;
}

void CopyTable(u16 *to, const u16 *from) { std::memcpy(to, from, TABLE_ENTRIES * sizeof(u16)); }

// The model's output curves expanded into the object's output tables.
u32 ExpandLutOutputCurves(const LutView &d, void *object) {
    for (u32 c = 0; c < d.outputChannels; ++c) {
        const u32 e =
            EarlierSameCurve(c, [&](u32 a, u32 b) { return SameLutCurve(d, false, a, b); });
        if (e < c) {
            CopyTable(OutputTable(object, c), OutputTable(object, e));
            continue;
        }
        u16 buffer[256];
        const LutCurve curve = ModelOutputCurve(d, c, buffer);
        if (!ExpandCurve(curve.count, curve.entries, OutputTable(object, c))) return 0;
    }
    return 1;
}

// Shift and rounding of the matrix for a pair of spaces: the XYZ side is u1Fixed15, any other
// side 65535 = 1.0. False for pairs a matrix cannot join.
bool MatrixScaling(u32 inputSpace, u32 outputSpace, FixedMatrix &fm) {
    if (inputSpace == outputSpace) {
        fm.shift = 16;
        fm.round = 32768;
    } else if (inputSpace == SPACE_XYZ && outputSpace == SPACE_RGB) {
        fm.shift = 15;
        fm.round = 16384;
    } else if (inputSpace == SPACE_RGB && outputSpace == SPACE_XYZ) {
        fm.shift = 17;
        fm.round = 65536;
    } else {
        return false;
    }
    return true;
}

// The curve interpolators of one stage, released on every path.
struct Interpolators {
    CurveInterpolator ip[MAX_INPUTS] = {};
    bool ready[MAX_INPUTS] = {};
    Interpolators() = default;
    Interpolators(const Interpolators &) = delete;
    Interpolators &operator=(const Interpolators &) = delete;
    ~Interpolators() {
        for (u32 c = 0; c < MAX_INPUTS; ++c)
            if (ready[c]) FreeCurveInterpolator(&ip[c]);
    }
    u32 Init(u32 c, const u16 *ys, u32 count) {
        if (!InitCurveInterpolator(&ip[c], nullptr, ys, s32(count))) return 0;
        ready[c] = true;
        return 1;
    }
};

void *StageFromLutModel(const LutModel *model, u32 kind, u32 elementType) {
    if (!LutModelReady(model, elementType)) {
        Fail(QV2_ERR_INVALID_ARG);
        return nullptr;
    }
    const LutView &d = *model->descriptor;
    const u32 inputs = d.inputChannels, outputs = d.outputChannels;
    BlockGuard<> object(
        NewStage(inputs, outputs, TABLES_BOTH, model->inputSpace, model->outputSpace));
    if (!object) return nullptr;

    const bool lightness = kind == TABLES_LIGHTNESS_FIRST;
    const bool bothXyz = model->inputSpace == SPACE_XYZ && model->outputSpace == SPACE_XYZ;
    const double scale = lightness && bothXyz ? 32768.0 / 65535.0 : 1.0;
    const double inverseScale = lightness && bothXyz ? 65535.0 / 32768.0 : 1.0;
    // 8-bit Lab input tables widen by 256 so that 128 lands on the neutral 32768.
    const u32 inputFactor = model->inputSpace == SPACE_LAB ? 256 : 257;

    NodeInputs n;
    PlainNodeInputs(n);
    for (u32 c = 0; c < inputs; ++c) {
        // Node inputs depend on the space and scale alone, the same for every channel.
        const u32 e =
            EarlierSameCurve(c, [&](u32 a, u32 b) { return SameLutCurve(d, true, a, b); });
        if (e < c) {
            CopyTable(InputTable(object.get(), c), InputTable(object.get(), e));
            std::memcpy(n.at[c], n.at[e], sizeof n.at[c]);
            continue;
        }
        u16 buffer[256];
        const LutCurve curve = ModelInputCurve(d, c, inputFactor, buffer);
        if (lightness) {
            if (!ExpandCurveToLightness(model->inputSpace, curve.count, curve.entries,
                                        InputTable(object.get(), c), scale) ||
                !LightnessNodeInputs(model->inputSpace, inverseScale, n.at[c]))
                return nullptr;
        } else if (!ExpandCurve(curve.count, curve.entries, InputTable(object.get(), c))) {
            return nullptr;
        }
    }

    u16 *grid = Grid(object.get());
    const u32 nodes = NodeCount(object.get());
    if (!lightness && d.gridPoints == GRID_POINTS) {
        // Same node positions: the model's grid is the object's grid.
        const std::size_t values = std::size_t(nodes) * outputs;
        if (elementType == TYPE_MFT2) {
            std::memcpy(grid, d.clut16, values * sizeof(u16));
        } else {
            const u32 factor = model->outputSpace == SPACE_LAB ? 256 : 257;
            for (std::size_t v = 0; v < values; ++v) grid[v] = u16(d.clut8[v] * factor);
        }
    } else {
        // Lightness-domain nodes sit elsewhere than the model's own nodes, so even a 17-point
        // model is resampled there; the input tables and the grid then agree.
        if (!SampleGrid(n, inputs, outputs, grid, [&](const u16 *p, u32 count, u16 *out) {
                return InterpolateModel(model, p, out, count);
            }))
            return nullptr;
    }

    if (!ExpandLutOutputCurves(d, object.get())) return nullptr;
    return object.release();
}

void *ComposeLutModel(const void *x, const LutModel *model, u32 elementType) {
    if (!StageObjectReady(x) || !LutModelReady(model, elementType)) {
        Fail(QV2_ERR_INVALID_ARG);
        return nullptr;
    }
    const TransformHeader &xh = ObjectHeader(x);
    const LutView &d = *model->descriptor;
    const u32 mi = d.inputChannels, outputs = d.outputChannels;
    if (xh.outputChannels != mi) {
        Fail(QV2_ERR_INVALID_ARG);
        return nullptr;
    }
    const bool withInput = HasInputTables(x);
    BlockGuard<> y(NewStage(xh.inputChannels, outputs, withInput ? TABLES_BOTH : TABLES_NO_INPUT,
                            xh.inputSpace, model->outputSpace));
    if (!y) return nullptr;
    if (withInput)
        std::memcpy(InputTable(y.get(), 0), InputTable(x, 0),
                    std::size_t(xh.inputChannels) * TABLE_ENTRIES * sizeof(u16));

    Interpolators curves;
    for (u32 c = 0; c < mi; ++c) {
        u16 buffer[256];
        const LutCurve curve = ModelInputCurve(d, c, 257, buffer);
        if (!curves.Init(c, curve.entries, curve.count)) return nullptr;
    }

    const u16 *fold = HasOutputTables(x) ? OutputTable(x, 0) : nullptr;
    const bool matrixFirst = xh.outputSpace == SPACE_XYZ;
    FixedMatrix fm{};
    std::memcpy(fm.m, d.matrix, sizeof fm.m);
    fm.shift = 16;
    fm.round = 32768;

    const u16 *xGrid = Grid(x);
    u16 *yGrid = Grid(y.get());
    const u32 nodes = NodeCount(x);
    u16 channel[MAX_INPUTS][BATCH];
    u16 points[BATCH * MAX_INPUTS];
    for (u32 first = 0; first < nodes; first += BATCH) {
        const u32 count = nodes - first < BATCH ? nodes - first : BATCH;
        GatherChannels(xGrid + std::size_t(first) * mi, mi, count, fold, channel);
        if (matrixFirst)
            for (u32 k = 0; k < count; ++k) {
                u16 v[3] = {channel[0][k], channel[1][k], channel[2][k]};
                fm.Apply(v, v);
                for (u32 c = 0; c < 3; ++c) channel[c][k] = v[c];
            }
        for (u32 c = 0; c < mi; ++c)
            if (!EvalCurve16(&curves.ip[c], channel[c], channel[c], s32(count))) return nullptr;
        for (u32 k = 0; k < count; ++k)
            for (u32 c = 0; c < mi; ++c) points[k * mi + c] = channel[c][k];
        if (!InterpolateModel(model, points, yGrid + std::size_t(first) * outputs, count))
            return nullptr;
    }

    if (!ExpandLutOutputCurves(d, y.get())) return nullptr;
    return y.release();
}

}  // namespace

void *StageFromLut8Model(const LutModel *model, u32 kind) {
    return StageFromLutModel(model, kind, TYPE_MFT1);
}

void *StageFromLut16Model(const LutModel *model, u32 kind) {
    return StageFromLutModel(model, kind, TYPE_MFT2);
}

void *StageFromMatrixModel(const MatrixModel *model, u32 kind) {
    FixedMatrix fm{};
    if (!model || !MatrixScaling(model->inputSpace, model->outputSpace, fm)) {
        Fail(QV2_ERR_INVALID_ARG);
        return nullptr;
    }
    std::memcpy(fm.m, model->matrix, sizeof fm.m);
    BlockGuard<> object(NewStage(3, 3, TABLES_NO_OUTPUT, model->inputSpace, model->outputSpace));
    if (!object) return nullptr;

    // Per-channel scales of the XYZ-to-XYZ lightness domain; 1.0 for every other pair.
    constexpr double XYZ_SCALE[3][2] = {{0.4278298196717654, 2.337377980728899},
                                        {0.41255629510948344, 2.4239116257688464},
                                        {0.5000076295109483, 1.999969482421875}};
    const bool lightness = kind == TABLES_LIGHTNESS_FIRST;
    const bool bothXyz = model->inputSpace == SPACE_XYZ && model->outputSpace == SPACE_XYZ;
    NodeInputs n;
    PlainNodeInputs(n);
    for (u32 c = 0; c < 3; ++c) {
        const ModelCurve &curve = model->curves[c];
        // The XYZ scales differ per channel; elsewhere the curve alone decides the table.
        const u32 e = bothXyz && lightness ? c : EarlierSameCurve(c, [&](u32 a, u32 b) {
            return SameModelCurve(model->curves[a], model->curves[b]);
        });
        if (e < c) {
            CopyTable(InputTable(object.get(), c), InputTable(object.get(), e));
            std::memcpy(n.at[c], n.at[e], sizeof n.at[c]);
            continue;
        }
        if (lightness) {
            const double s = bothXyz ? XYZ_SCALE[c][0] : 1.0;
            const double inverse = bothXyz ? XYZ_SCALE[c][1] : 1.0;
            if (!ExpandCurveToLightness(model->inputSpace, curve.count, curve.entries,
                                        InputTable(object.get(), c), s) ||
                !LightnessNodeInputs(model->inputSpace, inverse, n.at[c]))
                return nullptr;
        } else if (!ExpandCurve(curve.count, curve.entries, InputTable(object.get(), c))) {
            return nullptr;
        }
    }

    SampleGrid(n, 3, 3, Grid(object.get()), [&](const u16 *p, u32 count, u16 *out) {
        for (u32 k = 0; k < count; ++k) fm.Apply(p + k * 3, out + k * 3);
        return 1u;
    });
    return object.release();
}

void *ComposeLut8Model(const void *object, const LutModel *model) {
    return ComposeLutModel(object, model, TYPE_MFT1);
}

void *ComposeLut16Model(const void *object, const LutModel *model) {
    return ComposeLutModel(object, model, TYPE_MFT2);
}

void *ComposeMatrixModel(const void *x, const MatrixModel *model) {
    FixedMatrix fm{};
    if (!StageObjectReady(x) || !model || ObjectHeader(x).outputChannels != 3 ||
        ObjectHeader(x).outputSpace != model->inputSpace ||
        !MatrixScaling(model->inputSpace, model->outputSpace, fm)) {
        Fail(QV2_ERR_INVALID_ARG);
        return nullptr;
    }
    const TransformHeader &xh = ObjectHeader(x);
    const bool inverse = model->kind == MODEL_INVERSE_MATRIX;
    const bool withOutput = inverse && (model->curves[0].count != 0 ||
                                        model->curves[1].count != 0 || model->curves[2].count != 0);
    const bool withInput = HasInputTables(x);
    const u32 tables = withInput ? (withOutput ? TABLES_BOTH : TABLES_NO_OUTPUT)
                                 : (withOutput ? TABLES_NO_INPUT : TABLES_NONE);
    BlockGuard<> y(NewStage(xh.inputChannels, 3, tables, xh.inputSpace, model->outputSpace));
    if (!y) return nullptr;
    if (withInput)
        std::memcpy(InputTable(y.get(), 0), InputTable(x, 0),
                    std::size_t(xh.inputChannels) * TABLE_ENTRIES * sizeof(u16));

    if (inverse) {
        if (!MatInvertFixed(model->matrix, fm.m)) return nullptr;
    } else {
        std::memcpy(fm.m, model->matrix, sizeof fm.m);
    }

    // Sampled forward curves get an interpolator once; identity, gamma and full tables are
    // applied as they stand.
    Interpolators curves;
    bool interpolated[3] = {};
    if (!inverse)
        for (u32 c = 0; c < 3; ++c) {
            const ModelCurve &curve = model->curves[c];
            interpolated[c] = curve.count >= 2 && curve.count < TABLE_ENTRIES;
            if (interpolated[c] && !curves.Init(c, curve.entries, curve.count)) return nullptr;
        }

    const u16 *fold = HasOutputTables(x) ? OutputTable(x, 0) : nullptr;
    const u16 *xGrid = Grid(x);
    u16 *yGrid = Grid(y.get());
    const u32 nodes = NodeCount(x);
    u16 channel[MAX_INPUTS][BATCH];
    for (u32 first = 0; first < nodes; first += BATCH) {
        const u32 count = nodes - first < BATCH ? nodes - first : BATCH;
        GatherChannels(xGrid + std::size_t(first) * 3, 3, count, fold, channel);
        if (!inverse)
            for (u32 c = 0; c < 3; ++c) {
                const ModelCurve &curve = model->curves[c];
                const u32 ok =
                    interpolated[c]
                        ? EvalCurve16(&curves.ip[c], channel[c], channel[c], s32(count))
                        : ApplyCurve(curve.count, curve.entries, channel[c], channel[c], count);
                if (!ok) return nullptr;
            }
        for (u32 k = 0; k < count; ++k) {
            const u16 v[3] = {channel[0][k], channel[1][k], channel[2][k]};
            fm.Apply(v, yGrid + std::size_t(first + k) * 3);
        }
    }

    if (withOutput)
        for (u32 c = 0; c < 3; ++c) {
            const u32 e = EarlierSameCurve(c, [&](u32 a, u32 b) {
                return SameModelCurve(model->curves[a], model->curves[b]);
            });
            if (e < c)
                CopyTable(OutputTable(y.get(), c), OutputTable(y.get(), e));
            else if (!ExpandInverseCurve(model->curves[c].count, model->curves[c].entries,
                                         OutputTable(y.get(), c)))
                return nullptr;
        }
    return y.release();
}

}  // namespace qv2

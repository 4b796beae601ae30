#include "create/lut_stage_composition.h"

#include <cstring>

#include "colour/matrix3.h"
#include "colour/pcs_adaptation.h"
#include "colour/pcs_records.h"
#include "core/grid_geometry.h"
#include "core/heap.h"
#include "core/signatures.h"
#include "core/status.h"
#include "core/transform_object.h"
#include "create/build_precision.h"
#include "create/model_evaluation.h"
#include "create/profile_model.h"
#include "profile/tag_elements.h"

namespace qv2 {

namespace {

constexpr u32 TABLE_ENTRIES = 65536;
constexpr u32 MAX_INPUTS = 4;
// Nodes handled per batch: a 17 x 17 slab, which divides both 17^3 and 17^4.
constexpr u32 BATCH = GRID_POINTS * GRID_POINTS;

// The values at which the first model is sampled, node k of axis c, on a grid of `points`.
struct NodeInputs {
    u32 points;
    u16 at[MAX_INPUTS][GRID_POINTS_MAX];
};

// Evenly spaced nodes; on 17 points they sit at k x 4096, the last pinned to the largest input.
void PlainNodeInputs(NodeInputs &n, u32 points) {
    n.points = points;
    for (u32 c = 0; c < MAX_INPUTS; ++c)
        for (u32 k = 0; k < points; ++k) n.at[c][k] = u16(GridNodeValue(points, k));
}

// Linear values whose lightness codes are the node positions.
u32 LightnessNodeInputs(u32 space, double scale, u32 points, u16 *out) {
    u16 positions[GRID_POINTS_MAX];
    for (u32 k = 0; k < points; ++k) positions[k] = u16(GridNodeValue(points, k));
    return LightnessToLinear(space, positions, out, points, scale);
}

// An input table expanded on the 16-bit scale turned into grid positions (grids other than 17
// points place their nodes at other positions than the values they stand for).
void ValuesToPositions(u16 *table, u32 points) {
    if (points == GRID_POINTS) return;
    for (u32 i = 0; i < 65536; ++i) table[i] = u16(GridPositionOfValue(points, table[i]));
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

// In a precise build, the 8-bit tables of an 'mft1' side in Lab are read as the ICC defines
// them: entry k stands for the 16-bit Lab code 256 k (L* 100 is entry 255, the neutral a* and b*
// entry 128), where the classic objects spread the entries at 257ths. Output values of such a
// side widen by 256 likewise.
bool LabSide(const LutView &d, u32 space) {
    return d.elementType == TYPE_MFT1 && space == SPACE_LAB && BuildingPrecise();
}

// Knots of a 256-entry curve at 256ths.
const u16 *LabKnots() {
    static constexpr struct Knots {
        u16 x[256];
        constexpr Knots() : x() {
            for (u32 k = 0; k < 256; ++k) x[k] = u16(k * 256);
        }
    } KNOTS;
    return KNOTS.x;
}

// A curve of 256 entries over 256ths of the 16-bit range expanded into a 65536-entry table.
u32 ExpandLabCurve(const u16 *entries, u16 *table) {
    CurveInterpolator ip{};
    if (!InitCurveInterpolator(&ip, LabKnots(), entries, 256)) return 0;
    u16 in[1024];
    u32 ok = 1;
    for (u32 first = 0; first < 65536 && ok; first += 1024) {
        for (u32 i = 0; i < 1024; ++i) in[i] = u16(first + i);
        ok = EvalCurve16(&ip, in, table + first, 1024);
    }
    FreeCurveInterpolator(&ip);
    return ok;
}

// A precise build interpolates a model's grid in doubles with the nodes where the ICC places them
// (node k at 65535 k / (g - 1)), rounding once at the end. Tables indexed by Lab (the B2A tables
// of Lab profiles) are interpolated trilinearly, as the reference CMM does: measured against it,
// simplices there leave errors of several percent of ink where such tables are steep. Other
// three-input tables take the tetrahedron; four-input ones a tetrahedron in each of the two
// slices of the first axis, joined linearly, again as the reference does (a 4-simplex there
// doubled the mean difference from it).
// With `real`, the model's unclipped grid (LutView::wideGrid) is interpolated instead, into
// values on the 16-bit scale that are neither rounded nor limited; out is then unused.
u32 InterpolateModelPrecise(const LutModel *model, const u16 *in, u16 *out, u32 count,
                            bool trilinear, double *real = nullptr) {
    const LutView &d = *model->descriptor;
    const u32 inputs = d.inputChannels, outputs = d.outputChannels, g = d.gridPoints;
    const bool eight = d.elementType == TYPE_MFT1;
    if ((eight ? d.clut8 == nullptr : d.clut16 == nullptr) || g < 2 ||
        (real != nullptr && d.wideGrid == nullptr))
        return Fail(QV2_ERR_INVALID_ARG);
    const double widen = eight ? (model->outputSpace == SPACE_LAB ? 256.0 : 257.0) : 1.0;
    const auto value = [&](std::size_t at) {
        return real    ? double(d.wideGrid[at]) * 65535.0
               : eight ? double(d.clut8[at])
                       : double(d.clut16[at]);
    };
    for (u32 p = 0; p < count; ++p, in += inputs) {
        std::size_t base = 0;
        double f[MAX_INPUTS] = {};
        u32 stride[MAX_INPUTS];
        for (u32 a = 0; a < inputs; ++a) {
            const double x = in[a] * double(g - 1) / 65535.0;
            u32 cell = u32(x);
            if (cell > g - 2) cell = g - 2;
            f[a] = x - cell;
            stride[a] = model->strides[a];
            base += std::size_t(cell) * stride[a];
        }
        double acc[16] = {};
        if (trilinear && inputs == 3) {
            for (u32 corner = 0; corner < 8; ++corner) {
                double w = 1.0;
                std::size_t at = base;
                for (u32 a = 0; a < 3; ++a) {
                    const bool up = (corner >> (2 - a)) & 1u;
                    w *= up ? f[a] : 1.0 - f[a];
                    if (up) at += stride[a];
                }
                if (w == 0.0) continue;
                for (u32 c = 0; c < outputs && c < 16; ++c) acc[c] += w * value(at + c);
            }
        } else {
            // Four inputs: a tetrahedron over the last three axes in each of the two slices of
            // the first, joined linearly (as the reference CMM does); three: the tetrahedron.
            const u32 first = inputs == 4 ? 1 : 0;
            for (u32 slice = 0; slice < (inputs == 4 ? 2u : 1u); ++slice) {
                const double sliceWeight = inputs == 4 ? (slice ? f[0] : 1.0 - f[0]) : 1.0;
                if (sliceWeight == 0.0) continue;
                // Axes by falling fraction; the vertex after j axes weighs f(j) - f(j + 1).
                u32 order[MAX_INPUTS];
                u32 n = 0;
                for (u32 a = first; a < inputs; ++a) order[n++] = a;
                for (u32 a = 1; a < n; ++a)
                    for (u32 b = a; b > 0 && f[order[b]] > f[order[b - 1]]; --b) {
                        const u32 t = order[b];
                        order[b] = order[b - 1];
                        order[b - 1] = t;
                    }
                std::size_t at = base + (slice ? stride[0] : 0);
                double previous = 1.0;
                for (u32 j = 0; j <= n; ++j) {
                    const double next = j < n ? f[order[j]] : 0.0;
                    const double w = (previous - next) * sliceWeight;
                    if (w != 0.0)
                        for (u32 c = 0; c < outputs && c < 16; ++c) acc[c] += w * value(at + c);
                    if (j < n) at += stride[order[j]];
                    previous = next;
                }
            }
        }
        if (real) {
            for (u32 c = 0; c < outputs; ++c)
                real[std::size_t(p) * outputs + c] = acc[c < 16 ? c : 15];
            continue;
        }
        for (u32 c = 0; c < outputs; ++c) {
            const double v = acc[c < 16 ? c : 15] * widen + 0.5;
            out[std::size_t(p) * outputs + c] = v <= 0 ? u16(0) : v >= 65535 ? u16(65535) : u16(v);
        }
    }
    return 1;
}

// The unclipped connection-space values of the grid nodes of one object of this thread's
// precise build, with a copy of the object's grid when they were last brought up to date: any
// change of the grid that did not also change them makes them stale, and they are then ignored.
struct WideNodes {
    const void *object;
    double *xyz;  // XYZ per node (1.0 the Y of the connection space's white)
    u16 *grid;
    std::size_t values;
};
thread_local WideNodes wideNodes{};

std::size_t GridValues(const void *object) {
    const TransformHeader &h = ObjectHeader(object);
    return std::size_t(GridNodeCount(h.gridPoints, h.inputChannels)) * h.outputChannels;
}

void DropWideNodes() {
    FreeBlock(wideNodes.xyz);
    FreeBlock(wideNodes.grid);
    wideNodes = WideNodes{};
}

// Takes ownership of xyz (GridValues(object) values) as the object's unclipped values.
u32 KeepWideNodes(const void *object, double *xyz) {
    DropWideNodes();
    const std::size_t values = GridValues(object);
    BlockGuard<double> owned(xyz);
    BlockGuard<u16> grid(AllocBlock(values * sizeof(u16)));
    if (!grid) return Fail(QV2_ERR_NO_MEMORY);
    std::memcpy(grid.get(), ObjectSection<u16>(object, ObjectHeader(object).gridOffset),
                values * sizeof(u16));
    wideNodes = {object, owned.release(), grid.release(), values};
    return 1;
}

u32 InterpolateModel(const LutModel *model, const u16 *in, u16 *out, u32 count) {
    if (BuildingPrecise())
        return InterpolateModelPrecise(model, in, out, count, model->inputSpace == SPACE_LAB);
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

// A wl16 object as the builders make it: three or four inputs on a grid of 17 points (or, in a
// precise build, of 2 to 65).
bool StageObjectReady(const void *object) {
    if (!object) return false;
    const TransformHeader &h = ObjectHeader(object);
    return h.signature == SIG_WL16 && h.gridPoints >= GRID_POINTS_MIN &&
           h.gridPoints <= GRID_POINTS_MAX && h.inputChannels >= 3 &&
           h.inputChannels <= MAX_INPUTS && h.outputChannels != 0;
}

bool HasInputTables(const void *object) { return ObjectHeader(object).inputOffset != 0; }
bool HasOutputTables(const void *object) { return ObjectHeader(object).outputOffset != 0; }

u32 NodeCount(const void *object) {
    const TransformHeader &h = ObjectHeader(object);
    return GridNodeCount(h.gridPoints, h.inputChannels);
}

void *NewStage(u32 inputs, u32 outputs, u32 points, u32 tables, u32 inputSpace, u32 outputSpace) {
    void *object = NewLut16(inputs, outputs, points, tables);
    if (!object) return nullptr;
    ObjectHeader(object).inputSpace = inputSpace;
    ObjectHeader(object).outputSpace = outputSpace;
    return object;
}

// Samples fn at every node (N[0][j0], N[1][j1], ...) row by row along the last axis, where
// fn(points, count, out) writes count nodes.
template <typename Value, typename Sample>
u32 SampleGrid(const NodeInputs &n, u32 inputs, u32 outputs, Value *grid, Sample &&fn) {
    const u32 g = n.points;
    u16 points[GRID_POINTS_MAX * MAX_INPUTS];
    const u32 rows = GridNodeCount(g, inputs - 1);
    for (u32 row = 0; row < rows; ++row) {
        // Digits of the row number are the node indices of all axes but the last.
        u32 index[MAX_INPUTS] = {};
        for (u32 c = inputs - 1, r = row; c-- > 0; r /= g) index[c] = r % g;
        for (u32 k = 0; k < g; ++k) {
            u16 *p = points + k * inputs;
            for (u32 c = 0; c + 1 < inputs; ++c) p[c] = n.at[c][index[c]];
            p[inputs - 1] = n.at[inputs - 1][k];
        }
        if (!fn(points, g, grid + std::size_t(row) * g * outputs)) return 0;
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

// No tables, or identities.
bool IdentityTables(const u16 *tables, u32 channels) {
    if (!tables) return true;
    for (std::size_t j = 0; j < std::size_t(channels) * TABLE_ENTRIES; ++j)
        if (tables[j] != u16(j % TABLE_ENTRIES)) return false;
    return true;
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
u32 ExpandLutOutputCurves(const LutView &d, u32 outputSpace, void *object) {
    for (u32 c = 0; c < d.outputChannels; ++c) {
        const u32 e =
            EarlierSameCurve(c, [&](u32 a, u32 b) { return SameLutCurve(d, false, a, b); });
        if (e < c) {
            CopyTable(OutputTable(object, c), OutputTable(object, e));
            continue;
        }
        u16 buffer[256];
        if (LabSide(d, outputSpace)) {
            Widen(d.outputTables8 + c * 256, 256, 256, buffer);
            if (!ExpandLabCurve(buffer, OutputTable(object, c))) return 0;
            continue;
        }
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
    u32 Init(u32 c, const u16 *ys, u32 count, const u16 *xs = nullptr) {
        if (!InitCurveInterpolator(&ip[c], xs, ys, s32(count))) return 0;
        ready[c] = true;
        return 1;
    }
};

void *StageFromLutModel(const LutModel *given, u32 kind, u32 elementType) {
    if (!LutModelReady(given, elementType)) {
        Fail(QV2_ERR_INVALID_ARG);
        return nullptr;
    }
    // A precise build takes the unclipped form of a table that has one (into XYZ, without output
    // curves): its input tables, and a grid that is the clipped encoding of its unclipped values,
    // which are kept beside the object.
    const bool wide =
        BuildingPrecise() && elementType == TYPE_MFT2 && given->descriptor->wideGrid != nullptr &&
        given->descriptor->wideInputTables16 != nullptr && given->outputSpace == SPACE_XYZ &&
        given->descriptor->outputChannels == 3 && kind != TABLES_LIGHTNESS_FIRST;
    LutView wideView = *given->descriptor;
    LutModel wideModel = *given;
    if (wide) {
        wideView.inputTables16 = wideView.wideInputTables16;
        wideModel.descriptor = &wideView;
    }
    const LutModel *model = wide ? &wideModel : given;
    const LutView &d = *model->descriptor;
    const u32 inputs = d.inputChannels, outputs = d.outputChannels;
    const u32 points = StageGridPoints(inputs);
    BlockGuard<> object(
        NewStage(inputs, outputs, points, TABLES_BOTH, model->inputSpace, model->outputSpace));
    if (!object) return nullptr;

    const bool lightness = kind == TABLES_LIGHTNESS_FIRST;
    const bool bothXyz = model->inputSpace == SPACE_XYZ && model->outputSpace == SPACE_XYZ;
    const double scale = lightness && bothXyz ? 32768.0 / 65535.0 : 1.0;
    const double inverseScale = lightness && bothXyz ? 65535.0 / 32768.0 : 1.0;
    // 8-bit Lab input tables widen by 256 so that 128 lands on the neutral 32768; read at 256ths,
    // they lead to grid positions like any others.
    const bool labInput = LabSide(d, model->inputSpace);
    const u32 inputFactor = model->inputSpace == SPACE_LAB && !labInput ? 256 : 257;

    NodeInputs n;
    PlainNodeInputs(n, points);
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
        u16 *table = InputTable(object.get(), c);
        if (lightness) {
            if (!ExpandCurveToLightness(model->inputSpace, curve.count, curve.entries, table,
                                        scale) ||
                !LightnessNodeInputs(model->inputSpace, inverseScale, points, n.at[c]))
                return nullptr;
        } else if (labInput) {
            if (!ExpandLabCurve(curve.entries, table)) return nullptr;
        } else if (!ExpandCurve(curve.count, curve.entries, table)) {
            return nullptr;
        }
        ValuesToPositions(table, points);
    }

    u16 *grid = Grid(object.get());
    const u32 nodes = NodeCount(object.get());
    if (!lightness && d.gridPoints == points) {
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

    if (wide) {
        const std::size_t values = std::size_t(nodes) * outputs;
        BlockGuard<double> xyz(AllocBlock(values * sizeof(double)));
        if (!xyz) {
            Fail(QV2_ERR_NO_MEMORY);
            return nullptr;
        }
        if (d.gridPoints == points) {
            for (std::size_t v = 0; v < values; ++v) xyz.get()[v] = double(d.wideGrid[v]) * 65535.0;
        } else if (!SampleGrid(
                       n, inputs, outputs, xyz.get(), [&](const u16 *p, u32 count, double *out) {
                           return InterpolateModelPrecise(model, p, nullptr, count, false, out);
                       })) {
            return nullptr;
        }
        for (std::size_t v = 0; v < values; ++v) {
            const double code = xyz.get()[v] + 0.5;
            grid[v] = code <= 0 ? u16(0) : code >= 65535 ? u16(65535) : u16(code);
            xyz.get()[v] /= 32768.0;
        }
        if (!KeepWideNodes(object.get(), xyz.release())) return nullptr;
    }

    if (!ExpandLutOutputCurves(d, model->outputSpace, object.get())) return nullptr;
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
    BlockGuard<> y(NewStage(xh.inputChannels, outputs, xh.gridPoints,
                            withInput ? TABLES_BOTH : TABLES_NO_INPUT, xh.inputSpace,
                            model->outputSpace));
    if (!y) return nullptr;
    if (withInput)
        std::memcpy(InputTable(y.get(), 0), InputTable(x, 0),
                    std::size_t(xh.inputChannels) * TABLE_ENTRIES * sizeof(u16));

    Interpolators curves;
    for (u32 c = 0; c < mi; ++c) {
        u16 buffer[256];
        const LutCurve curve = ModelInputCurve(d, c, 257, buffer);
        const u16 *knots = LabSide(d, model->inputSpace) ? LabKnots() : nullptr;
        if (!curves.Init(c, curve.entries, curve.count, knots)) return nullptr;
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

    if (!ExpandLutOutputCurves(d, model->outputSpace, y.get())) return nullptr;
    return y.release();
}

}  // namespace

void ClearWideNodes() { DropWideNodes(); }

const double *WideNodesOf(const void *object) {
    if (object == nullptr || wideNodes.object != object || wideNodes.values != GridValues(object) ||
        std::memcmp(wideNodes.grid, ObjectSection<u16>(object, ObjectHeader(object).gridOffset),
                    wideNodes.values * sizeof(u16)) != 0)
        return nullptr;
    return wideNodes.xyz;
}

u32 AdaptWideNodes(const void *object, const LinkRecord *link) {
    if (wideNodes.object != object) return 1;
    if (link->first.pcs != SPACE_XYZ || link->second.pcs != SPACE_XYZ) {
        DropWideNodes();
        return 1;
    }
    if (!AdaptLinkReal(link, wideNodes.xyz, wideNodes.xyz, u32(wideNodes.values / 3))) return 0;
    std::memcpy(wideNodes.grid, ObjectSection<u16>(object, ObjectHeader(object).gridOffset),
                wideNodes.values * sizeof(u16));
    return 1;
}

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
    const u32 points = StageGridPoints(3);
    BlockGuard<> object(
        NewStage(3, 3, points, TABLES_NO_OUTPUT, model->inputSpace, model->outputSpace));
    if (!object) return nullptr;

    // Per-channel scales of the XYZ-to-XYZ lightness domain; 1.0 for every other pair.
    constexpr double XYZ_SCALE[3][2] = {{0.4278298196717654, 2.337377980728899},
                                        {0.41255629510948344, 2.4239116257688464},
                                        {0.5000076295109483, 1.999969482421875}};
    const bool lightness = kind == TABLES_LIGHTNESS_FIRST;
    const bool bothXyz = model->inputSpace == SPACE_XYZ && model->outputSpace == SPACE_XYZ;
    NodeInputs n;
    PlainNodeInputs(n, points);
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
        u16 *table = InputTable(object.get(), c);
        if (lightness) {
            const double s = bothXyz ? XYZ_SCALE[c][0] : 1.0;
            const double inverse = bothXyz ? XYZ_SCALE[c][1] : 1.0;
            if (!ExpandCurveToLightness(model->inputSpace, curve.count, curve.entries, table, s) ||
                !LightnessNodeInputs(model->inputSpace, inverse, points, n.at[c]))
                return nullptr;
        } else if (!ExpandCurve(curve.count, curve.entries, table)) {
            return nullptr;
        }
        ValuesToPositions(table, points);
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
    BlockGuard<> y(
        NewStage(xh.inputChannels, 3, xh.gridPoints, tables, xh.inputSpace, model->outputSpace));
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
    u32 nodes = NodeCount(x);
    // Unclipped XYZ of a precise build goes through the inverse matrix as it stands, and only
    // the device values are limited, as an evaluation in real numbers does (a colour beyond
    // twice the white keeps its hue instead of turning towards the white).
    if (const double *wide = inverse && IdentityTables(fold, 3) ? WideNodesOf(x) : nullptr) {
        for (u32 k = 0; k < nodes; ++k)
            for (u32 r = 0; r < 3; ++r) {
                double v = 0.5;
                for (u32 c = 0; c < 3; ++c)
                    v += double(fm.m[r * 3 + c]) * wide[std::size_t(k) * 3 + c];
                yGrid[std::size_t(k) * 3 + r] = v <= 0 ? u16(0) : v >= 65535 ? u16(65535) : u16(v);
            }
        nodes = 0;
    }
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

#include "profile/version4_elements.h"

#include <cmath>
#include <cstring>

#include "core/byte_order.h"
#include "core/heap.h"
#include "core/signatures.h"
#include "core/status.h"
#include "profile/tag_elements.h"

namespace qv2 {

namespace {

constexpr u32 MAX_CHANNELS = 15;
// Grids of sampled stages: fine enough for the colours of the converted table to stay within a
// fraction of an 8-bit step of the table's own, and fixed, so that the work of a conversion (at
// every load of the tag) has a bound whatever grid the element declares.
constexpr u32 SAMPLED_GRID_3 = 33;
constexpr u32 SAMPLED_GRID_4 = 17;
constexpr u64 U32_LIMIT = 0xFFFFFFFFull;

// ---- Tone curves ('curv' or 'para' inside a table, 'para' as a tag) -------------------------

struct Curve {
    enum Kind { IDENTITY, GAMMA, TABLE, PARAMETRIC } kind;
    u32 count;          // TABLE: entries
    const u8 *entries;  // TABLE: big-endian u16
    u16 function;       // PARAMETRIC: 0..4
    double p[7];        // GAMMA: p[0]; PARAMETRIC: g, a, b, c, d, e, f
    u32 elementSize;    // bytes of the curve's element
};

constexpr u32 PARAMETER_COUNT[5] = {1, 3, 4, 5, 7};

double S15(const u8 *p) { return double(s32(ReadBE32(p))) / 65536.0; }

// One curve element at `at` of an element of `size` bytes; false when it is damaged.
bool ParseCurve(const u8 *e, u64 size, u64 at, Curve &c) {
    if (at + 12 > size) return false;
    const u8 *p = e + at;
    c = Curve{};
    const u32 type = ReadBE32(p);
    if (type == TYPE_CURV) {
        const u64 count = ReadBE32(p + 8);
        if (at + 12 + 2 * count > size) return false;
        c.elementSize = u32(12 + 2 * count);
        if (count == 0) {
            c.kind = Curve::IDENTITY;
        } else if (count == 1) {
            c.kind = Curve::GAMMA;
            c.p[0] = ReadBE16(p + 12) / 256.0;
        } else {
            c.kind = Curve::TABLE;
            c.count = u32(count);
            c.entries = p + 12;
        }
        return true;
    }
    if (type != TYPE_PARA) return false;
    const u16 function = ReadBE16(p + 8);
    if (function > 4) return false;
    const u32 n = PARAMETER_COUNT[function];
    if (at + 12 + 4ull * n > size) return false;
    c.kind = Curve::PARAMETRIC;
    c.function = function;
    for (u32 k = 0; k < n; ++k) c.p[k] = S15(p + 12 + 4 * k);
    c.elementSize = 12 + 4 * n;
    return true;
}

// `count` curves one after the other from `at`, each starting at a multiple of 4.
bool ParseCurves(const u8 *e, u64 size, u64 at, u32 count, Curve *curves) {
    for (u32 k = 0; k < count; ++k) {
        if (!ParseCurve(e, size, at, curves[k])) return false;
        at += (u64(curves[k].elementSize) + 3) & ~u64(3);
    }
    return true;
}

inline double Clip(double v) { return v > 0.0 ? (v < 1.0 ? v : 1.0) : 0.0; }  // NaN gives 0

inline double Power(double base, double exponent) {
    return base > 0.0 ? std::pow(base, exponent) : 0.0;
}

// The curve at x in 0..1: tables interpolated linearly between their entries, as their type
// defines; results limited to 0..1 unless `wide` (the functions then reach where they reach).
double CurveAt(const Curve &c, double x, bool wide = false) {
    x = Clip(x);
    const auto limit = [wide](double y) { return wide ? (y == y ? y : 0.0) : Clip(y); };
    switch (c.kind) {
        case Curve::IDENTITY:
            return x;
        case Curve::GAMMA:
            return limit(Power(x, c.p[0]));
        case Curve::TABLE: {
            const double position = x * double(c.count - 1);
            u32 k = u32(position);
            if (k >= c.count - 1) k = c.count - 2;
            const double f = position - double(k);
            const double y0 = ReadBE16(c.entries + 2 * k), y1 = ReadBE16(c.entries + 2 * k + 2);
            return Clip((y0 + (y1 - y0) * f) / 65535.0);
        }
        case Curve::PARAMETRIC:
            break;
    }
    const double *p = c.p;
    const double g = p[0], a = p[1], b = p[2];
    switch (c.function) {
        case 0:
            return limit(Power(x, g));
        case 1:
            return limit(a * x + b >= 0.0 ? Power(a * x + b, g) : 0.0);
        case 2:
            return limit(a * x + b >= 0.0 ? Power(a * x + b, g) + p[3] : p[3]);
        case 3:
            return limit(x >= p[4] ? Power(a * x + b, g) : p[3] * x);
        default:
            return limit(x >= p[4] ? Power(a * x + b, g) + p[5] : p[3] * x + p[6]);
    }
}

bool IsIdentity(const Curve &c) {
    return c.kind == Curve::IDENTITY || (c.kind == Curve::GAMMA && c.p[0] == 1.0) ||
           (c.kind == Curve::PARAMETRIC && c.function == 0 && c.p[0] == 1.0);
}

u16 Code(double v) { return u16(Clip(v) * 65535.0 + 0.5); }

// ---- 'para' tags -------------------------------------------------------------------------------

Version4Conversion ConvertParametric(const u8 *file, u32 size, u8 **converted, u32 *convertedSize) {
    Curve c;
    if (!ParseCurve(file, size, 0, c)) {
        ProfileFail(QV2_ERR_FILE_DATA);
        return Version4Conversion::FAILED;
    }
    // A pure gamma that a u8Fixed8 number holds exactly stays a gamma; anything else is sampled.
    const double gamma256 = c.p[0] * 256.0;
    const bool gamma = c.function == 0 && gamma256 >= 1.0 && gamma256 <= 65535.0 &&
                       gamma256 == std::floor(gamma256);
    const u32 count = gamma ? 1 : SAMPLED_CURVE_ENTRIES;
    const u32 bytes = 12 + 2 * count;
    u8 *e = static_cast<u8 *>(AllocBlock(bytes));
    if (e == nullptr) {
        ProfileFail(QV2_ERR_NO_MEMORY);
        return Version4Conversion::FAILED;
    }
    std::memset(e, 0, bytes);
    StoreAt<u32>(e, 0, TYPE_CURV);
    StoreAt<u32>(e, 8, count);
    if (gamma) {
        StoreAt<u16>(e, 12, u16(gamma256));
    } else {
        for (u32 k = 0; k < count; ++k)
            StoreAt<u16>(e, 12 + 2 * k, Code(CurveAt(c, double(k) / double(count - 1))));
    }
    *converted = e;
    *convertedSize = bytes;
    return Version4Conversion::CONVERTED;
}

// ---- 'mAB ' and 'mBA ' tables -----------------------------------------------------------------

struct Clut {
    u32 inputs, outputs;
    u32 grid[MAX_CHANNELS];
    u32 precision;  // bytes per value, 1 or 2
    const u8 *data;
    u64 nodes;
};

// A stage of the table, in the order values pass through it.
struct Stage {
    enum Kind { CURVES, MATRIX, GRID } kind;
    const Curve *curves;   // CURVES: one per channel
    const double *matrix;  // MATRIX: 3x3 row by row, then three offsets
    const Clut *clut;      // GRID
};

struct Table {
    u32 inputs, outputs;
    Curve a[MAX_CHANNELS], m[MAX_CHANNELS], b[MAX_CHANNELS];
    double matrix[12];
    Clut clut;
    Stage stages[5];
    u32 stageCount;
};

bool ParseClut(const u8 *e, u64 size, u64 at, u32 inputs, u32 outputs, Clut &c) {
    if (at + 20 > size) return false;
    c = Clut{};
    c.inputs = inputs;
    c.outputs = outputs;
    u64 nodes = 1;
    for (u32 k = 0; k < inputs; ++k) {
        c.grid[k] = e[at + k];
        if (c.grid[k] < 2) return false;
        nodes *= c.grid[k];
        if (nodes > U32_LIMIT) return false;
    }
    c.precision = e[at + 16];
    if (c.precision != 1 && c.precision != 2) return false;
    c.nodes = nodes;
    if (at + 20 + nodes * outputs * c.precision > size) return false;
    c.data = e + at + 20;
    return true;
}

// The value of grid entry `index` on the 0..1 scale.
inline double ClutValue(const Clut &c, u64 index) {
    return c.precision == 2 ? ReadBE16(c.data + 2 * index) / 65535.0 : c.data[index] / 255.0;
}

// The grid at x (inputs values in 0..1), simplex interpolation: the axes by falling fraction, a
// walk of vertices from the cell's base node to its opposite corner.
void ClutAt(const Clut &c, const double *x, double *out) {
    u64 stride[MAX_CHANNELS];
    u64 s = c.outputs;
    for (u32 a = c.inputs; a-- > 0;) {
        stride[a] = s;
        s *= c.grid[a];
    }
    u64 base = 0;
    double f[MAX_CHANNELS];
    u32 order[MAX_CHANNELS];
    for (u32 a = 0; a < c.inputs; ++a) {
        const double position = Clip(x[a]) * double(c.grid[a] - 1);
        u32 cell = u32(position);
        if (cell > c.grid[a] - 2) cell = c.grid[a] - 2;
        f[a] = position - double(cell);
        base += cell * stride[a];
        // Insertion by falling fraction, equal fractions in axis order.
        u32 j = a;
        for (; j > 0 && f[order[j - 1]] < f[a]; --j) order[j] = order[j - 1];
        order[j] = a;
    }
    for (u32 o = 0; o < c.outputs; ++o) {
        const double v0 = ClutValue(c, base + o);
        double v = v0, previous = v0;
        u64 vertex = base;
        for (u32 j = 0; j < c.inputs; ++j) {
            vertex += stride[order[j]];
            const double next = ClutValue(c, vertex + o);
            v += (next - previous) * f[order[j]];
            previous = next;
        }
        out[o] = Clip(v);
    }
}

// The stages from index `first` to `last` (not included) at the values in v (channels of the
// first stage's input), in place; `channels` is updated as grids change it. Curves and matrices
// limit their results to 0..1 unless `wide` (grids take their inputs limited either way).
void RunStages(const Table &t, u32 first, u32 last, double *v, u32 &channels, bool wide = false) {
    for (u32 s = first; s < last; ++s) {
        const Stage &stage = t.stages[s];
        switch (stage.kind) {
            case Stage::CURVES:
                for (u32 c = 0; c < channels; ++c) v[c] = CurveAt(stage.curves[c], v[c], wide);
                break;
            case Stage::MATRIX: {
                const double *m = stage.matrix;
                double r[3];
                for (u32 k = 0; k < 3; ++k) {
                    r[k] = m[3 * k] * v[0] + m[3 * k + 1] * v[1] + m[3 * k + 2] * v[2] + m[9 + k];
                    r[k] = wide ? (r[k] == r[k] ? r[k] : 0.0) : Clip(r[k]);
                }
                for (u32 k = 0; k < 3; ++k) v[k] = r[k];
                break;
            }
            case Stage::GRID: {
                double r[MAX_CHANNELS];
                ClutAt(*stage.clut, v, r);
                channels = stage.clut->outputs;
                for (u32 c = 0; c < channels; ++c) v[c] = r[c];
                break;
            }
        }
    }
}

// Reads the table's header, curves, matrix and grid; false when anything is out of range.
bool ParseTable(const u8 *e, u32 size, bool forward, Table &t) {
    if (size < 32) return false;
    t.inputs = e[8];
    t.outputs = e[9];
    if (t.inputs < 1 || t.inputs > MAX_CHANNELS || t.outputs < 1 || t.outputs > MAX_CHANNELS)
        return false;
    const u32 offB = ReadBE32(e + 12), offMatrix = ReadBE32(e + 16), offM = ReadBE32(e + 20);
    const u32 offClut = ReadBE32(e + 24), offA = ReadBE32(e + 28);
    if (offB == 0) return false;  // the B curves are always there
    if (offClut == 0 && t.inputs != t.outputs) return false;
    // The channel count at the matrix and the M curves: the PCS side of the grid.
    const u32 pcsSide = forward ? t.outputs : t.inputs;
    const u32 deviceSide = forward ? t.inputs : t.outputs;
    if (offMatrix != 0 && pcsSide != 3) return false;
    if (!ParseCurves(e, size, offB, pcsSide, t.b)) return false;
    if (offM != 0 && !ParseCurves(e, size, offM, pcsSide, t.m)) return false;
    if (offA != 0 && !ParseCurves(e, size, offA, deviceSide, t.a)) return false;
    if (offMatrix != 0) {
        if (u64(offMatrix) + 48 > size) return false;
        for (u32 k = 0; k < 12; ++k) t.matrix[k] = S15(e + offMatrix + 4 * k);
    }
    if (offClut != 0 && !ParseClut(e, size, offClut, t.inputs, t.outputs, t.clut)) return false;
    // The stages in the order values pass them.
    t.stageCount = 0;
    auto add = [&](Stage::Kind kind, const Curve *curves, const double *matrix, const Clut *clut) {
        t.stages[t.stageCount++] = Stage{kind, curves, matrix, clut};
    };
    if (forward) {
        if (offA != 0) add(Stage::CURVES, t.a, nullptr, nullptr);
        if (offClut != 0) add(Stage::GRID, nullptr, nullptr, &t.clut);
        if (offM != 0) add(Stage::CURVES, t.m, nullptr, nullptr);
        if (offMatrix != 0) add(Stage::MATRIX, nullptr, t.matrix, nullptr);
        add(Stage::CURVES, t.b, nullptr, nullptr);
    } else {
        add(Stage::CURVES, t.b, nullptr, nullptr);
        if (offMatrix != 0) add(Stage::MATRIX, nullptr, t.matrix, nullptr);
        if (offM != 0) add(Stage::CURVES, t.m, nullptr, nullptr);
        if (offClut != 0) add(Stage::GRID, nullptr, nullptr, &t.clut);
        if (offA != 0) add(Stage::CURVES, t.a, nullptr, nullptr);
    }
    return true;
}

bool AllIdentity(const Curve *curves, u32 count) {
    for (u32 c = 0; c < count; ++c)
        if (!IsIdentity(curves[c])) return false;
    return true;
}

bool IsIdentityMatrix(const double *m) {
    for (u32 k = 0; k < 12; ++k)
        if (m[k] != (k == 0 || k == 4 || k == 8 ? 1.0 : 0.0)) return false;
    return true;
}

// A two-point grid whose corners hold their own coordinates: the identity.
bool IsIdentityGrid(const Clut &c) {
    if (c.inputs != c.outputs) return false;
    const double full = c.precision == 2 ? 65535.0 : 255.0;
    for (u32 a = 0; a < c.inputs; ++a)
        if (c.grid[a] != 2) return false;
    for (u64 node = 0; node < c.nodes; ++node)
        for (u32 o = 0; o < c.outputs; ++o) {
            // First input slowest: output o's coordinate is bit (inputs - 1 - o) of the node.
            const bool high = ((node >> (c.inputs - 1 - o)) & 1u) != 0;
            if (ClutValue(c, node * c.outputs + o) * full != (high ? full : 0.0)) return false;
        }
    return true;
}

// A stage that changes nothing: identity curves, the identity matrix without offsets, or a
// two-point identity grid.
bool IsPassThrough(const Stage &s, u32 channels) {
    if (s.kind == Stage::CURVES) return AllIdentity(s.curves, channels);
    if (s.kind == Stage::GRID) return IsIdentityGrid(*s.clut);
    return s.kind == Stage::MATRIX && IsIdentityMatrix(s.matrix);
}

// CIE lightness on 0..1 (1 = L* 100) of a relative luminance, and back.
double LightnessOf(double y) {
    return y > 0.008856 ? 1.16 * std::cbrt(y) - 0.16 : y > 0.0 ? 9.0329 * y : 0.0;
}
double LightFromLightness(double l) {
    if (l > 0.08) {
        const double f = (l + 0.16) / 1.16;
        return f * f * f;
    }
    return l / 9.0329;
}

// The perceptual encoding of high luminance (ITU-R BT.2100 PQ) of a relative luminance y, with
// the connection space's white (1.0) taken as 100 cd/m2, and back: where values reach far beyond
// the white, nodes evenly spaced in it leave the colours up to the white half of them, where
// lightness would leave them a tenth.
constexpr double PQ_M1 = 2610.0 / 16384, PQ_M2 = 2523.0 / 4096 * 128, PQ_C1 = 3424.0 / 4096,
                 PQ_C2 = 2413.0 / 4096 * 32, PQ_C3 = 2392.0 / 4096 * 32;
double PqOf(double y) {
    const double p = std::pow(y > 0.0 ? y / 100.0 : 0.0, PQ_M1);
    return std::pow((PQ_C1 + PQ_C2 * p) / (1 + PQ_C3 * p), PQ_M2);
}
double LightFromPq(double e) {
    const double p = std::pow(e > 0.0 ? e : 0.0, 1.0 / PQ_M2);
    const double d = PQ_C2 - PQ_C3 * p;
    return d > 0.0 ? 100.0 * std::pow(std::fmax(p - PQ_C1, 0.0) / d, 1.0 / PQ_M1) : 0.0;
}

// A run of curve stages that values pass one after the other (none: the identity).
struct CurveRun {
    const Curve *sets[4];
    u32 count;
};

double RunAt(const CurveRun &run, u32 channel, double x, bool wide = false) {
    for (u32 k = 0; k < run.count; ++k) x = CurveAt(run.sets[k][channel], x, wide);
    return x;
}

// The matrix (3x3 and offsets) on the unit cube's corners as a two-point grid, first input
// slowest; false when a corner leaves 0..1, where the grid would clip what the matrix does not.
bool MatrixCorners(const double *m, u16 *grid) {
    for (u32 node = 0; node < 8; ++node)
        for (u32 r = 0; r < 3; ++r) {
            double v = m[9 + r];
            for (u32 a = 0; a < 3; ++a)
                if ((node >> (2 - a)) & 1u) v += m[3 * r + a];
            if (!(v >= 0.0 && v <= 1.0)) return false;
            grid[node * 3 + r] = Code(v);
        }
    return true;
}

// Entries per table of a curve run made into 'mft2' tables: the curves' own count when one set
// of tables of one length (their entries are kept), 2 for identities, otherwise sampled.
// Positions that are moved (version 2 Lab codes into version 4 ones) always take sampling.
u32 TableEntries(const CurveRun &run, u32 channels, bool moved) {
    if (moved) return SAMPLED_CURVE_ENTRIES;
    if (run.count == 0) return 2;
    if (run.count > 1) return SAMPLED_CURVE_ENTRIES;
    const Curve *curves = run.sets[0];
    if (AllIdentity(curves, channels)) return 2;
    const u32 count = curves[0].kind == Curve::TABLE ? curves[0].count : 0;
    if (count < 2 || count > 65535) return SAMPLED_CURVE_ENTRIES;
    for (u32 c = 1; c < channels; ++c)
        if (curves[c].kind != Curve::TABLE || curves[c].count != count)
            return SAMPLED_CURVE_ENTRIES;
    return count;
}

// Version 4 Lab codes run to 65535 where version 2 ones stop at 65280 (both a and b scaled
// alike): a version 2 code u is the version 4 code u x 65535 / 65280.
constexpr double LAB_V2_TO_V4 = 65535.0 / 65280.0;

// Fills `entries` tables of `channels` curves (an empty run: identities). Input tables take
// version 2 Lab codes when `lab` (converted to version 4 before the curves); output tables give
// them.
void FillTables(const CurveRun &run, u32 channels, u32 entries, bool input, bool lab, u16 *out) {
    for (u32 c = 0; c < channels; ++c) {
        for (u32 k = 0; k < entries; ++k) {
            double x = double(k) / double(entries - 1);
            if (input && lab) x = Clip(x * LAB_V2_TO_V4);
            double y = RunAt(run, c, x);
            if (!input && lab) y /= LAB_V2_TO_V4;
            out[c * entries + k] = Code(y);
        }
    }
}

Version4Conversion Damaged() {
    ProfileFail(QV2_ERR_FILE_DATA);
    return Version4Conversion::FAILED;
}

Version4Conversion ConvertTable(const IccHeader &header, const u8 *file, u32 size, bool forward,
                                u8 **converted, u32 *convertedSize, u32 *wideValues) {
    BlockGuard<Table> guard(AllocBlock(sizeof(Table)));
    if (!guard) {
        ProfileFail(QV2_ERR_NO_MEMORY);
        return Version4Conversion::FAILED;
    }
    Table &t = *guard.get();
    t = Table{};
    if (!ParseTable(file, size, forward, t)) return Damaged();
    const u32 i = t.inputs, o = t.outputs;
    // Lab on either side is in the version 4 encoding; the version 2 form takes version 2 codes.
    const u32 inputSpace = forward ? header.colourSpace : header.pcs;
    const u32 outputSpace = forward ? header.pcs : header.colourSpace;
    const bool labIn = inputSpace == SPACE_LAB, labOut = outputSpace == SPACE_LAB;

    // Stages that change nothing are dropped. Curves and matrices are kept as what they are
    // wherever the version 2 form has a place for them: the curves that lead (and those that
    // end) become the input (output) tables, one run of them composed; a matrix that leads an
    // XYZ-side reverse table becomes the form's matrix; a lone matrix between the curves becomes
    // a two-point grid, which interpolation reproduces exactly. What is left between the curves
    // is copied when it is one grid with one size on every axis, sampled otherwise.
    u32 kept[5], keptCount = 0;
    {
        u32 channels = i;
        for (u32 s = 0; s < t.stageCount; ++s) {
            if (!IsPassThrough(t.stages[s], channels)) kept[keptCount++] = s;
            if (t.stages[s].kind == Stage::GRID) channels = o;
        }
    }
    u32 from = 0, to = keptCount;
    const double *leadingMatrix = nullptr;
    if (!forward && inputSpace == SPACE_XYZ && from < to &&
        t.stages[kept[from]].kind == Stage::MATRIX) {
        const double *m = t.stages[kept[from]].matrix;
        if (m[9] == 0.0 && m[10] == 0.0 && m[11] == 0.0) {
            leadingMatrix = m;
            ++from;
        }
    }
    CurveRun inCurves{}, outCurves{};
    while (from < to && t.stages[kept[from]].kind == Stage::CURVES)
        inCurves.sets[inCurves.count++] = t.stages[kept[from++]].curves;
    u32 outFirst = to;
    while (outFirst > from && t.stages[kept[outFirst - 1]].kind == Stage::CURVES) --outFirst;
    for (u32 k = outFirst; k < to; ++k)
        outCurves.sets[outCurves.count++] = t.stages[kept[k]].curves;
    to = outFirst;
    const u32 middleCount = to - from;
    bool copyGrid = false, matrixGrid = false, sample = false;
    u32 g = 2;
    u16 corners[24];
    if (middleCount == 1 && t.stages[kept[from]].kind == Stage::GRID) {
        copyGrid = true;
        g = t.clut.grid[0];
        for (u32 k = 1; k < i; ++k) copyGrid = copyGrid && t.clut.grid[k] == g;
    } else if (middleCount == 1 && t.stages[kept[from]].kind == Stage::MATRIX) {
        matrixGrid = MatrixCorners(t.stages[kept[from]].matrix, corners);
    }
    // Curves into linear light and a matrix to XYZ make a matrix-shaper. Its grid is reached
    // through the lightness of the curves' values, where the nodes follow the eye, as a
    // matrix-shaper source's grid is: nodes evenly spaced in linear light would put the dark
    // colours, where the connection space changes fastest, into the first cell.
    const bool shaper = forward && outputSpace == SPACE_XYZ && inCurves.count > 0 &&
                        middleCount == 1 && t.stages[kept[from]].kind == Stage::MATRIX;
    if (shaper) matrixGrid = false;
    if (middleCount > 0 && !copyGrid && !matrixGrid) {
        // Only the models' input counts are worth sampling.
        if (i != 3 && i != 4) return Version4Conversion::KEPT;
        sample = true;
        g = i == 3 ? SAMPLED_GRID_3 : SAMPLED_GRID_4;
    }
    // The stages sampled: those from the first kept one between the curves to the last (the
    // dropped ones among them change nothing).
    const u32 sampleFirst = middleCount > 0 ? kept[from] : 0;
    const u32 sampleLast = middleCount > 0 ? kept[to - 1] + 1 : 0;
    // With no stage between the curves (input and output counts are then equal) the grid is the
    // two-point identity, which simplex interpolation reproduces exactly.
    const u32 n = shaper ? SAMPLED_CURVE_ENTRIES : TableEntries(inCurves, i, labIn);
    const u32 m = TableEntries(outCurves, o, false);
    u64 nodes = 1;
    for (u32 k = 0; k < i; ++k) nodes *= g;
    const u64 values = u64(n) * i + nodes * o + u64(m) * o;
    const u64 bytes = 52 + 2 * values;
    if (g > 255 || bytes > U32_LIMIT) return Version4Conversion::KEPT;
    // A sampled table into XYZ with nothing after its grid may reach far beyond the 16-bit range
    // (high-dynamic-range profiles: 100 times the white): its values are kept unclipped too, for
    // the builders that can carry them.
    // A matrix-shaper's curves may lead beyond 1 too (to `reach`): its unclipped form's input
    // tables then lead to the PQ codes of the curves' values over that of `reach` (see PqOf).
    const bool keepWide = sample && forward && outputSpace == SPACE_XYZ && outCurves.count == 0;
    double reach = 1.0;
    if (keepWide && shaper)
        for (u32 c = 0; c < i; ++c)
            for (u32 k = 0; k < n; ++k) {
                const double y = RunAt(inCurves, c, double(k) / (n - 1), true);
                reach = y > reach && y < 1e6 ? y : reach;
            }
    const u64 wideTableBytes = (2 * u64(n) * i + 3) & ~u64(3);
    const u64 wideBytes =
        keepWide ? u64(WideGridOffset(u32(bytes))) - bytes + wideTableBytes + 4 * nodes * o : 0;
    if (bytes + wideBytes > U32_LIMIT) return Version4Conversion::KEPT;

    u8 *e = static_cast<u8 *>(AllocBlock(std::size_t(bytes + wideBytes)));
    if (e == nullptr) {
        ProfileFail(QV2_ERR_NO_MEMORY);
        return Version4Conversion::FAILED;
    }
    std::memset(e, 0, std::size_t(bytes + wideBytes));
    u16 *wideTables = keepWide ? reinterpret_cast<u16 *>(e + WideGridOffset(u32(bytes))) : nullptr;
    float *wide = keepWide
                      ? reinterpret_cast<float *>(e + WideGridOffset(u32(bytes)) + wideTableBytes)
                      : nullptr;
    bool beyond = reach > 1.0;
    const double pqReach = PqOf(reach);
    StoreAt<u32>(e, 0, TYPE_MFT2);
    e[8] = u8(i);
    e[9] = u8(o);
    e[10] = u8(g);
    for (u32 k = 0; k < 9; ++k)
        StoreAt<u32>(e, 12 + 4 * k,
                     leadingMatrix ? u32(ToFixed32(leadingMatrix[k], FIXED_S15F16))
                                   : (k % 4 == 0 ? 0x10000u : 0u));
    StoreAt<u16>(e, 48, u16(n));
    StoreAt<u16>(e, 50, u16(m));
    u16 *inTables = reinterpret_cast<u16 *>(e + 52);
    u16 *grid = inTables + std::size_t(n) * i;
    u16 *outTables = grid + std::size_t(nodes) * o;
    if (shaper) {
        for (u32 c = 0; c < i; ++c)
            for (u32 k = 0; k < n; ++k)
                inTables[c * n + k] = Code(LightnessOf(RunAt(inCurves, c, double(k) / (n - 1))));
        if (wideTables)
            for (u32 c = 0; c < i; ++c)
                for (u32 k = 0; k < n; ++k)
                    wideTables[c * n + k] =
                        reach > 1.0
                            ? Code(PqOf(RunAt(inCurves, c, double(k) / (n - 1), true)) / pqReach)
                            : inTables[c * n + k];
    } else {
        FillTables(inCurves, i, n, true, labIn, inTables);
        if (wideTables) std::memcpy(wideTables, inTables, 2 * std::size_t(n) * i);
    }
    FillTables(outCurves, o, m, false, labOut, outTables);
    if (matrixGrid) {
        std::memcpy(grid, corners, sizeof corners);
    } else if (copyGrid) {
        for (u64 v = 0; v < nodes * o; ++v)
            grid[v] =
                t.clut.precision == 2 ? ReadBE16(t.clut.data + 2 * v) : u16(t.clut.data[v] * 257u);
    } else {
        // Every node, first input slowest: the stages between the curves at its position.
        u32 index[MAX_CHANNELS] = {};
        for (u64 node = 0; node < nodes; ++node) {
            double v[MAX_CHANNELS] = {}, u[MAX_CHANNELS] = {};
            for (u32 a = 0; a < i; ++a) {
                v[a] = double(index[a]) / double(g - 1);
                if (shaper) v[a] = LightFromLightness(v[a]);
                u[a] = shaper && reach > 1.0
                           ? LightFromPq(double(index[a]) / double(g - 1) * pqReach)
                           : v[a];
            }
            u32 channels = i;
            if (sample) RunStages(t, sampleFirst, sampleLast, v, channels);
            for (u32 c = 0; c < o; ++c) grid[node * o + c] = Code(v[c]);
            if (wide) {
                channels = i;
                RunStages(t, sampleFirst, sampleLast, u, channels, true);
                for (u32 c = 0; c < o; ++c) {
                    wide[node * o + c] = float(u[c] > 1e6 ? 1e6 : u[c] < -1e6 ? -1e6 : u[c]);
                    beyond = beyond || u[c] < 0.0 || u[c] > 1.0;
                }
            }
            for (u32 a = i; a-- > 0;) {
                if (++index[a] < g) break;
                index[a] = 0;
            }
        }
    }
    *converted = e;
    *convertedSize = u32(bytes);
    *wideValues = beyond ? u32(nodes * o) : 0;
    return Version4Conversion::CONVERTED;
}

bool IsLutTag(u32 tag, bool forward) {
    if (forward) return tag == TAG_A2B0 || tag == TAG_A2B1 || tag == TAG_A2B2;
    return tag == TAG_B2A0 || tag == TAG_B2A1 || tag == TAG_B2A2;
}

bool IsCurveTag(u32 tag) {
    return tag == TAG_RTRC || tag == TAG_GTRC || tag == TAG_BTRC || tag == TAG_ITRC ||
           tag == TAG_KTRC;
}

// A loaded element of a type of the role. The reader turns every element's type word to host
// order; the rest of a type whose entry converts no fields ('mluc', 'sf32') stays as in the file.
const u8 *LoadedElement(ProfileHandle handle, u32 tag, ElementRole role, u32 *size) {
    ProfileObject *profile = ProfileOf(handle);
    if (profile == nullptr) return nullptr;
    const TagNode *node = ProfileFindTag(profile, tag);
    if (node == nullptr || node->element == nullptr) {
        ProfileFail(QV2_ERR_TAG_NOT_FOUND);
        return nullptr;
    }
    const u32 type = node->size >= 8 ? LoadAt<u32>(node->element, 0) : 0;
    if (RoleOfType(type) != role) {
        ProfileFail(QV2_ERR_TAG_TYPE);
        return nullptr;
    }
    *size = node->size;
    return node->element;
}

// Appends code point cp as UTF-8 if it fits; false when the text is full.
bool PutUtf8(char *text, u32 capacity, u32 &length, u32 cp) {
    u8 bytes[4];
    u32 n;
    if (cp < 0x80) {
        bytes[0] = u8(cp);
        n = 1;
    } else if (cp < 0x800) {
        bytes[0] = u8(0xC0 | (cp >> 6));
        bytes[1] = u8(0x80 | (cp & 0x3F));
        n = 2;
    } else if (cp < 0x10000) {
        bytes[0] = u8(0xE0 | (cp >> 12));
        bytes[1] = u8(0x80 | ((cp >> 6) & 0x3F));
        bytes[2] = u8(0x80 | (cp & 0x3F));
        n = 3;
    } else {
        bytes[0] = u8(0xF0 | (cp >> 18));
        bytes[1] = u8(0x80 | ((cp >> 12) & 0x3F));
        bytes[2] = u8(0x80 | ((cp >> 6) & 0x3F));
        bytes[3] = u8(0x80 | (cp & 0x3F));
        n = 4;
    }
    if (length + n + 1 > capacity) return false;
    std::memcpy(text + length, bytes, n);
    length += n;
    return true;
}

}  // namespace

Version4Conversion ConvertVersion4Element(const IccHeader &header, u32 tag, const u8 *file,
                                          u32 size, u8 **converted, u32 *convertedSize,
                                          u32 *wideValues) {
    if (file == nullptr || converted == nullptr || convertedSize == nullptr ||
        wideValues == nullptr || size < 4)
        return Version4Conversion::KEPT;
    *wideValues = 0;
    const ElementType *type = FindElementType(ReadBE32(file));
    if (type == nullptr || type->fromVersion4 == nullptr) return Version4Conversion::KEPT;
    return type->fromVersion4(header, tag, file, size, converted, convertedSize, wideValues);
}

Version4Conversion ConvertParaElement(const IccHeader &, u32 tag, const u8 *file, u32 size,
                                      u8 **converted, u32 *convertedSize, u32 *) {
    if (!IsCurveTag(tag)) return Version4Conversion::KEPT;
    return ConvertParametric(file, size, converted, convertedSize);
}

Version4Conversion ConvertMabElement(const IccHeader &header, u32 tag, const u8 *file, u32 size,
                                     u8 **converted, u32 *convertedSize, u32 *wideValues) {
    if (!IsLutTag(tag, true)) return Version4Conversion::KEPT;
    return ConvertTable(header, file, size, true, converted, convertedSize, wideValues);
}

Version4Conversion ConvertMbaElement(const IccHeader &header, u32 tag, const u8 *file, u32 size,
                                     u8 **converted, u32 *convertedSize, u32 *wideValues) {
    if (!IsLutTag(tag, false)) return Version4Conversion::KEPT;
    return ConvertTable(header, file, size, false, converted, convertedSize, wideValues);
}

u32 GetSf32Tag(ProfileHandle handle, u32 tag, s32 *values, u32 count) {
    if (values == nullptr) {
        if (ProfileOf(handle) == nullptr) return 0;
        return ProfileFail(QV2_ERR_INVALID_ARG);
    }
    u32 size = 0;
    const u8 *e = LoadedElement(handle, tag, ElementRole::NUMBERS, &size);
    if (e == nullptr) return 0;
    if (8 + 4ull * count > size) return ProfileFail(QV2_ERR_FILE_DATA);
    for (u32 k = 0; k < count; ++k) values[k] = s32(ReadBE32(e + 8 + 4 * k));
    return 1;
}

u32 ReadTextElement(const u8 *e, u32 size, char *text, u32 capacity) {
    // Host form: the text holds its NUL (checked by the reader).
    u32 length = 0;
    // Bytes beyond ASCII are taken as Latin-1, so that the result is always UTF-8.
    for (u64 k = 0; k < u64(size) - 8 && e[8 + k] != 0; ++k)
        if (!PutUtf8(text, capacity, length, e[8 + k])) break;
    text[length] = '\0';
    return 1;
}

u32 ReadDescElement(const u8 *e, u32 size, char *text, u32 capacity) {
    // Host form: the ASCII count, then the ASCII text.
    text[0] = '\0';
    const u64 count = LoadAt<u32>(e, 8);
    if (12 + count > size) return ProfileFail(QV2_ERR_FILE_DATA);
    u32 length = 0;
    for (u64 k = 0; k < count && e[12 + k] != 0; ++k)  // Latin-1 beyond ASCII, as above
        if (!PutUtf8(text, capacity, length, e[12 + k])) break;
    text[length] = '\0';
    return 1;
}

u32 ReadMlucElement(const u8 *e, u32 size, char *text, u32 capacity) {
    // File order: record count, record size, then records of language, country, length and
    // offset (from the element's start) of a UTF-16BE string.
    u32 length = 0;
    text[0] = '\0';
    if (size < 16) return ProfileFail(QV2_ERR_FILE_DATA);
    const u64 records = ReadBE32(e + 8), recordSize = ReadBE32(e + 12);
    if (records == 0) return 1;
    if (recordSize < 12 || 16 + records * recordSize > size) return ProfileFail(QV2_ERR_FILE_DATA);
    u64 chosen = 0;
    for (u64 r = 0; r < records; ++r) {
        if (ReadBE16(e + 16 + r * recordSize) == 0x656E) {  // 'en'
            chosen = r;
            break;
        }
    }
    const u8 *record = e + 16 + chosen * recordSize;
    const u64 bytes = ReadBE32(record + 4), offset = ReadBE32(record + 8);
    if (offset + bytes > size || bytes % 2 != 0) return ProfileFail(QV2_ERR_FILE_DATA);
    const u8 *units = e + offset;
    for (u64 k = 0; k + 1 < bytes; k += 2) {
        u32 cp = ReadBE16(units + k);
        if (cp >= 0xD800 && cp < 0xDC00 && k + 3 < bytes) {
            const u32 low = ReadBE16(units + k + 2);
            if (low >= 0xDC00 && low < 0xE000) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                k += 2;
            }
        }
        if (cp == 0) break;
        if (cp >= 0xD800 && cp < 0xE000) cp = 0xFFFD;  // a lone surrogate
        if (!PutUtf8(text, capacity, length, cp)) break;
    }
    text[length] = '\0';
    return 1;
}

u32 GetTextTag(ProfileHandle handle, u32 tag, char *text, u32 capacity) {
    if (text == nullptr || capacity == 0) {
        if (ProfileOf(handle) == nullptr) return 0;
        return ProfileFail(QV2_ERR_INVALID_ARG);
    }
    u32 size = 0;
    const u8 *e = LoadedElement(handle, tag, ElementRole::TEXT, &size);
    if (e == nullptr) return 0;
    return FindElementType(LoadAt<u32>(e, 0))->readText(e, size, text, capacity);
}

u32 ElementText(const u8 *e, u32 size, char *text, u32 capacity) {
    if (e == nullptr || text == nullptr || capacity == 0) return ProfileFail(QV2_ERR_INVALID_ARG);
    text[0] = '\0';
    const ElementType *type = size >= 4 ? FindElementType(LoadAt<u32>(e, 0)) : nullptr;
    if (type == nullptr || type->readText == nullptr) return ProfileFail(QV2_ERR_TAG_TYPE);
    if (size < type->fixedSize) return ProfileFail(QV2_ERR_FILE_DATA);
    return type->readText(e, size, text, capacity);
}

bool ReadCurveElement(const u8 *file, u32 size, QV2CurveInfo *out) {
    Curve c;
    if (file == nullptr || out == nullptr || !ParseCurve(file, size, 0, c)) return false;
    *out = QV2CurveInfo{};
    for (u32 k = 0; k < 7; ++k) out->parameters[k] = c.p[k];
    switch (c.kind) {
        case Curve::IDENTITY:
            out->kind = QV2_CURVE_IDENTITY;
            break;
        case Curve::GAMMA:
            out->kind = QV2_CURVE_GAMMA;
            break;
        case Curve::TABLE:
            out->kind = QV2_CURVE_TABLE;
            out->entries = c.count;
            break;
        case Curve::PARAMETRIC:
            out->kind = QV2_CURVE_PARAMETRIC;
            out->function = c.function;
            break;
    }
    return true;
}

bool SampleCurveElement(const u8 *file, u32 size, double *values, u32 count) {
    Curve c;
    if (file == nullptr || values == nullptr || count < 2 || !ParseCurve(file, size, 0, c))
        return false;
    for (u32 k = 0; k < count; ++k) values[k] = CurveAt(c, double(k) / double(count - 1));
    return true;
}

}  // namespace qv2

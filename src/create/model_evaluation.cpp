#include "create/model_evaluation.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "colour/pcs_encoding.h"
#include "core/heap.h"
#include "core/signatures.h"
#include "core/status.h"
#include "create/profile_model.h"

namespace qv2 {

namespace {

constexpr u32 TABLE_SIZE = 65536;

void ReleaseArrays(CurveInterpolator *ip) {
    FreeBlock(ip->c3);
    FreeBlock(ip->c2);
    FreeBlock(ip->slope);
    FreeBlock(ip->y);
    FreeBlock(ip->x);
    ip->c3 = ip->c2 = ip->slope = ip->x = nullptr;
    ip->y = nullptr;
    ip->n = 0;
}

bool InterpolatorReady(const CurveInterpolator *ip) {
    return ip && ip->n > 0 && ip->c3 && ip->c2 && ip->slope && ip->y && ip->x;
}

// A zero-width difference (equal knot positions) gets a flat tangent: such a knot only bounds
// intervals that evaluation never enters on sorted knots, and a flat tangent keeps every
// coefficient finite on unsorted ones.
double Slope(s32 dy, double dx) { return dx == 0.0 ? 0.0 : double(dy) / dx; }

// Interval lo with x[lo] <= v < x[lo + 1], for x[0] < v < x[n - 1].
inline s32 FindInterval(const double *x, s32 n, double v) {
    s32 lo = 0, hi = n - 1;
    while (hi - lo > 1) {
        const s32 mid = (lo + hi) / 2;
        if (v >= x[mid])
            lo = mid;
        else
            hi = mid;
    }
    return lo;
}

bool KnotsSorted(const CurveInterpolator &ip) {
    for (s32 k = 1; k < ip.n; ++k)
        if (!(ip.x[k - 1] <= ip.x[k])) return false;
    return true;
}

// The same interval on sorted knots, starting from a guessed position: a step or two from it
// when the knots are about evenly spread, else bisection.
inline s32 GuessInterval(const double *x, s32 n, double v, double position) {
    s32 lo = s32(position);
    if (lo > n - 2) lo = n - 2;
    for (u32 step = 0; step < 2; ++step) {
        if (v < x[lo])
            --lo;
        else if (v >= x[lo + 1])
            ++lo;
        else
            return lo;
    }
    return x[lo] <= v && v < x[lo + 1] ? lo : FindInterval(x, n, v);
}

inline double Segment(const CurveInterpolator &ip, s32 lo, double s) {
    return ip.c3[lo] * s * s * s + ip.c2[lo] * s * s + ip.slope[lo] * s + double(ip.y[lo]);
}

// The 16-bit value at v inside interval lo: limited to 0..65535 and truncated. Written so that a
// non-finite value on unsorted knots also lands on 0.
inline u16 ValueInInterval(const CurveInterpolator &ip, s32 lo, double v) {
    const double s = v - ip.x[lo];
    if (s == 0.0) return ip.y[lo];
    const double p = Segment(ip, lo, s);
    return p > 0.0 ? (p > 65535.0 ? u16(65535) : u16(p)) : u16(0);
}

inline u16 GammaCode(u32 i, double gamma) {
    return u16(std::pow(double(i) / 65535.0, gamma) * 65535.0 + 0.5);
}

// Exponent of the inverse of a u8Fixed8 gamma; a gamma of 0 has no finite inverse.
inline double InverseGamma(u16 entry) {
    return entry == 0 ? std::numeric_limits<double>::infinity() : 256.0 / double(entry);
}

void FillIdentity(u16 *table) {
    for (u32 i = 0; i < TABLE_SIZE; ++i) table[i] = u16(i);
}

// x86-64 ELF targets pick a table loop compiled for AVX2 at load time when the processor has it.
// GCC only: clang gives the clones' dispatcher a global symbol, which would be exported.
#if defined(__x86_64__) && defined(__ELF__) && defined(__GNUC__) && !defined(__clang__)
#define TABLE_LOOP_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define TABLE_LOOP_CLONES
#endif

// Entries first..stop-1 of a table, all inside interval lo and past its start: the value of
// ValueInInterval, in a loop simple enough to run several entries at a time (four with AVX2
// where the processor has it: the same multiplications and additions, none fused).
TABLE_LOOP_CLONES void FillInterval(const CurveInterpolator &ip, s32 lo, u32 first, u32 stop,
                                    u16 *table) {
    const double c3 = ip.c3[lo], c2 = ip.c2[lo], slope = ip.slope[lo], x0 = ip.x[lo];
    const double y0 = double(ip.y[lo]);
    for (u32 i = first; i < stop; ++i) {
        const double s = double(s32(i)) - x0;
        const double p = c3 * s * s * s + c2 * s * s + slope * s + y0;
        const double limited = p > 0.0 ? (p > 65535.0 ? 65535.0 : p) : 0.0;
        table[i] = u16(s32(limited));
    }
}

// Segment values of interval lo at the count inputs from first on, all past its start.
TABLE_LOOP_CLONES void FillIntervalReal(const CurveInterpolator &ip, s32 lo, u32 first, u32 count,
                                        double *out) {
    const double c3 = ip.c3[lo], c2 = ip.c2[lo], slope = ip.slope[lo], x0 = ip.x[lo];
    const double y0 = double(ip.y[lo]);
    for (u32 k = 0; k < count; ++k) {
        const double s = double(s32(first + k)) - x0;
        out[k] = c3 * s * s * s + c2 * s * s + slope * s + y0;
    }
}

// Table of a sampled curve: forward (entries are y over spaced x) or inverse (entries are x).
u32 ExpandSampled(u32 count, const u16 *entries, u16 *table, bool inverse) {
    CurveInterpolator ip{};
    if (!InitCurveInterpolator(&ip, inverse ? entries : nullptr, inverse ? nullptr : entries,
                               s32(count)))
        return 0;
    const double *x = ip.x;
    const s32 n = ip.n;
    if (!KnotsSorted(ip)) {
        // Bisection picks some interval for knots out of order; keep exactly its choice.
        FillIdentity(table);
        const u32 ok = EvalCurve16(&ip, table, table, s32(TABLE_SIZE));
        FreeCurveInterpolator(&ip);
        return ok;
    }
    // On sorted knots the interval holding v is unique, x[lo] <= v < x[lo + 1], so the inputs
    // are taken interval by interval and each gets the one bisection would find.
    u32 i = 0;
    for (; i < TABLE_SIZE && double(i) <= x[0]; ++i) table[i] = ip.y[0];
    for (s32 lo = 0; lo + 1 < n; ++lo) {
        // Knots lie in 0..65535, so the first input at or past x[lo + 1] is its ceiling.
        const u32 stop = u32(std::ceil(x[lo + 1]));
        if (i < stop && double(i) == x[lo]) table[i++] = ip.y[lo];
        if (i < stop) FillInterval(ip, lo, i, stop, table);
        if (stop > i) i = stop;
    }
    for (; i < TABLE_SIZE; ++i) table[i] = ip.y[n - 1];
    FreeCurveInterpolator(&ip);
    return 1;
}

}  // namespace

u32 InitCurveInterpolator(CurveInterpolator *ip, const u16 *xs, const u16 *ys, s32 n) {
    if (!ip || (!xs && !ys) || n <= 0) return Fail(QV2_ERR_INVALID_ARG);
    *ip = CurveInterpolator{};
    const std::size_t count = std::size_t(n);
    ip->y = static_cast<u16 *>(AllocBlock(count * sizeof(u16)));
    ip->x = static_cast<double *>(AllocBlock(count * sizeof(double)));
    ip->slope = static_cast<double *>(AllocBlock(count * sizeof(double)));
    ip->c2 = static_cast<double *>(AllocBlock(count * sizeof(double)));
    ip->c3 = static_cast<double *>(AllocBlock(count * sizeof(double)));
    if (!ip->y || !ip->x || !ip->slope || !ip->c2 || !ip->c3) {
        ReleaseArrays(ip);
        return Fail(QV2_ERR_NO_MEMORY);
    }
    ip->n = n;
    double *x = ip->x;
    u16 *y = ip->y;
    const double spacing = n > 1 ? 65535.0 / double(n - 1) : 0.0;
    for (s32 k = 0; k < n; ++k) {
        const bool last = k == n - 1;
        x[k] = xs ? double(xs[k]) : (last ? 65535.0 : double(k) * spacing);
        y[k] = ys ? ys[k] : (last ? u16(65535) : u16(double(k) * spacing));
    }
    double *slope = ip->slope;
    if (n == 1) {
        slope[0] = ip->c2[0] = ip->c3[0] = 0.0;
        return 1;
    }
    slope[0] = Slope(s32(y[1]) - s32(y[0]), x[1] - x[0]);
    slope[n - 1] = Slope(s32(y[n - 1]) - s32(y[n - 2]), x[n - 1] - x[n - 2]);
    for (s32 k = 1; k < n - 1; ++k)
        slope[k] = Slope(s32(y[k + 1]) - s32(y[k - 1]), x[k + 1] - x[k - 1]);
    for (s32 k = 0; k < n - 1; ++k) {
        double h = x[k + 1] - x[k];
        if (h == 0.0) h = 1e-7;
        const double d = double(s32(y[k + 1]) - s32(y[k])) / h;
        const double t = slope[k] + slope[k + 1] - 2.0 * d;
        ip->c2[k] = (d - slope[k] - t) / h;
        ip->c3[k] = t / (h * h);
    }
    ip->c2[n - 1] = ip->c3[n - 1] = 0.0;
    return 1;
}

u32 EvalCurve16(const CurveInterpolator *ip, const u16 *in, u16 *out, s32 count) {
    if (!InterpolatorReady(ip) || !in || !out || count < 0) return Fail(QV2_ERR_INVALID_ARG);
    const s32 n = ip->n;
    const double first = ip->x[0], last = ip->x[n - 1];
    // On sorted knots the interval is unique, so a guess from the knots' spread that is checked
    // finds bisection's answer sooner; checking the order pays off only over enough values.
    const bool guess = count >= n / 8 && last > first && KnotsSorted(*ip);
    const double perUnit = guess ? double(n - 1) / (last - first) : 0.0;
    for (s32 j = 0; j < count; ++j) {
        const double v = in[j];
        if (v <= first) {
            out[j] = ip->y[0];
            continue;
        }
        if (v >= last) {
            out[j] = ip->y[n - 1];
            continue;
        }
        out[j] = ValueInInterval(
            *ip,
            guess ? GuessInterval(ip->x, n, v, (v - first) * perUnit) : FindInterval(ip->x, n, v),
            v);
    }
    return 1;
}

u32 EvalCurveReal(const CurveInterpolator *ip, const double *in, double *out, s32 count) {
    if (!InterpolatorReady(ip) || !in || !out || count < 0) return Fail(QV2_ERR_INVALID_ARG);
    const s32 n = ip->n;
    const double first = ip->x[0], last = ip->x[n - 1];
    for (s32 j = 0; j < count; ++j) {
        const double v = in[j];
        if (v <= first) {
            out[j] = ip->y[0];
            continue;
        }
        if (v >= last) {
            out[j] = ip->y[n - 1];
            continue;
        }
        const s32 lo = FindInterval(ip->x, n, v);
        const double s = v - ip->x[lo];
        out[j] = s == 0.0 ? double(ip->y[lo]) : Segment(*ip, lo, s);
    }
    return 1;
}

u32 FreeCurveInterpolator(CurveInterpolator *ip) {
    if (!ip) return Fail(QV2_ERR_INVALID_ARG);
    ReleaseArrays(ip);
    return 1;
}

u32 ExpandCurve(u32 count, const u16 *entries, u16 *table) {
    if (!table || (count > 0 && !entries) || count > TABLE_SIZE) return Fail(QV2_ERR_INVALID_ARG);
    if (count == 0) {
        FillIdentity(table);
        return 1;
    }
    if (count == 1) {
        const double gamma = double(entries[0]) / 256.0;
        for (u32 i = 0; i < TABLE_SIZE; ++i) table[i] = GammaCode(i, gamma);
        return 1;
    }
    if (count == TABLE_SIZE) {
        std::memmove(table, entries, TABLE_SIZE * sizeof(u16));
        return 1;
    }
    return ExpandSampled(count, entries, table, false);
}

u32 ExpandInverseCurve(u32 count, const u16 *entries, u16 *table) {
    if (!table || (count > 0 && !entries) || count > TABLE_SIZE) return Fail(QV2_ERR_INVALID_ARG);
    if (count == 0) {
        FillIdentity(table);
        return 1;
    }
    if (count == 1) {
        const double exponent = InverseGamma(entries[0]);
        for (u32 i = 0; i < TABLE_SIZE; ++i) table[i] = GammaCode(i, exponent);
        return 1;
    }
    return ExpandSampled(count, entries, table, true);
}

u32 ApplyCurve(u32 count, const u16 *entries, const u16 *in, u16 *out, u32 k) {
    if (!in || !out || (count > 0 && !entries) || count > TABLE_SIZE)
        return Fail(QV2_ERR_INVALID_ARG);
    if (count == 0) {
        if (in != out) std::memmove(out, in, std::size_t(k) * sizeof(u16));
        return 1;
    }
    if (count == 1) {
        const double gamma = double(entries[0]) / 256.0;
        for (u32 j = 0; j < k; ++j) out[j] = GammaCode(in[j], gamma);
        return 1;
    }
    if (count == TABLE_SIZE) {
        for (u32 j = 0; j < k; ++j) out[j] = entries[in[j]];
        return 1;
    }
    if (k > u32(std::numeric_limits<s32>::max())) return Fail(QV2_ERR_INVALID_ARG);
    CurveInterpolator ip{};
    if (!InitCurveInterpolator(&ip, nullptr, entries, s32(count))) return 0;
    const u32 ok = EvalCurve16(&ip, in, out, s32(k));
    FreeCurveInterpolator(&ip);
    return ok;
}

namespace {

// Lightness code of a linear value (white = 1.0).
// EncodeLightness16(LightnessFromY(t)) spelled out with the same operations in the same order,
// so that the loops over whole tables keep it inline (a test holds the two equal).
inline u16 LightnessCode(double t) {
    const double lightness =
        t > 0.008856 ? 116.0 * std::exp(std::log(t) * 0.3333333333333333) - 16.0 : 903.29 * t;
    const double v = lightness * 655.35 + 0.5;
    if (!(v > 0.0)) return 0;
    if (v >= 65535.0) return 65535;
    return u16(v);
}

}  // namespace

u32 ExpandCurveToLightness(u32 colourSpace, u32 count, const u16 *entries, u16 *table,
                           double scale) {
    if (!table || (count > 0 && !entries) || count > TABLE_SIZE) return Fail(QV2_ERR_INVALID_ARG);
    const bool xyz = colourSpace == SPACE_XYZ;
    // XYZ curves give u1Fixed15 values and take the scale; other spaces give 65535 = 1.0.
    const double unit = xyz ? 32768.0 : 65535.0;
    const double factor = xyz ? scale : 1.0;
    if (count == 0 || count == TABLE_SIZE) {
        for (u32 i = 0; i < TABLE_SIZE; ++i) {
            const u32 v = count == 0 ? i : entries[i];
            table[i] = LightnessCode(factor * (double(v) / unit));
        }
        return 1;
    }
    if (count == 1) {
        const double gamma = double(entries[0]) / 256.0;
        for (u32 i = 0; i < TABLE_SIZE; ++i)
            table[i] = LightnessCode(factor * std::pow(double(i) / unit, gamma));
        return 1;
    }
    CurveInterpolator ip{};
    if (!InitCurveInterpolator(&ip, nullptr, entries, s32(count))) return 0;
    const auto store = [&](u32 i, double v) {
        if (xyz) v = v <= 0.0 ? 0.0 : (v >= 65535.0 ? 65535.0 : std::trunc(v));
        table[i] = LightnessCode(factor * (v / unit));
    };
    const double *x = ip.x;
    const s32 n = ip.n;
    if (KnotsSorted(ip)) {
        // The rising inputs walk the intervals, meeting the one bisection would find (as in
        // ExpandSampled), and each value is the one EvalCurveReal gives. A slice's values come
        // first, interval by interval, then their codes.
        constexpr u32 SLICE = 256;
        double values[SLICE];
        s32 lo = 0;
        for (u32 first = 0; first < TABLE_SIZE; first += SLICE) {
            const u32 end = first + SLICE;
            for (u32 i = first; i < end;) {
                const double v = i;
                if (v <= x[0] || v >= x[n - 1]) {
                    values[i++ - first] = double(ip.y[v <= x[0] ? 0 : n - 1]);
                    continue;
                }
                while (x[lo + 1] <= v) ++lo;
                if (v == x[lo]) {
                    values[i++ - first] = double(ip.y[lo]);
                    continue;
                }
                // Past x[lo] and before x[lo + 1] (at most x[n - 1]): the interval's own inputs.
                u32 stop = u32(std::ceil(x[lo + 1]));
                if (stop > end) stop = end;
                FillIntervalReal(ip, lo, i, stop - i, values + (i - first));
                i = stop;
            }
            for (u32 j = 0; j < SLICE; ++j) store(first + j, values[j]);
        }
    } else {
        // Evaluated in slices so that no table of reals is needed.
        constexpr u32 SLICE = 256;
        double in[SLICE], out[SLICE];
        for (u32 first = 0; first < TABLE_SIZE; first += SLICE) {
            for (u32 j = 0; j < SLICE; ++j) in[j] = double(first + j);
            EvalCurveReal(&ip, in, out, s32(SLICE));
            for (u32 j = 0; j < SLICE; ++j) store(first + j, out[j]);
        }
    }
    FreeCurveInterpolator(&ip);
    return 1;
}

u32 LightnessToLinear(u32 colourSpace, const u16 *in, u16 *out, u32 k, double scale) {
    if (!in || !out) return Fail(QV2_ERR_INVALID_ARG);
    if (colourSpace == SPACE_XYZ) {
        for (u32 j = 0; j < k; ++j) out[j] = EncodeXyz16(YFromLightness(in[j] / 655.35) * scale);
    } else {
        for (u32 j = 0; j < k; ++j) {
            const double v = YFromLightness(in[j] / 655.35) * 65535.0 + 0.5;
            out[j] = v >= 65535.0 ? u16(65535) : (v > 0.0 ? u16(v) : u16(0));
        }
    }
    return 1;
}

u32 LinearToLightness(u32 colourSpace, const u16 *in, u16 *out, u32 k) {
    if (!in || !out) return Fail(QV2_ERR_INVALID_ARG);
    const double unit = colourSpace == SPACE_XYZ ? 32768.0 : 65535.0;
    if (k > TABLE_SIZE) {
        // More values than codes (a whole grid): each code met is converted once and
        // remembered. Without the memory for that, every value is converted as it comes.
        BlockGuard<u16> memo(AllocBlock(TABLE_SIZE * sizeof(u16) + TABLE_SIZE / 8));
        if (memo) {
            u16 *codes = memo.get();
            u8 *known = reinterpret_cast<u8 *>(codes + TABLE_SIZE);
            std::memset(known, 0, TABLE_SIZE / 8);
            for (u32 j = 0; j < k; ++j) {
                const u16 v = in[j];
                const u8 bit = u8(1u << (v & 7));
                if (!(known[v >> 3] & bit)) {
                    codes[v] = LightnessCode(double(v) / unit);
                    known[v >> 3] = u8(known[v >> 3] | bit);
                }
                out[j] = codes[v];
            }
            return 1;
        }
    }
    for (u32 j = 0; j < k; ++j) out[j] = LightnessCode(double(in[j]) / unit);
    return 1;
}

// ---- Grid interpolation ----------------------------------------------------------------------

void SelectSimplex4(const u32 *cornerOffsets, const u32 *fractions, u32 *corners, u32 *weights) {
    // Axes in order of decreasing fraction; the order among equals gives zero weights between them.
    u32 order[4] = {0, 1, 2, 3};
    for (u32 i = 1; i < 4; ++i) {
        const u32 a = order[i];
        u32 j = i;
        for (; j > 0 && fractions[order[j - 1]] < fractions[a]; --j) order[j] = order[j - 1];
        order[j] = a;
    }
    u32 index = 0;
    for (u32 j = 0; j < 4; ++j) {
        index |= 8u >> order[j];
        corners[j] = cornerOffsets[index];
        weights[j] = j < 3 ? fractions[order[j]] - fractions[order[j + 1]] : fractions[order[3]];
    }
}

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

// The six tetrahedra of a cube cell: the axes in order of decreasing fraction and the corners
// passed on the way from the base corner to corner 7 (index bits 4 = axis 0, 2 = axis 1, 1 = axis
// 2). Equal fractions may take either order: the corner between them gets weight 0.
struct Tetrahedron {
    u8 axis[3];
    u8 corner1, corner2;
};
constexpr Tetrahedron TETRAHEDRA[6] = {{{0, 1, 2}, 4, 6}, {{0, 2, 1}, 4, 5}, {{2, 0, 1}, 1, 5},
                                       {{1, 0, 2}, 2, 6}, {{1, 2, 0}, 2, 3}, {{2, 1, 0}, 1, 3}};
inline u32 TetrahedronOf(const u32 *f) {
    if (f[0] >= f[1]) return f[1] >= f[2] ? 0 : (f[0] >= f[2] ? 1 : 2);
    return f[0] >= f[2] ? 3 : (f[1] >= f[2] ? 4 : 5);
}

// 16-bit grid values stand as they are; 8-bit ones are widened by the output space's rule.
struct Widen16 {
    u32 operator()(u16 v) const { return v; }
};
struct Widen8 {
    u32 factor;
    u32 operator()(u8 v) const { return u32(v) * factor; }
};

// Simplex interpolation over a whole list of points. Entry is the CLUT's element type; Round
// selects rounding to nearest (16-bit tables) or truncation (8-bit tables).
template <u32 Inputs, typename Entry, typename Widen, bool Round, bool PowerOfTwo>
void InterpolateGrid(const LutModel &model, const Entry *clut, u32 step, Widen widen, const u16 *in,
                     u16 *out, s32 k) {
    u32 shift = 0;
    while ((1u << shift) < step) ++shift;
    const LutDescriptor &d = *model.descriptor;
    const u32 g = d.gridPoints, o = d.outputChannels;
    constexpr u32 CORNERS = 1u << Inputs;
    u32 offsets[CORNERS];
    for (u32 c = 0; c < CORNERS; ++c) offsets[c] = model.cornerOffsets[c];
    const u32 half = Round ? step / 2 : 0;
    for (s32 p = 0; p < k; ++p, in += Inputs, out += o) {
        u32 f[4] = {0, 0, 0, 0};
        u32 base = 0;
        for (u32 a = 0; a < Inputs; ++a)
            base += LocateCell(in[a], g, step, f[a]) * model.strides[a];
        u32 corner[4], weight[4];
        if constexpr (Inputs == 3) {
            const Tetrahedron &t = TETRAHEDRA[TetrahedronOf(f)];
            corner[0] = offsets[t.corner1];
            corner[1] = offsets[t.corner2];
            corner[2] = offsets[7];
            weight[0] = f[t.axis[0]] - f[t.axis[1]];
            weight[1] = f[t.axis[1]] - f[t.axis[2]];
            weight[2] = f[t.axis[2]];
        } else {
            SelectSimplex4(offsets, f, corner, weight);
        }
        u32 baseWeight = step;
        for (u32 j = 0; j < Inputs; ++j) baseWeight -= weight[j];
        const Entry *node = clut + base;
        for (u32 c = 0; c < o; ++c) {
            // The weights are non-negative and sum to step, so the sum fits 32 bits.
            u32 acc = baseWeight * widen(node[c]);
            for (u32 j = 0; j < Inputs; ++j) acc += weight[j] * widen(node[corner[j] + c]);
            const u32 v = PowerOfTwo ? (acc + half) >> shift : (acc + half) / step;
            out[c] = v > 65535 ? u16(65535) : u16(v);
        }
    }
}

// The checks both interpolations share; the step actually used is returned in step.
bool LutModelUsable(const LutModel *model, const u16 *in, const u16 *out, s32 k) {
    if (!model || !in || !out || k < 0 || !model->descriptor || !model->cornerOffsets) return false;
    const LutDescriptor &d = *model->descriptor;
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

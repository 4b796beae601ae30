// Tone curves of profile models: the cubic interpolator through a curve's samples and its
// evaluation, and the expansion of 'curv' curves into 65536-entry tables, forward and inverse.
#include <cmath>
#include <cstring>
#include <limits>

#include "core/heap.h"
#include "core/status.h"
#include "create/model_curves_internal.h"
#include "create/model_evaluation.h"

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

// Entries first..stop-1 of a table, all inside interval lo and past its start: the value of
// ValueInInterval, in a loop simple enough to run several entries at a time (four in the AVX2
// variant: the same multiplications and additions, none fused).
TABLE_LOOP_BODY void FillInterval(const CurveInterpolator &ip, s32 lo, u32 first, u32 stop,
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

// The curve at count inputs: the end knots' values outside the knots, else the value that
// `value` gives inside the interval holding the input. For 16-bit inputs over a good share of the
// knots, a guess from the knots' spread that is checked finds bisection's interval sooner on
// sorted knots (where the interval is unique).
template <typename T, typename Value>
u32 EvaluateCurve(const CurveInterpolator *ip, const T *in, T *out, s32 count, Value value) {
    if (!InterpolatorReady(ip) || !in || !out || count < 0) return Fail(QV2_ERR_INVALID_ARG);
    const s32 n = ip->n;
    const double first = ip->x[0], last = ip->x[n - 1];
    bool guess = false;
    if constexpr (sizeof(T) == sizeof(u16))
        guess = count >= n / 8 && last > first && KnotsSorted(*ip);
    const double perUnit = guess ? double(n - 1) / (last - first) : 0.0;
    for (s32 j = 0; j < count; ++j) {
        const double v = double(in[j]);
        if (v <= first) {
            out[j] = T(ip->y[0]);
            continue;
        }
        if (v >= last) {
            out[j] = T(ip->y[n - 1]);
            continue;
        }
        out[j] = value(
            *ip,
            guess ? GuessInterval(ip->x, n, v, (v - first) * perUnit) : FindInterval(ip->x, n, v),
            v);
    }
    return 1;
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
        if (i < stop) RunTableLoop<FillInterval>(ip, lo, i, stop, table);
        if (stop > i) i = stop;
    }
    for (; i < TABLE_SIZE; ++i) table[i] = ip.y[n - 1];
    FreeCurveInterpolator(&ip);
    return 1;
}

}  // namespace

bool KnotsSorted(const CurveInterpolator &ip) {
    for (s32 k = 1; k < ip.n; ++k)
        if (!(ip.x[k - 1] <= ip.x[k])) return false;
    return true;
}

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
    return EvaluateCurve(ip, in, out, count, ValueInInterval);
}

u32 EvalCurveReal(const CurveInterpolator *ip, const double *in, double *out, s32 count) {
    return EvaluateCurve(ip, in, out, count, [](const CurveInterpolator &c, s32 lo, double v) {
        const double s = v - c.x[lo];
        return s == 0.0 ? double(c.y[lo]) : Segment(c, lo, s);
    });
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

}  // namespace qv2

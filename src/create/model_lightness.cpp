// Lightness conversions of model evaluation: curves expanded into lightness codes, and grid or
// table values between linear values and the lightness encoding (65535 = L* 100).
#include <cmath>
#include <cstring>

#include "colour/pcs_encoding.h"
#include "core/heap.h"
#include "core/signatures.h"
#include "core/status.h"
#include "create/model_curves_internal.h"
#include "create/model_evaluation.h"

namespace qv2 {

namespace {

constexpr u32 TABLE_SIZE = 65536;

// Segment values of interval lo at the count inputs from first on, all past its start.
TABLE_LOOP_BODY void FillIntervalReal(const CurveInterpolator &ip, s32 lo, u32 first, u32 count,
                                      double *out) {
    const double c3 = ip.c3[lo], c2 = ip.c2[lo], slope = ip.slope[lo], x0 = ip.x[lo];
    const double y0 = double(ip.y[lo]);
    for (u32 k = 0; k < count; ++k) {
        const double s = double(s32(first + k)) - x0;
        out[k] = c3 * s * s * s + c2 * s * s + slope * s + y0;
    }
}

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
                RunTableLoop<FillIntervalReal>(ip, lo, i, stop - i, values + (i - first));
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

}  // namespace qv2

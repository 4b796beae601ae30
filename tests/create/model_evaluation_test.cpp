/*
 * Checks 16-bit curve expansion, lightness conversion and lookup-table interpolation against
 * hand-worked numbers and against slower independent calculations. Curves go from sample lists
 * through the interpolator or directly to 65536-entry tables, and the two routes are compared code
 * by code. Grid tests build a small table, let the library derive its strides and steps, then
 * compare the kernels with a plain simplex sum. Two pieces of global state run through the tests:
 * lastError is cleared before a call that must fail, and SetAllocFailure has to be back at 0
 * before later allocations.
 */
#include "create/model_evaluation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "colour/pcs_encoding.h"
#include "core/heap.h"
#include "core/status.h"
#include "create/profile_model.h"
#include "kernels/lut_interpolation.h"
#include "profile/tag_elements.h"
#include "support/simplex_reference.h"

using namespace qv2;

namespace {

// Pre-fills the table with 0xBEEF so that an entry the expansion leaves unwritten stands out in
// the comparisons. An empty list passes count 0, which stands for the identity. The check is
// EXPECT because ASSERT cannot be used in a function that returns a value.
std::vector<u16> Expand(const std::vector<u16> &curve, bool inverse = false) {
    std::vector<u16> table(65536, 0xBEEF);
    const u32 ok = inverse ? ExpandInverseCurve(u32(curve.size()), curve.data(), table.data())
                           : ExpandCurve(u32(curve.size()), curve.data(), table.data());
    EXPECT_EQ(ok, 1u);
    return table;
}

// ---- Curves ------------------------------------------------------------------------------------

TEST(ExpandCurve, GammaAndIdentityForms) {
    std::vector<u16> t = Expand({});
    for (u32 i = 0; i < 65536; ++i) ASSERT_EQ(t[i], i);
    t = Expand({256});  // gamma 1.0
    for (u32 i = 0; i < 65536; ++i) ASSERT_EQ(t[i], i);
    // A single entry is a gamma in 1/256 steps: 563 / 256 = 2.19921875. Code 32768 then gives
    // (32768 / 65535)^2.19921875 * 65535, about 14271, while both ends stay fixed.
    t = Expand({563});  // gamma 2.19921875
    EXPECT_EQ(t[32768], 14271);
    EXPECT_EQ(t[0], 0);
    EXPECT_EQ(t[65535], 65535);
    t = Expand({0, 65535});
    for (u32 i = 0; i < 65536; ++i) ASSERT_EQ(t[i], i);
    // Two entries are joined by a straight line, so a falling pair must give the exact mirror of
    // the identity, without being off by one anywhere.
    t = Expand({65535, 0});
    for (u32 i = 0; i < 65536; ++i) ASSERT_EQ(t[i], 65535 - i) << i;
}

TEST(ExpandCurve, FullTableIsCopiedAndLargerCountsFail) {
    std::vector<u16> full(65536);
    // The table runs backwards so that a real copy cannot be confused with the identity.
    for (u32 i = 0; i < 65536; ++i) full[i] = u16(65535 - i);
    EXPECT_EQ(Expand(full), full);

    std::vector<u16> table(65536);
    // 65537 entries is one more than there are 16-bit codes, the smallest count that must be
    // refused.
    std::vector<u16> big(65537, 1);
    // Cleared before each failing call, since the same code left over from the previous check
    // would otherwise satisfy the next one.
    lastError = 0;
    EXPECT_EQ(ExpandCurve(65537, big.data(), table.data()), 0u);
    EXPECT_EQ(lastError, QV2_ERR_INVALID_ARG);
    lastError = 0;
    EXPECT_EQ(ExpandInverseCurve(65537, big.data(), table.data()), 0u);
    EXPECT_EQ(lastError, QV2_ERR_INVALID_ARG);
    lastError = 0;
    EXPECT_EQ(ExpandCurve(3, nullptr, table.data()), 0u);
    EXPECT_EQ(lastError, QV2_ERR_INVALID_ARG);
    lastError = 0;
    // Count 0 needs no curve data, so the null output is what makes this call fail.
    EXPECT_EQ(ExpandCurve(0, nullptr, nullptr), 0u);
    EXPECT_EQ(lastError, QV2_ERR_INVALID_ARG);
}

TEST(ExpandCurve, OvershootingSplineIsLimitedAndTruncated) {
    // Four entries put the knots 21845 apart, at 0, 21845, 43690 and 65535.
    const std::vector<u16> t = Expand({0, 65535, 65535, 0});
    EXPECT_EQ(t[0], 0);
    EXPECT_EQ(t[21845], 65535);
    EXPECT_EQ(t[32768], 65535);  // the middle segment bulges above 65535
    EXPECT_EQ(t[65535], 0);
    // First segment, worked by hand: knot slopes 3 and 1.5 over h = 21845.
    const double h = 21845.0, s = 10000.0;
    // The cubic measured from knot 0. With s = 10000 the terms are about -3143.3 + 6866.6 + 30000
    // = 33723.3, and the table must hold 33723 because results are truncated, not rounded.
    const double p = -1.5 / (h * h) * s * s * s + 1.5 / h * s * s + 3.0 * s;
    EXPECT_EQ(t[10000], u16(p));
}

TEST(ExpandInverseCurve, InvertsForwardCurves) {
    // For an inverse the entries are the knot positions and the outputs are evenly spaced: 1000
    // maps to 0, 30000 to 32767.5 (stored as 32767) and 65535 to 65535. Inputs below the first
    // knot take its output.
    std::vector<u16> t = Expand({1000, 30000, 65535}, true);
    for (u32 i = 0; i <= 1000; ++i) ASSERT_EQ(t[i], 0) << i;
    EXPECT_EQ(t[30000], 32767);  // knot 1 of the spaced outputs
    EXPECT_EQ(t[65535], 65535);

    // Inverse of a gamma curve, sampled or as a gamma entry, undoes the forward table.
    std::vector<u16> samples(1024);
    for (u32 k = 0; k < 1024; ++k) samples[k] = u16(std::pow(k / 1023.0, 2.2) * 65535.0 + 0.5);
    const std::vector<u16> fwd = Expand(samples), inv = Expand(samples, true);
    const std::vector<u16> gfwd = Expand({563}), ginv = Expand({563}, true);
    // Starts at 2048 because a gamma curve is nearly flat in the dark and many inputs share one
    // output. At 2048 the forward value is about 32 and one output step spans about 29 inputs,
    // which the tolerance of 40 still covers.
    for (u32 i = 2048; i < 65536; i += 97) {
        EXPECT_NEAR(inv[fwd[i]], i, 40) << i;
        EXPECT_NEAR(ginv[gfwd[i]], i, 40) << i;
    }
}

// Table expansion gives what the evaluator gives at every input, for forward and inverse curves,
// flat runs and falling entries included.
TEST(ExpandCurve, MatchesTheEvaluator) {
    // The fixed seed keeps the curves the same in every run, so a failure can be repeated.
    std::mt19937 rng(3);
    std::vector<u16> rising(700);
    for (auto &v : rising) v = u16(rng());
    std::sort(rising.begin(), rising.end());
    std::vector<u16> falling = rising;
    std::reverse(falling.begin(), falling.end());
    // Besides the rising and falling curves, these have equal entries at the start, at both ends,
    // or a fall in the middle. Used as inverse curves they give knot positions of zero or negative
    // width.
    const std::vector<std::vector<u16>> curves = {rising,
                                                  falling,
                                                  {0, 0, 0, 20000, 65535},
                                                  {5000, 5000, 40000, 65535, 65535},
                                                  {100, 200, 100, 300}};
    // Feeding every code to the evaluator makes its output directly comparable with an expanded
    // table.
    std::vector<u16> identity(65536);
    for (u32 i = 0; i < 65536; ++i) identity[i] = u16(i);
    for (const auto &curve : curves) {
        for (bool inverse : {false, true}) {
            CurveInterpolator ip{};
            // The first array holds knot positions and the second knot values; whichever is null
            // is replaced by even spacing over 0..65535. A forward curve therefore passes its
            // entries as values and an inverse curve as positions.
            ASSERT_EQ(InitCurveInterpolator(&ip, inverse ? curve.data() : nullptr,
                                            inverse ? nullptr : curve.data(), s32(curve.size())),
                      1u);
            std::vector<u16> expected(65536);
            ASSERT_EQ(EvalCurve16(&ip, identity.data(), expected.data(), 65536), 1u);
            FreeCurveInterpolator(&ip);
            ASSERT_EQ(Expand(curve, inverse), expected) << curve.size() << " " << inverse;
        }
    }
}

// Long runs of values take the interval from a guess on sorted knots; it must be the one
// bisection finds, also on unevenly spread knots where the guess misses.
TEST(EvalCurve16, LongRunsFindTheIntervalsOfBisection) {
    std::mt19937 rng(5);
    // 300 knots crowd below 4000 and two lie far above, so a guess that assumes even spacing lands
    // in the wrong interval for most inputs.
    std::vector<u16> uneven(300);
    for (auto &v : uneven) v = u16(rng() % 4000);
    uneven.push_back(60000);
    uneven.push_back(65535);
    std::sort(uneven.begin(), uneven.end());
    // All 65536 codes go through in one call, because the guess is used only for long runs.
    std::vector<u16> identity(65536);
    for (u32 i = 0; i < 65536; ++i) identity[i] = u16(i);
    for (const auto &curve : {uneven, std::vector<u16>{0, 9, 65000, 65535}}) {
        for (bool inverse : {false, true}) {
            CurveInterpolator ip{};
            ASSERT_EQ(InitCurveInterpolator(&ip, inverse ? curve.data() : nullptr,
                                            inverse ? nullptr : curve.data(), s32(curve.size())),
                      1u);
            std::vector<u16> out(65536);
            ASSERT_EQ(EvalCurve16(&ip, identity.data(), out.data(), 65536), 1u);
            for (u32 i = 0; i < 65536; ++i) {
                const double v = i;
                u16 expected;
                // Outside the knots the curve is held at its first or last value instead of being
                // extrapolated.
                if (v <= ip.x[0]) {
                    expected = ip.y[0];
                } else if (v >= ip.x[ip.n - 1]) {
                    expected = ip.y[ip.n - 1];
                } else {
                    // Keeps x[lo] <= v < x[hi] until the two are neighbours, so lo ends on the
                    // last knot not above v, also when positions repeat. With knots 0, 9, 65000,
                    // 65535 and v = 100, the middle knot 1 becomes lo, then knot 2 becomes hi,
                    // leaving interval 1.
                    s32 lo = 0, hi = ip.n - 1;
                    while (hi - lo > 1) (v >= ip.x[(lo + hi) / 2] ? lo : hi) = (lo + hi) / 2;
                    const double t = v - ip.x[lo];
                    // The coefficients belong to the interval's left knot, so the cubic takes the
                    // distance from that knot, not the input itself.
                    const double p = ip.c3[lo] * t * t * t + ip.c2[lo] * t * t + ip.slope[lo] * t +
                                     double(ip.y[lo]);
                    // On a knot the stored value is taken as it is. Elsewhere the cubic is limited
                    // to 0..65535 and the fraction dropped; limiting must come first, as
                    // converting an out-of-range double to u16 is undefined.
                    expected = t == 0.0 ? ip.y[lo] : p <= 0.0 ? 0 : p > 65535.0 ? 65535 : u16(p);
                }
                ASSERT_EQ(out[i], expected) << i << " " << inverse;
            }
            FreeCurveInterpolator(&ip);
        }
    }
}

// Knot positions that repeat (flat stretches of a curve) or fall back leave every coefficient
// finite, and evaluation stays in range and monotone where the curve is.
TEST(CurveInterpolator, ZeroWidthDifferencesStayFinite) {
    // The entries serve as knot positions here, so equal neighbours give intervals of width zero,
    // where a plain division would produce infinities or NaN.
    const std::vector<std::vector<u16>> cases = {
        {0, 30000, 30000, 30000, 65535},
        {0, 0, 0, 20000, 65535},
        {5000, 5000, 40000, 65535, 65535},
        {100, 200, 100, 300},
    };
    for (const auto &xs : cases) {
        CurveInterpolator ip{};
        ASSERT_EQ(InitCurveInterpolator(&ip, xs.data(), nullptr, s32(xs.size())), 1u);
        for (s32 k = 0; k < ip.n; ++k) {
            EXPECT_TRUE(std::isfinite(ip.slope[k]));
            EXPECT_TRUE(std::isfinite(ip.c2[k]));
            EXPECT_TRUE(std::isfinite(ip.c3[k]));
        }
        std::vector<u16> out(65536);
        for (u32 i = 0; i < 65536; ++i) out[i] = u16(i);
        // Input and output are the same buffer, so this also checks evaluation in place.
        ASSERT_EQ(EvalCurve16(&ip, out.data(), out.data(), 65536), 1u);
        // Only sorted positions can promise a rising result; the case 100, 200, 100, 300 is
        // checked just for finite coefficients and a successful call.
        if (std::is_sorted(xs.begin(), xs.end())) {
            for (u32 i = 1; i < 65536; ++i) ASSERT_LE(out[i - 1], out[i]) << i;
        }
        FreeCurveInterpolator(&ip);
        EXPECT_EQ(ip.x, nullptr);
    }
    // A flat run maps to the knot value at its position.
    const std::vector<u16> t = Expand({0, 30000, 30000, 30000, 65535}, true);
    // The inverse jumps at the flat run: just below 30000 it is still in the first interval, which
    // ends at 16383.75, and at 30000 it takes the last repeated knot, 49151.25 truncated.
    EXPECT_EQ(t[30000], 49151);  // y of the last knot at 30000 (3 x 16383.75)
    EXPECT_LE(t[29999], 16383);
}

TEST(CurveInterpolator, ArgumentsAndAllocationFailures) {
    CurveInterpolator ip{};
    const u16 ys[3] = {0, 100, 65535};
    lastError = 0;
    EXPECT_EQ(InitCurveInterpolator(&ip, nullptr, nullptr, 3), 0u);
    EXPECT_EQ(lastError, QV2_ERR_INVALID_ARG);
    lastError = 0;
    EXPECT_EQ(InitCurveInterpolator(&ip, nullptr, ys, 0), 0u);
    EXPECT_EQ(lastError, QV2_ERR_INVALID_ARG);
    // Fails the first to the fifth allocation in turn, so initialisation has to make at least
    // five. Whichever one fails, the call reports it and leaves null pointers behind, not half of
    // a curve.
    for (u32 nth = 1; nth <= 5; ++nth) {
        SetAllocFailure(nth);
        lastError = 0;
        EXPECT_EQ(InitCurveInterpolator(&ip, nullptr, ys, 3), 0u);
        EXPECT_EQ(lastError, QV2_ERR_NO_MEMORY);
        EXPECT_EQ(ip.y, nullptr);
        EXPECT_EQ(ip.c3, nullptr);
    }
    // Zero switches the forced failure off; left on, it could hit an allocation of a later test.
    SetAllocFailure(0);
    // An allocation failure inside a table expansion is reported, not swallowed.
    std::vector<u16> table(65536);
    SetAllocFailure(2);
    lastError = 0;
    EXPECT_EQ(ExpandCurve(3, ys, table.data()), 0u);
    EXPECT_EQ(lastError, QV2_ERR_NO_MEMORY);
    SetAllocFailure(0);

    // The same structure is initialised again after the failed attempts, which must therefore
    // leave it reusable.
    ASSERT_EQ(InitCurveInterpolator(&ip, nullptr, ys, 3), 1u);
    u16 v16 = 0;
    double vr = 0;
    lastError = 0;
    EXPECT_EQ(EvalCurve16(&ip, nullptr, &v16, 1), 0u);
    EXPECT_EQ(lastError, QV2_ERR_INVALID_ARG);
    lastError = 0;
    EXPECT_EQ(EvalCurveReal(&ip, &vr, &vr, -1), 0u);
    EXPECT_EQ(lastError, QV2_ERR_INVALID_ARG);
    // Real evaluation is neither limited nor truncated; a knot gives its value exactly.
    double in[3] = {32767.5, 65535.0, 70000.0}, out[3];
    // Three entries are 32767.5 apart, so the first input lies exactly on knot 1 and gives 100.
    // The input 70000 is past the last knot and keeps that knot's value, 65535.
    ASSERT_EQ(EvalCurveReal(&ip, in, out, 3), 1u);
    EXPECT_DOUBLE_EQ(out[0], 100.0);
    EXPECT_DOUBLE_EQ(out[1], 65535.0);
    EXPECT_DOUBLE_EQ(out[2], 65535.0);
    FreeCurveInterpolator(&ip);
    lastError = 0;
    EXPECT_EQ(EvalCurveReal(&ip, in, out, 1), 0u);  // n = 0 after release
    EXPECT_EQ(lastError, QV2_ERR_INVALID_ARG);
    // A single knot is a constant.
    const u16 one = 1234;
    ASSERT_EQ(InitCurveInterpolator(&ip, nullptr, &one, 1), 1u);
    u16 vals[3] = {0, 30000, 65535};
    ASSERT_EQ(EvalCurve16(&ip, vals, vals, 3), 1u);
    EXPECT_EQ(vals[0], 1234);
    EXPECT_EQ(vals[2], 1234);
    FreeCurveInterpolator(&ip);
}

TEST(ApplyCurve, AgreesWithExpansionInPlace) {
    std::vector<u16> samples(300);
    for (u32 k = 0; k < 300; ++k) samples[k] = u16(std::sqrt(k / 299.0) * 65535.0);
    std::vector<u16> full(65536);
    // XOR with 0x5555 scatters neighbouring codes, so only a direct lookup of each entry gives the
    // right values; interpolating between neighbours would show up.
    for (u32 i = 0; i < 65536; ++i) full[i] = u16(i ^ 0x5555);
    const std::vector<std::vector<u16>> curves = {{}, {460}, samples, full};
    std::vector<u16> points;
    // Steps of 251 stop at 65511, so the top code is added separately.
    for (u32 v = 0; v < 65536; v += 251) points.push_back(u16(v));
    points.push_back(65535);
    for (const auto &curve : curves) {
        const std::vector<u16> table = Expand(curve);
        std::vector<u16> values = points;
        // Source and destination are the same array, so each value must be read before it is
        // overwritten.
        ASSERT_EQ(ApplyCurve(u32(curve.size()), curve.data(), values.data(), values.data(),
                             u32(values.size())),
                  1u);
        for (std::size_t j = 0; j < points.size(); ++j)
            ASSERT_EQ(values[j], table[points[j]]) << curve.size() << " at " << points[j];
    }
    u16 v = 0;
    lastError = 0;
    EXPECT_EQ(ApplyCurve(0, nullptr, nullptr, &v, 1), 0u);
    EXPECT_EQ(lastError, QV2_ERR_INVALID_ARG);
}

// ---- Lightness ---------------------------------------------------------------------------------

// Independent textbook form of the lightness code of a linear value.
double LightnessCodeOf(double t) {
    // The cube root and the straight segment meet near L* 8. There are 655.35 codes per unit of
    // L*, and the added 0.5 makes a later truncation round to nearest. For t = 1 this gives
    // 65535.5, which the limit brings to 65535.
    const double l = t > 0.008856 ? 116.0 * std::cbrt(t) - 16.0 : 903.29 * t;
    return std::clamp(l * 655.35 + 0.5, 0.0, 65535.0);
}

TEST(Lightness, EveryIdentityFormGivesTheSameTable) {
    std::vector<u16> full(65536);
    for (u32 i = 0; i < 65536; ++i) full[i] = u16(i);
    const std::vector<std::vector<u16>> identities = {{}, {256}, {0, 65535}, full};
    for (u32 space : {Sig("RGB "), Sig("XYZ ")}) {
        // White is code 32768 in XYZ but 65535 in RGB. This scale cancels the difference, so in
        // both spaces code i stands for the linear value i / 65535 and the table ends at 65535.
        const double scale = space == Sig("XYZ ") ? 32768.0 / 65535.0 : 1.0;
        std::vector<u16> first;
        for (const auto &curve : identities) {
            std::vector<u16> t(65536);
            ASSERT_EQ(
                ExpandCurveToLightness(space, u32(curve.size()), curve.data(), t.data(), scale),
                1u);
            // The empty curve's table becomes the reference, and the other three forms must match
            // it exactly, not just closely.
            if (first.empty()) first = t;
            ASSERT_EQ(t, first) << curve.size();
        }
        EXPECT_EQ(first[0], 0);
        EXPECT_EQ(first[65535], 65535);
        const double unit = space == Sig("XYZ ") ? 32768.0 : 65535.0;
        for (u32 i = 1; i < 65536; i += 509)
            EXPECT_NEAR(first[i], std::trunc(LightnessCodeOf(scale * i / unit)), 1.0) << i;
    }
}

// The table loops compute the lightness code inline; it must be exactly the code of the colour
// layer's conversion and encoder, for every linear value on both scales.
TEST(Lightness, LightnessCodeMatchesItsParts) {
    std::vector<u16> in(65536), out(65536);
    for (u32 i = 0; i < 65536; ++i) in[i] = u16(i);
    for (u32 space : {Sig("RGB "), Sig("XYZ ")}) {
        const double unit = space == Sig("XYZ ") ? 32768.0 : 65535.0;
        ASSERT_EQ(LinearToLightness(space, in.data(), out.data(), 65536), 1u);
        // In XYZ the codes above 32768 are brighter than white, up to 65535 / 32768, nearly 2, so
        // the comparison covers values above 1 as well.
        for (u32 i = 0; i < 65536; ++i)
            ASSERT_EQ(out[i], EncodeLightness16(LightnessFromY(double(i) / unit))) << i;
    }
}

// A run longer than the number of codes converts each code once; the values are those of
// converting one at a time, in place too, and without the memory for that.
TEST(Lightness, LongRunsMatchSingleValues) {
    std::mt19937 rng(11);
    // Three times the number of possible codes and a few more, long enough for the conversion that
    // builds a table of all codes first.
    std::vector<u16> in(3 * 65536 + 5);
    for (auto &v : in) v = u16(rng());
    for (u32 space : {Sig("RGB "), Sig("XYZ ")}) {
        std::vector<u16> expected(in.size());
        // One value per call is too short a run for that table, so these results come from the
        // direct conversion.
        for (std::size_t j = 0; j < in.size(); ++j)
            ASSERT_EQ(LinearToLightness(space, &in[j], &expected[j], 1), 1u);
        std::vector<u16> out = in;
        ASSERT_EQ(LinearToLightness(space, out.data(), out.data(), u32(out.size())), 1u);
        EXPECT_EQ(out, expected);
        // The first allocation fails, yet the call must still succeed: the table only saves time,
        // and without it values are converted one by one.
        SetAllocFailure(1);
        ASSERT_EQ(LinearToLightness(space, in.data(), out.data(), u32(in.size())), 1u);
        SetAllocFailure(0);
        EXPECT_EQ(out, expected);
    }
}

TEST(Lightness, CurvesScalesAndErrors) {
    // A gamma curve in an RGB space: lightness of i^2.2 on the 65535 scale.
    std::vector<u16> t(65536);
    // The expected value leaves out the scale of 5.0, as the scale has no effect in an RGB space.
    ASSERT_EQ(ExpandCurveToLightness(Sig("RGB "), 1, std::vector<u16>{563}.data(), t.data(), 5.0),
              1u);
    EXPECT_NEAR(t[32768], LightnessCodeOf(std::pow(32768 / 65535.0, 563 / 256.0)), 1.0);
    // In XYZ the scale applies: half scale halves the linear value.
    ASSERT_EQ(ExpandCurveToLightness(Sig("XYZ "), 0, nullptr, t.data(), 0.5), 1u);
    EXPECT_NEAR(t[32768], LightnessCodeOf(0.5), 1.0);
    // A sampled XYZ curve is limited to 0..65535 before scaling (its overshoot is cut at 65535).
    const std::vector<u16> bulge = {0, 65535, 65535, 65535};
    ASSERT_EQ(ExpandCurveToLightness(Sig("XYZ "), 4, bulge.data(), t.data(), 0.5), 1u);
    EXPECT_EQ(t[40000], u16(LightnessCodeOf(65535.0 / 32768.0 * 0.5)));

    lastError = 0;
    EXPECT_EQ(ExpandCurveToLightness(Sig("RGB "), 65537, bulge.data(), t.data(), 1.0), 0u);
    EXPECT_EQ(lastError, QV2_ERR_INVALID_ARG);
    lastError = 0;
    // A count of 2 needs entries to read, so a null curve is refused here although count 0 accepts
    // one.
    EXPECT_EQ(ExpandCurveToLightness(Sig("RGB "), 2, nullptr, t.data(), 1.0), 0u);
    EXPECT_EQ(lastError, QV2_ERR_INVALID_ARG);
    lastError = 0;
    EXPECT_EQ(ExpandCurveToLightness(Sig("RGB "), 0, nullptr, nullptr, 1.0), 0u);
    EXPECT_EQ(lastError, QV2_ERR_INVALID_ARG);
}

TEST(Lightness, ConversionsBothWays) {
    // 65535 is L* 100 in lightness; white is 65535 (device) or 32768 (XYZ) in linear codes.
    u16 v[4] = {0, 32768, 65535, 5000};
    ASSERT_EQ(LightnessToLinear(Sig("RGB "), v, v, 4, 1.0), 1u);
    EXPECT_EQ(v[0], 0);
    // Code 32768 is about L* 50. That is above 8, so the cube applies and gives a linear value
    // near 0.184, rounded to the nearest code.
    EXPECT_EQ(v[1], u16(std::pow((32768 / 655.35 + 16) / 116, 3) * 65535 + 0.5));
    EXPECT_EQ(v[2], 65535);
    EXPECT_EQ(v[3], u16(5000 / 655.35 / 903.29 * 65535 + 0.5));  // below L* 8: linear segment
    u16 x[3] = {0, 65535, 65535};
    ASSERT_EQ(LightnessToLinear(Sig("XYZ "), x, x, 2, 1.0), 1u);
    EXPECT_EQ(x[0], 0);
    EXPECT_EQ(x[1], 32768);
    // White times 2.5 would be 32768 * 2.5 = 81920, which does not fit in 16 bits and must stop at
    // 65535 instead of wrapping.
    ASSERT_EQ(LightnessToLinear(Sig("XYZ "), &x[2], &x[2], 1, 2.5), 1u);
    EXPECT_EQ(x[2], 65535);  // limited

    u16 w[3] = {0, 65535, 32768};
    ASSERT_EQ(LinearToLightness(Sig("RGB "), w, w, 3), 1u);
    EXPECT_EQ(w[0], 0);
    EXPECT_EQ(w[1], 65535);
    u16 xyzWhite = 32768;
    ASSERT_EQ(LinearToLightness(Sig("XYZ "), &xyzWhite, &xyzWhite, 1), 1u);
    EXPECT_EQ(xyzWhite, 65535);

    // Round trips lose no more than the 16-bit linear steps do (9 lightness codes per step in
    // the dark, below one from mid-grey up).
    std::vector<u16> codes(65536), back(65536);
    for (u32 i = 0; i < 65536; ++i) codes[i] = u16(i);
    ASSERT_EQ(LightnessToLinear(Sig("RGB "), codes.data(), back.data(), 65536, 1.0), 1u);
    ASSERT_EQ(LinearToLightness(Sig("RGB "), back.data(), back.data(), 65536), 1u);
    // Rounding to a linear code loses up to half a step. In the dark a step is about 9 lightness
    // codes, so the loss is about 4.5, hence the tolerance of 5; from 40000 up it is 1.
    for (u32 i = 0; i < 65536; ++i) ASSERT_NEAR(back[i], i, i < 40000 ? 5 : 1) << i;

    lastError = 0;
    EXPECT_EQ(LinearToLightness(Sig("RGB "), nullptr, w, 1), 0u);
    EXPECT_EQ(lastError, QV2_ERR_INVALID_ARG);
    lastError = 0;
    EXPECT_EQ(LightnessToLinear(Sig("RGB "), w, nullptr, 1, 1.0), 0u);
    EXPECT_EQ(lastError, QV2_ERR_INVALID_ARG);
}

// ---- Grid interpolation ------------------------------------------------------------------------

// A hand-made lookup-table model over an owned CLUT.
struct TestLut {
    // The descriptor points into the vectors below and the model points at the descriptor, so a
    // TestLut must stay where it was built. A copy would point into the original and free the same
    // corner table a second time.
    LutView descriptor{};
    LutModel model{};
    std::vector<u16> clut16;
    std::vector<u8> clut8;

    TestLut(u32 type, u32 inputs, u32 outputs, u32 grid, u32 outSpace = Sig("RGB ")) {
        descriptor.elementType = type;
        descriptor.inputChannels = u8(inputs);
        descriptor.outputChannels = u8(outputs);
        descriptor.gridPoints = u8(grid);
        std::size_t nodes = 1;
        // One node for each combination of axis positions, so grid to the power of inputs: 17
        // points on 3 axes make 4913 nodes.
        for (u32 a = 0; a < inputs; ++a) nodes *= grid;
        if (type == TYPE_MFT2) {
            // The pointer is taken after assign, which allocates the storage. Tests may later
            // change the entries but must not resize the vector.
            clut16.assign(nodes * outputs, 0);
            descriptor.clut16 = clut16.data();
        } else {
            clut8.assign(nodes * outputs, 0);
            descriptor.clut8 = clut8.data();
        }
        model.descriptor = &descriptor;
        // Has to come last, since it reads the shape from the descriptor. It derives the step and
        // strides, records the output space and allocates the corner table.
        EXPECT_EQ(SetLutModelGrid(&model, Sig("CMYK"), outSpace), 1u);
    }
    ~TestLut() { FreeBlock(model.cornerOffsets); }
    u32 Nodes() const { return u32((clut16.size() + clut8.size()) / descriptor.outputChannels); }
    // Node coordinates, axis 0 most significant.
    void Coordinates(u32 node, u32 *j) const {
        // Splits the node number into base-g digits from the last axis backwards. With g = 2 and
        // three axes, node 5 gives 1, 0, 1.
        const u32 i = descriptor.inputChannels, g = descriptor.gridPoints;
        for (u32 a = i; a-- > 0;) {
            j[a] = node % g;
            node /= g;
        }
    }
};

// The model's interpolation by the reference rule: the cell location of the model evaluation,
// then the plain simplex sum, rounded ('mft2') or truncated ('mft1').
u32 ReferenceValue(const TestLut &lut, const u16 *in, u32 c) {
    const LutView &d = lut.descriptor;
    const u32 i = d.inputChannels, g = d.gridPoints;
    const bool is8 = d.elementType == TYPE_MFT1;
    // An 8-bit model keeps its step on the 0..255 scale, so it is shifted to match 16-bit inputs:
    // 16 becomes 4096 for 17 points, and 255 becomes 65280 for 2.
    const int64_t step = is8 ? int64_t(lut.model.step) << 8 : lut.model.step;
    // Factor 256 takes byte 255 to 65280 for Lab, while 257 takes it to 65535 for the other
    // spaces.
    const int64_t widen = lut.model.outputSpace == Sig("Lab ") ? 256 : 257;
    auto value = [&](u32 index) -> int64_t {
        return is8 ? lut.clut8[index + c] * widen : lut.clut16[index + c];
    };
    u32 base = 0;
    int64_t f[4];
    for (u32 a = 0; a < i; ++a) {
        int64_t cell;
        // The top code must reach the last node exactly. With 17 points the general rule would
        // give cell 15 and fraction 65535 - 15 * 4096 = 4095, one short of the full step of 4096.
        if (in[a] == 65535) {
            cell = g - 2;
            f[a] = step;
        } else {
            cell = (int64_t(g - 1) * in[a]) >> 16;
            // Limited because the step is a rounded number and cell edges may not line up with it.
            // On a two-point 8-bit grid, input 65534 exceeds the step of 65280 and is held at the
            // top node.
            f[a] = std::clamp<int64_t>(in[a] - step * cell, 0, step);
        }
        base += u32(cell) * lut.model.strides[a];
    }
    const int64_t acc = fixtures::ReferenceSimplexSum(value, base, lut.model.strides, f, i, step);
    // The sum still carries the factor step. Adding half a step before dividing rounds the 16-bit
    // result, while the 8-bit result is simply cut off.
    const int64_t out = is8 ? acc / step : (acc + step / 2) / step;
    return u32(std::clamp<int64_t>(out, 0, 65535));
}

TEST(LutModelGrid, StridesCornersAndSteps) {
    TestLut lut(TYPE_MFT2, 3, 3, 17);
    EXPECT_EQ(lut.model.step, 4096);
    EXPECT_EQ(lut.model.state, 1);
    // Strides count table entries, not nodes: 3 outputs, then 3 * 17 = 51, then 51 * 17 = 867. The
    // unused fourth axis has stride 0.
    const u32 strides[4] = {867, 51, 3, 0};
    // The highest bit of a corner's index belongs to axis 0 and the lowest to the last axis, so
    // corner 5 (binary 101) is 867 + 3 = 870.
    const u32 corners[8] = {0, 3, 51, 54, 867, 870, 918, 921};
    for (u32 a = 0; a < 4; ++a) EXPECT_EQ(lut.model.strides[a], strides[a]);
    for (u32 c = 0; c < 8; ++c) EXPECT_EQ(lut.model.cornerOffsets[c], corners[c]);

    TestLut four(TYPE_MFT2, 4, 3, 9);
    EXPECT_EQ(four.model.step, 8192);
    EXPECT_EQ(four.model.strides[0], 729 * 3u);
    EXPECT_EQ(four.model.strides[3], 3u);
    EXPECT_EQ(four.model.cornerOffsets[15], 2187u + 243 + 27 + 3);
    EXPECT_EQ(four.model.cornerOffsets[8], 2187u);
    EXPECT_EQ(four.model.cornerOffsets[1], 3u);

    // The step is the code range divided by the number of cells, as a whole number: 65535 / 16 =
    // 4095.94 becomes 4096, and two points keep the full 65535.
    const std::pair<u32, u32> steps[] = {{17, 4096}, {33, 2048}, {9, 8192}, {2, 65535}};
    for (auto [g, step] : steps) EXPECT_EQ(TestLut(TYPE_MFT2, 3, 3, g).model.step, step);
    EXPECT_EQ(TestLut(TYPE_MFT1, 3, 3, 17).model.step, 16);
    EXPECT_EQ(TestLut(TYPE_MFT1, 3, 3, 2).model.step, 255);
}

TEST(LutModelGrid, RejectsUnsupportedShapes) {
    // Two and five inputs fall outside the supported three and four. Grids of one or zero points
    // have no cell to interpolate in.
    for (auto [inputs, grid] : {std::pair{2u, 17u}, {5u, 17u}, {3u, 1u}, {3u, 0u}}) {
        LutView d{};
        d.elementType = TYPE_MFT2;
        d.inputChannels = u8(inputs);
        d.outputChannels = 3;
        d.gridPoints = u8(grid);
        LutModel m{};
        m.descriptor = &d;
        lastError = 0;
        EXPECT_EQ(SetLutModelGrid(&m, 0, 0), 0u) << inputs << " " << grid;
        EXPECT_EQ(lastError, QV2_ERR_INVALID_ARG);
        // A refused model owns nothing, so there is no corner table to free.
        EXPECT_EQ(m.cornerOffsets, nullptr);
    }
}

TEST(InterpolateLut16Model, NodesAndFractions) {
    TestLut lut(TYPE_MFT2, 3, 3, 17);
    std::mt19937 rng(7);
    for (auto &v : lut.clut16) v = u16(rng());
    auto node = [&](u32 j0, u32 j1, u32 j2, u32 c) {
        return lut.clut16[j0 * 867 + j1 * 51 + j2 * 3 + c];
    };
    // The first point is the top code on each axis and must give node 16. The second is 15 * 4096
    // = 61440, exactly on node 15 with fraction 0.
    u16 in[6] = {65535, 65535, 65535, 61440, 61440, 61440}, out[6];
    ASSERT_EQ(InterpolateLut16Model(&lut.model, in, out, 2), 1u);
    for (u32 c = 0; c < 3; ++c) {
        EXPECT_EQ(out[c], node(16, 16, 16, c));
        EXPECT_EQ(out[3 + c], node(15, 15, 15, c));
    }
    // Cell 0 with fraction 4095: weight 4095 of 4096 on the next node along axis 0.
    const u16 p[3] = {4095, 0, 0};
    ASSERT_EQ(InterpolateLut16Model(&lut.model, p, out, 1), 1u);
    for (u32 c = 0; c < 3; ++c)
        EXPECT_EQ(out[c], (node(0, 0, 0, c) * 1u + node(1, 0, 0, c) * 4095u + 2048) / 4096);
}

TEST(InterpolateLutModel, MatchesReferenceSimplex) {
    struct Case {
        u32 type, inputs, outputs, grid, space;
    };
    // The mix covers both entry sizes, three and four inputs, one to four outputs, both widening
    // factors and grids down to two points, where the single cell spans the whole range.
    const Case cases[] = {{TYPE_MFT2, 3, 3, 17, Sig("RGB ")}, {TYPE_MFT2, 3, 4, 33, Sig("CMYK")},
                          {TYPE_MFT2, 4, 3, 9, Sig("Lab ")},  {TYPE_MFT1, 3, 4, 33, Sig("CMYK")},
                          {TYPE_MFT1, 3, 3, 7, Sig("Lab ")},  {TYPE_MFT1, 4, 3, 5, Sig("Lab ")},
                          {TYPE_MFT2, 3, 3, 2, Sig("Lab ")},  {TYPE_MFT1, 4, 1, 2, Sig("RGB ")}};
    std::mt19937 rng(11);
    for (const Case &k : cases) {
        TestLut lut(k.type, k.inputs, k.outputs, k.grid, k.space);
        for (auto &v : lut.clut16) v = u16(rng());
        for (auto &v : lut.clut8) v = u8(rng());
        std::vector<u16> in;
        // Values next to cell edges and at the ends of the range, where picking the wrong cell or
        // missing a limit would show. 65280 is the top node of a two-point 8-bit Lab table.
        const u16 special[] = {0, 1, 4095, 4096, 32767, 32768, 65279, 65280, 65534, 65535};
        for (u32 p = 0; p < 400; ++p)
            for (u32 a = 0; a < k.inputs; ++a)
                in.push_back(p < 100 ? special[rng() % 10] : u16(rng()));
        // Repeated fractions exercise ties.
        for (u32 a = 0; a < k.inputs; ++a) in.push_back(12345);
        const u32 points = u32(in.size() / k.inputs);
        std::vector<u16> out(points * k.outputs);
        const u32 ok = k.type == TYPE_MFT2
                           ? InterpolateLut16Model(&lut.model, in.data(), out.data(), s32(points))
                           : InterpolateLut8Model(&lut.model, in.data(), out.data(), s32(points));
        ASSERT_EQ(ok, 1u);
        for (u32 p = 0; p < points; ++p)
            for (u32 c = 0; c < k.outputs; ++c)
                ASSERT_EQ(out[p * k.outputs + c], ReferenceValue(lut, &in[p * k.inputs], c))
                    << "grid " << k.grid << " inputs " << k.inputs << " point " << p;
    }
}

// Identity Lab tables of two grid points: every input in the upper half keeps its value.
TEST(InterpolateLutModel, TwoPointGridKeepsUpperHalf) {
    TestLut lut16(TYPE_MFT2, 3, 3, 2, Sig("Lab "));
    TestLut lut8(TYPE_MFT1, 3, 3, 2, Sig("Lab "));
    for (u32 n = 0; n < 8; ++n) {
        u32 j[3];
        lut16.Coordinates(n, j);
        for (u32 c = 0; c < 3; ++c) {
            // Each output repeats its own axis: the node coordinate 0 or 1 becomes the lowest or
            // highest entry. Interpolation then has to return the input itself.
            lut16.clut16[n * 3 + c] = u16(j[c] * 65535);
            lut8.clut8[n * 3 + c] = u8(j[c] * 255);
        }
    }
    const u16 values[] = {0, 1000, 32767, 32768, 40000, 65279, 65280, 65534, 65535};
    for (u16 v : values) {
        // One channel rises while the second falls and the third stays put, so the order of the
        // fractions changes from value to value.
        const u16 in[3] = {v, u16(65535 - v), 32768};
        u16 out16[3], out8[3];
        ASSERT_EQ(InterpolateLut16Model(&lut16.model, in, out16, 1), 1u);
        ASSERT_EQ(InterpolateLut8Model(&lut8.model, in, out8, 1), 1u);
        for (u32 c = 0; c < 3; ++c) {
            EXPECT_EQ(out16[c], in[c]) << v;
            // The 8-bit table's top node is 65280: inputs above it stay there.
            EXPECT_EQ(out8[c], std::min<u16>(in[c], 65280)) << v;
        }
    }
}

TEST(InterpolateLut8Model, WidensByOutputSpace) {
    for (auto [space, expected] : {std::pair{Sig("Lab "), 32768u}, {Sig("RGB "), 32896u}}) {
        TestLut lut(TYPE_MFT1, 3, 3, 17, space);
        // With the same entry at every node the position cannot matter, because the weights add up
        // to a full step. What remains is the widening: 128 * 256 = 32768 for Lab and 128 * 257 =
        // 32896 for RGB.
        std::fill(lut.clut8.begin(), lut.clut8.end(), u8(128));
        const u16 in[6] = {1234, 40000, 65535, 0, 0, 0};
        u16 out[6];
        ASSERT_EQ(InterpolateLut8Model(&lut.model, in, out, 2), 1u);
        for (u16 v : out) EXPECT_EQ(v, expected);
    }
}

TEST(InterpolateLutModel, Arguments) {
    TestLut lut(TYPE_MFT2, 3, 3, 17);
    u16 in[3] = {0, 0, 0}, out[3] = {7, 7, 7};
    // Zero points is a valid request that writes nothing, so the 7 in the output must survive.
    EXPECT_EQ(InterpolateLut16Model(&lut.model, in, out, 0), 1u);
    EXPECT_EQ(out[0], 7);
    // Demands both the zero result and the right error code, and clears the old code first so that
    // each case stands alone.
    auto fails = [&](const LutModel *m, const u16 *i, u16 *o, s32 k, bool eight = false) {
        lastError = 0;
        const u32 r = eight ? InterpolateLut8Model(m, i, o, k) : InterpolateLut16Model(m, i, o, k);
        return r == 0 && lastError == QV2_ERR_INVALID_ARG;
    };
    EXPECT_TRUE(fails(nullptr, in, out, 1));
    EXPECT_TRUE(fails(&lut.model, nullptr, out, 1));
    EXPECT_TRUE(fails(&lut.model, in, nullptr, 1));
    EXPECT_TRUE(fails(&lut.model, in, out, -1));
    EXPECT_TRUE(fails(&lut.model, in, out, 1, true));  // a 16-bit model has no 8-bit grid
    // A plain copy with one pointer cleared at a time. The corner table still belongs to lut,
    // which frees it, so the copy must not.
    LutModel bare = lut.model;
    bare.cornerOffsets = nullptr;
    EXPECT_TRUE(fails(&bare, in, out, 1));
    bare = lut.model;
    bare.descriptor = nullptr;
    EXPECT_TRUE(fails(&bare, in, out, 1));
}

// The grid interpolation's four-dimensional simplex, read off a cell's 16 corner offsets (index
// bits 3..0 = axes 0..3): the four corners reached by adding axes in order of decreasing
// fraction, with their weights.
void SelectSimplex4(const u32 *cornerOffsets, const u32 *fractions, u32 *corners, u32 *weights) {
    // The selection walks corner indices (bit 3 = axis 0 .. bit 0 = axis 3) as its strides, so
    // any corner table can be read at the vertices it reaches.
    constexpr u32 INDEX_BITS[4] = {8, 4, 2, 1};
    const s32 f[4] = {s32(fractions[0]), s32(fractions[1]), s32(fractions[2]), s32(fractions[3])};
    const lut::Simplex<4> x = lut::SelectSimplex<4>(f, INDEX_BITS);
    for (u32 j = 0; j < 4; ++j) {
        // Each offset is a sum of the index bits of the axes added so far, which makes it an index
        // into the corner table. The cell's base corner is not among the four returned.
        corners[j] = cornerOffsets[x.offset[j]];
        weights[j] = u32(x.weight[j]);
    }
}

TEST(SelectSimplex4, OrdersAxesByFraction) {
    u32 offsets[16];
    for (u32 c = 0; c < 16; ++c) offsets[c] = 100 + c;
    // Axis 1 has the largest fraction, so the path adds bits 4, 2, 1 and 8 and visits corners 4,
    // 6, 7 and 15. The weights are the drops between sorted fractions: 40-30, 30-20, 20-10 and the
    // last 10.
    const u32 f[4] = {10, 40, 30, 20};  // axes 1, 2, 3, 0
    u32 corners[4], weights[4];
    SelectSimplex4(offsets, f, corners, weights);
    const u32 expected[4] = {100 + 4, 100 + 6, 100 + 7, 100 + 15};
    for (u32 j = 0; j < 4; ++j) {
        EXPECT_EQ(corners[j], expected[j]);
        EXPECT_EQ(weights[j], 10u);
    }
    // With equal fractions the drops are all zero and the whole weight falls on the far corner.
    // The corners before it depend on how ties are broken, so they are not checked here.
    const u32 equal[4] = {5, 5, 5, 5};
    SelectSimplex4(offsets, equal, corners, weights);
    EXPECT_EQ(corners[3], 115u);
    EXPECT_EQ(weights[0] + weights[1] + weights[2], 0u);
    EXPECT_EQ(weights[3], 5u);
}

}  // namespace

namespace {

// The selection for run-time strides (model evaluation) and the kernels' form for constant
// strides give the same simplex: the same vertices and weights, ties broken alike.
template <u32 In, u32 Out>
void ExpectSameSimplex(std::mt19937 &rng) {
    for (u32 n = 0; n < 2000; ++n) {
        s32 f[In];
        // The first 500 rounds draw only 0, 2048 or 4096, so that equal fractions are frequent;
        // the rest spread over 0..4095.
        for (u32 a = 0; a < In; ++a) f[a] = n < 500 ? s32(rng() % 3) * 2048 : s32(rng() % 4096);
        const lut::Simplex<In> fixed = lut::SelectSimplex<In, Out>(f);
        const lut::Simplex<In> runtime = lut::SelectSimplex<In>(f, lut::Shape<In, Out>::STRIDE);
        for (u32 j = 0; j < In; ++j) {
            ASSERT_EQ(fixed.weight[j], runtime.weight[j]) << n;
            // Offsets are compared even where the weight is zero, which is what shows that both
            // forms order equal fractions the same way.
            ASSERT_EQ(fixed.offset[j], runtime.offset[j]) << n;
        }
    }
}

TEST(SelectSimplex, RuntimeStridesMatchTheKernelsForm) {
    std::mt19937 rng(5);
    // The generator is passed by reference, so each shape continues the sequence and gets
    // different fractions.
    ExpectSameSimplex<3, 3>(rng);
    ExpectSameSimplex<3, 4>(rng);
    ExpectSameSimplex<4, 3>(rng);
    ExpectSameSimplex<4, 4>(rng);
}

}  // namespace

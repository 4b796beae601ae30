/*
 * Checks 3x3 matrix products, matrix-vector products, inversion and conversion to 16.16 fixed
 * point on row-major arrays of nine. The routines return 1 on success and 0 on refusal, with the
 * reason left in the shared lastError. Results written over an input are compared exactly with
 * results written to a separate array, so a routine tested that way must not read an element it
 * has already overwritten.
 */
#include "colour/matrix3.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "core/status.h"

using namespace qv2;

namespace {

using M = std::array<double, 9>;
constexpr M IDENTITY = {1, 0, 0, 0, 1, 0, 0, 0, 1};
// An sRGB-like colorant matrix: invertible, no zero entries.
constexpr M COLORANTS = {0.4361, 0.3851, 0.1431, 0.2225, 0.7169, 0.0606, 0.0139, 0.0971, 0.7141};

void ExpectNear(const M &a, const M &b, double tol) {
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(a[i], b[i], tol) << i;
}

TEST(MatMul3, ProductAndAliasing) {
    const M b = {2, 0, 1, 0, 1, 0, 3, 0, 1};
    M c{};
    ASSERT_EQ(MatMul3(COLORANTS.data(), b.data(), c.data()), 1u);
    // Row 0 of the first matrix times column 0 of b, which is 2, 0, 3; exchanging the factors
    // would give another value.
    EXPECT_DOUBLE_EQ(c[0], 0.4361 * 2 + 0.1431 * 3);
    EXPECT_DOUBLE_EQ(c[2], 0.4361 + 0.1431);
    M inA = COLORANTS;
    ASSERT_EQ(MatMul3(inA.data(), b.data(), inA.data()), 1u);
    EXPECT_EQ(inA, c);
    M inB = b;
    ASSERT_EQ(MatMul3(COLORANTS.data(), inB.data(), inB.data()), 1u);
    EXPECT_EQ(inB, c);
}

TEST(MatVec3, ProductAndAliasing) {
    double x[3] = {1, 2, 3}, y[3];
    ASSERT_EQ(MatVec3(COLORANTS.data(), x, y), 1u);
    EXPECT_DOUBLE_EQ(y[1], 0.2225 + 2 * 0.7169 + 3 * 0.0606);
    // The in-place call comes last because it destroys x; y keeps the result to compare with.
    ASSERT_EQ(MatVec3(COLORANTS.data(), x, x), 1u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(x[i], y[i]);
}

TEST(MatInvert3, KnownInverses) {
    M r{};
    ASSERT_EQ(MatInvert3(IDENTITY.data(), r.data()), 1u);
    EXPECT_EQ(r, IDENTITY);
    const M diag = {2, 0, 0, 0, 4, 0, 0, 0, 8};
    ASSERT_EQ(MatInvert3(diag.data(), r.data()), 1u);
    EXPECT_EQ(r, (M{0.5, 0, 0, 0, 0.25, 0, 0, 0, 0.125}));
    M inv{}, product{};
    M same = COLORANTS;
    ASSERT_EQ(MatInvert3(same.data(), same.data()), 1u);  // in place
    ASSERT_EQ(MatInvert3(COLORANTS.data(), inv.data()), 1u);
    EXPECT_EQ(same, inv);
    ASSERT_EQ(MatMul3(COLORANTS.data(), inv.data(), product.data()), 1u);
    ExpectNear(product, IDENTITY, 1e-12);
}

TEST(MatInvert3, PivotThresholdWithoutRowExchanges) {
    M out;
    out.fill(7.0);
    M tiny = {0.0000009, 0, 0, 0, 1, 0, 0, 0, 1};
    lastError = 0;
    EXPECT_EQ(MatInvert3(tiny.data(), out.data()), 0u);
    EXPECT_EQ(lastError, QV2_ERR_INVALID_ARG);
    EXPECT_EQ(out[0], 7.0);  // untouched on failure
    // 0.0000009 was refused and 0.000001 is accepted, so the smallest accepted pivot lies above
    // the first and no higher than the second.
    tiny[0] = 0.000001;
    EXPECT_EQ(MatInvert3(tiny.data(), out.data()), 1u);
    EXPECT_NEAR(out[0], 1e6, 1e-3);
    // Invertible, but its first pivot is 0.
    const M swap = {0, 1, 0, 1, 0, 0, 0, 0, 1};
    lastError = 0;
    EXPECT_EQ(MatInvert3(swap.data(), out.data()), 0u);
    EXPECT_EQ(lastError, QV2_ERR_INVALID_ARG);
    // A later pivot that falls to zero.
    const M rank2 = {1, 2, 3, 2, 4, 6, 1, 0, 1};
    // Row 1 is twice row 0, so eliminating with the first pivot leaves 0, 0, 0 there and the
    // second pivot is 0.
    EXPECT_EQ(MatInvert3(rank2.data(), out.data()), 0u);
}

TEST(MatToFixed, TruncatesTowardZeroAndSaturates) {
    const M a = {-1.5, 0.99999999, 1.0, -0.00001, 1e12, -1e12, std::nan(""), 32767.5, 0};
    s32 f[9];
    ASSERT_EQ(MatToFixed(a.data(), f), 1u);
    // -1.5 x 65536 is exactly -98304. Below, 0.99999999 scales to about 65535.999 and loses its
    // fraction, where rounding would give 65536; -0.00001 scales to about -0.66 and becomes 0.
    EXPECT_EQ(f[0], -98304);
    EXPECT_EQ(f[1], 65535);
    EXPECT_EQ(f[2], 65536);
    EXPECT_EQ(f[3], 0);
    EXPECT_EQ(f[4], 2147483647);
    EXPECT_EQ(f[5], -2147483647 - 1);
    EXPECT_EQ(f[6], 0);
    EXPECT_EQ(f[7], 2147450880);
}

TEST(MatInvertFixed, InverseAndOutputCheckOrder) {
    // 131072 is 2.0 in 16.16, so its inverse is 0.5, or 32768.
    const s32 f[9] = {131072, 0, 0, 0, 65536, 0, 0, 0, 65536};
    s32 g[9];
    ASSERT_EQ(MatInvertFixed(f, g), 1u);
    const s32 want[9] = {32768, 0, 0, 0, 65536, 0, 0, 0, 65536};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(g[i], want[i]) << i;
    lastError = 0;
    EXPECT_EQ(MatInvertFixed(f, nullptr), 0u);
    EXPECT_EQ(lastError, QV2_ERR_INVALID_ARG);
    // Rows 0 and 1 of the unit matrix exchanged: the determinant is -1, yet the first pivot is 0
    // and the inversion is refused.
    const s32 singular[9] = {0, 65536, 0, 65536, 0, 0, 0, 0, 65536};
    s32 keep[9] = {5, 5, 5, 5, 5, 5, 5, 5, 5};
    lastError = 0;
    EXPECT_EQ(MatInvertFixed(singular, keep), 0u);
    EXPECT_EQ(lastError, QV2_ERR_INVALID_ARG);
    EXPECT_EQ(keep[0], 5);
}

TEST(Matrix3, NullArgumentsAreRefused) {
    M a = IDENTITY;
    double v[3] = {1, 2, 3};
    s32 f[9];
    const double *const none = nullptr;
    struct Call {
        const char *name;
        u32 result;
    };
    // The calls run in the listed order while the array is initialised; the loop only reads the
    // stored results, so a wrong one is reported by name.
    const Call calls[] = {
        {"mul a", MatMul3(none, a.data(), a.data())},
        {"mul b", MatMul3(a.data(), none, a.data())},
        {"mul c", MatMul3(a.data(), a.data(), nullptr)},
        {"inv a", MatInvert3(none, a.data())},
        {"inv r", MatInvert3(a.data(), nullptr)},
        {"vec m", MatVec3(none, v, v)},
        {"vec x", MatVec3(a.data(), none, v)},
        {"vec y", MatVec3(a.data(), v, nullptr)},
        {"fix a", MatToFixed(none, f)},
        {"fix f", MatToFixed(a.data(), nullptr)},
        {"invfix f", MatInvertFixed(nullptr, f)},
    };
    for (const Call &c : calls) EXPECT_EQ(c.result, 0u) << c.name;
    EXPECT_EQ(lastError, QV2_ERR_INVALID_ARG);
}

}  // namespace

/*
 * Works in double precision: fixed-point input is widened, inverted and narrowed again by the same
 * routines that serve double matrices. Products and inverses are built in local arrays and copied
 * out last, which permits aliasing and leaves the output untouched when an inversion fails. The
 * routines keep no state of their own between calls.
 */
#include "colour/matrix3.h"

#include <cmath>

#include "core/status.h"

namespace qv2 {

namespace {

// Truncation toward zero, saturated: a double outside the s32 range (an inverse of a nearly
// singular matrix can reach it) has no defined conversion.
s32 ToFixed16x16(double v) {
    const double scaled = v * 65536.0;
    // Only NaN differs from itself; it would pass both range tests below and reach the cast.
    if (!(scaled == scaled)) return 0;
    if (scaled >= 2147483647.0) return 2147483647;
    if (scaled <= -2147483648.0) return -2147483647 - 1;
    // For example, -1.75 / 65536 scales to -1.75 and gives -1, not -2.
    return s32(scaled);
}

}  // namespace

u32 MatMul3(const double *a, const double *b, double *c) {
    if (a == nullptr || b == nullptr || c == nullptr) return Fail(QV2_ERR_INVALID_ARG);
    // Formed apart, so c may alias a or b.
    double t[9];
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k)
            t[3 * r + k] = a[3 * r] * b[k] + a[3 * r + 1] * b[3 + k] + a[3 * r + 2] * b[6 + k];
    for (int i = 0; i < 9; ++i) c[i] = t[i];
    return 1;
}

u32 MatInvert3(const double *a, double *r) {
    if (a == nullptr || r == nullptr) return Fail(QV2_ERR_INVALID_ARG);
    // The left half starts as a, the right half as the identity, which the row operations turn
    // into the inverse.
    double w[3][6];
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) {
            w[i][k] = a[3 * i + k];
            w[i][3 + k] = i == k ? 1.0 : 0.0;
        }
    for (int k = 0; k < 3; ++k) {
        const double pivot = w[k][k];
        // Tested after earlier columns are eliminated, so the order of rows matters: a zero at the
        // top left fails at once, even if the determinant is not zero.
        if (std::fabs(pivot) < 1e-6) return Fail(QV2_ERR_INVALID_ARG);
        // Columns up to k are left stale because no later step reads them.
        for (int c = k + 1; c < 6; ++c) w[k][c] /= pivot;
        for (int i = 0; i < 3; ++i) {
            // Rows above the pivot are cleared too, so no back substitution follows.
            if (i == k) continue;
            const double f = w[i][k];
            for (int c = k + 1; c < 6; ++c) w[i][c] -= f * w[k][c];
        }
    }
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) r[3 * i + k] = w[i][3 + k];
    return 1;
}

u32 MatVec3(const double *m, const double *x, double *y) {
    if (m == nullptr || x == nullptr || y == nullptr) return Fail(QV2_ERR_INVALID_ARG);
    double t[3];
    for (int r = 0; r < 3; ++r) t[r] = m[3 * r] * x[0] + m[3 * r + 1] * x[1] + m[3 * r + 2] * x[2];
    for (int r = 0; r < 3; ++r) y[r] = t[r];
    return 1;
}

u32 MatToFixed(const double *a, s32 *f) {
    if (a == nullptr || f == nullptr) return Fail(QV2_ERR_INVALID_ARG);
    for (int i = 0; i < 9; ++i) f[i] = ToFixed16x16(a[i]);
    return 1;
}

u32 MatInvertFixed(const s32 *f, s32 *g) {
    if (f == nullptr) return Fail(QV2_ERR_INVALID_ARG);
    double d[9];
    // Exact, since a double holds every s32 and the divisor is a power of two.
    for (int i = 0; i < 9; ++i) d[i] = f[i] / 65536.0;
    if (!MatInvert3(d, d)) return 0;
    if (g == nullptr) return Fail(QV2_ERR_INVALID_ARG);
    return MatToFixed(d, g);
}

}  // namespace qv2

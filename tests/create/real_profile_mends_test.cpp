// Chains of real profiles that the classic rules get plainly wrong: a camera-like matrix profile
// whose combined matrix leaves the s3.12 range (the automatic modes take the lookup-table route),
// and a version 4 profile of PQ-coded light whose curves and matrix must stay curves and matrix.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "core/signatures.h"
#include "core/transform_list.h"
#include "core/transform_object.h"
#include "qv2/api.h"
#include "qv2/extensions.h"
#include "support/profile_fixtures.h"
#include "support/reference_tools.h"

using namespace qv2;
using fixture::Bytes;

namespace {

// A camera-like matrix profile: linear curves and colorants C = S x K, where S holds sRGB's
// primaries (D50) and K, whose rows sum to 1 (white stays white), is the matrix from the
// camera's linear RGB to sRGB's. K's last row is of the size real camera profiles carry, far
// beyond the +-8 of the objects' s3.12 entries.
constexpr double SRGB_D50[9] = {0.4361, 0.3851, 0.1431, 0.2225, 0.7169,
                                0.0606, 0.0139, 0.0971, 0.7141};
constexpr double CAMERA_TO_SRGB[9] = {1.6, -0.5, -0.1, -0.2, 1.4, -0.2, 5.0, -18.0, 14.0};

Bytes CameraProfile() {
    double c[9];
    for (u32 r = 0; r < 3; ++r)
        for (u32 k = 0; k < 3; ++k) {
            c[r * 3 + k] = 0;
            for (u32 j = 0; j < 3; ++j)
                c[r * 3 + k] += SRGB_D50[r * 3 + j] * CAMERA_TO_SRGB[j * 3 + k];
        }
    auto fixed = [](double v) { return u32(s32(std::lround(v * 65536.0))); };
    auto column = [&](u32 k) {
        return fixture::Xyz(fixed(c[k]), fixed(c[3 + k]), fixed(c[6 + k]));
    };
    const Bytes linear = fixture::Curve({256});
    return fixture::Image({{Sig("wtpt"), fixture::Xyz(0xF6D6, 0x10000, 0xD32D)},
                           {Sig("rXYZ"), column(0)},
                           {Sig("gXYZ"), column(1)},
                           {Sig("bXYZ"), column(2)},
                           {Sig("rTRC"), linear},
                           {Sig("gTRC"), linear},
                           {Sig("bTRC"), linear}});
}

struct CameraChain {
    Bytes image = CameraProfile();
    ProfileHandle p[2] = {};
    CameraChain() {
        p[0] = QV2OpenICCProfile(QV2_SOURCE_MEMORY, image.data(), u32(image.size()));
        p[1] = QV2OpenICCProfile(QV2_SOURCE_FILE, fixture::DataPath("sRGB.icm").c_str(), 0);
    }
    ~CameraChain() {
        QV2CloseProfile(p[0]);
        QV2CloseProfile(p[1]);
    }
    TransformHandle Create(int32_t mode) const {
        const uint32_t intents[2] = {QV2_INTENT_RELATIVE, QV2_INTENT_RELATIVE};
        return QV2CreateTransform(p, 2, intents, 2, nullptr, 0, mode);
    }
};

#if defined(QV2_HAVE_LCMS2)
// The PQ curve: code (0..1) to the fraction of 10000 cd/m2, and back.
double PqToLight(double e) {
    const double m1 = 2610.0 / 16384, m2 = 2523.0 / 4096 * 128, c1 = 3424.0 / 4096,
                 c2 = 2413.0 / 4096 * 32, c3 = 2392.0 / 4096 * 32;
    const double p = std::pow(e, 1.0 / m2);
    return std::pow(std::fmax(p - c1, 0.0) / (c2 - c3 * p), 1.0 / m1);
}
double LightToPq(double y) {
    const double m1 = 2610.0 / 16384, m2 = 2523.0 / 4096 * 128, c1 = 3424.0 / 4096,
                 c2 = 2413.0 / 4096 * 32, c3 = 2392.0 / 4096 * 32;
    const double p = std::pow(y, m1);
    return std::pow((c1 + c2 * p) / (1 + c3 * p), m2);
}

// A version 4 display profile of PQ-coded RGB, shaped as such profiles are: forward, A curves
// (the fifth root of the PQ light), a two-point identity grid, M curves (the fifth power, times
// 100: 100 cd/m2 is the connection space's white), sRGB's primaries and identity B curves; the
// reverse table the other way round.
Bytes PqProfile() {
    std::vector<u16> forward(1024), reverse(1024);
    for (u32 k = 0; k < 1024; ++k) {
        const double x = k / 1023.0;
        forward[k] = u16(std::lround(std::pow(PqToLight(x), 0.2) * 65535.0));
        reverse[k] = u16(std::lround(LightToPq(std::pow(x, 5.0)) * 65535.0));
    }
    // Matrices on the tables' XYZ scale, where 1.0 stands for 1.99997.
    const double scale = 32768.0 / 65535.0;
    double inverse[9];
    {
        const double *m = SRGB_D50;
        const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                           m[2] * (m[3] * m[7] - m[4] * m[6]);
        const double adj[9] = {
            m[4] * m[8] - m[5] * m[7], m[2] * m[7] - m[1] * m[8], m[1] * m[5] - m[2] * m[4],
            m[5] * m[6] - m[3] * m[8], m[0] * m[8] - m[2] * m[6], m[2] * m[3] - m[0] * m[5],
            m[3] * m[7] - m[4] * m[6], m[1] * m[6] - m[0] * m[7], m[0] * m[4] - m[1] * m[3]};
        for (u32 k = 0; k < 9; ++k) inverse[k] = adj[k] / det;
    }
    auto fixed = [](double v) { return s32(std::lround(v * 65536.0)); };
    fixture::LutAB a2b, b2a;
    b2a.forward = false;
    for (u32 k = 0; k < 12; ++k) {
        a2b.matrix.push_back(k < 9 ? fixed(SRGB_D50[k] * scale) : 0);
        b2a.matrix.push_back(k < 9 ? fixed(inverse[k] / scale) : 0);
    }
    for (fixture::LutAB *t : {&a2b, &b2a}) {
        t->grid = {2, 2, 2};
        t->precision = 1;
        for (u32 n = 0; n < 8; ++n)
            for (u32 c = 0; c < 3; ++c) t->values.push_back((n >> (2 - c)) & 1 ? 255 : 0);
        for (int c = 0; c < 3; ++c) {
            t->b.push_back(fixture::Curve({}));
            t->a.push_back(fixture::Curve(t == &a2b ? forward : reverse));
            // Forward (100^0.2 y)^5 = 100 y^5; reverse (x / 100)^0.2.
            t->m.push_back(t == &a2b ? fixture::Para(1, {5.0, std::pow(100.0, 0.2), 0.0})
                                     : fixture::Para(1, {0.2, 0.01, 0.0}));
        }
    }
    fixture::Header h;
    h.version = 0x04200000u;
    return fixture::Image({{Sig("wtpt"), fixture::Xyz(0xF6D6, 0x10000, 0xD32D)},
                           {Sig("A2B0"), fixture::LutABElement(a2b)},
                           {Sig("B2A0"), fixture::LutABElement(b2a)}},
                          h);
}

#endif

u32 KindOf(TransformHandle h) { return h->record->kind; }

TEST(CameraMatrix, AutomaticModesTakeTheTableRouteAndMatrixModesKeepTheMatrix) {
    CameraChain chain;
    ASSERT_NE(chain.p[0], nullptr);
    struct Case {
        int32_t mode;
        u32 kind;
    } cases[] = {{QV2_BUILD_AUTO8, KIND_WL08},   {QV2_BUILD_AUTO16, KIND_WL16},
                 {QV2_BUILD_LUT8, KIND_WL08},    {QV2_BUILD_LUT16, KIND_WL16},
                 {QV2_BUILD_MATRIX8, KIND_WM08}, {QV2_BUILD_MATRIX16, KIND_WM16}};
    for (const Case &c : cases) {
        TransformHandle h = chain.Create(c.mode);
        ASSERT_NE(h, nullptr) << "mode " << c.mode;
        EXPECT_EQ(KindOf(h), c.kind) << "mode " << c.mode;
        QV2DeleteTransform(h);
    }
}

#if !defined(QV2_HAVE_LCMS2)
TEST(CameraMatrix, ColoursAgainstLittleCms) { GTEST_SKIP() << NO_LITTLE_CMS; }
TEST(PqProfile, ColoursAgainstLittleCms) { GTEST_SKIP() << NO_LITTLE_CMS; }
TEST(PqProfile, PreciseKeepsColoursBeyondTheConnectionSpace) { GTEST_SKIP() << NO_LITTLE_CMS; }
#else
// Colours the destination can show (Little CMS's result inside 2..98 % on every channel), from
// the automatic modes against Little CMS, and the classic matrix far off for some of them.
TEST(CameraMatrix, ColoursAgainstLittleCms) {
    CameraChain chain;
    cmsHPROFILE a = cmsOpenProfileFromMem(chain.image.data(), cmsUInt32Number(chain.image.size()));
    cmsHPROFILE b = cmsOpenProfileFromFile(fixture::DataPath("sRGB.icm").c_str(), "r");
    cmsHTRANSFORM ref =
        cmsCreateTransform(a, TYPE_RGB_DBL, b, TYPE_RGB_DBL, INTENT_RELATIVE_COLORIMETRIC,
                           cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE);
    ASSERT_NE(ref, nullptr);
    // 8-bit values on a 33-step grid, so that both depths see the same colours.
    std::vector<uint8_t> in;
    std::vector<double> expected;
    for (unsigned r = 0; r < 33; ++r)
        for (unsigned g = 0; g < 33; ++g)
            for (unsigned bl = 0; bl < 33; ++bl) {
                const unsigned codes[3] = {r * 255 / 32, g * 255 / 32, bl * 255 / 32};
                const double v[3] = {codes[0] / 255.0, codes[1] / 255.0, codes[2] / 255.0};
                double out[3];
                cmsDoTransform(ref, v, out, 1);
                bool inside = true;
                for (double o : out) inside = inside && o > 0.02 && o < 0.98;
                if (!inside) continue;
                for (unsigned c = 0; c < 3; ++c) {
                    in.push_back(uint8_t(codes[c]));
                    expected.push_back(out[c] * 255.0);
                }
            }
    cmsDeleteTransform(ref);
    cmsCloseProfile(a);
    cmsCloseProfile(b);
    const int32_t count = int32_t(in.size() / 3);
    ASSERT_GT(count, 100);
    // Mean, largest and mean signed difference, in 8-bit units, of a mode's results.
    struct Difference {
        double mean = 0, max = 0, bias = 0;
    };
    auto measure = [&](int32_t mode) {
        TransformHandle h = chain.Create(mode);
        EXPECT_NE(h, nullptr);
        Difference d;
        if (h == nullptr) return Difference{1e9, 1e9};
        const int32_t build = mode & ~int32_t(QV2_BUILD_PRECISE);
        const bool sixteen =
            build == QV2_BUILD_AUTO16 || build == QV2_BUILD_LUT16 || build == QV2_BUILD_MATRIX16;
        std::vector<double> out(in.size());
        if (sixteen) {
            std::vector<uint16_t> in16(in.size()), out16(in.size());
            for (size_t k = 0; k < in.size(); ++k) in16[k] = uint16_t(in[k] * 257);
            EXPECT_EQ(QV2TranslateColors16(h, in16.data(), count, out16.data()), 1u);
            for (size_t k = 0; k < in.size(); ++k) out[k] = out16[k] / 257.0;
        } else {
            std::vector<uint8_t> out8(in.size());
            EXPECT_EQ(QV2TranslateColors8(h, in.data(), count, out8.data()), 1u);
            for (size_t k = 0; k < in.size(); ++k) out[k] = out8[k];
        }
        QV2DeleteTransform(h);
        for (size_t k = 0; k < out.size(); ++k) {
            const double e = std::fabs(out[k] - expected[k]);
            d.max = std::fmax(d.max, e);
            d.mean += e;
            d.bias += out[k] - expected[k];
        }
        d.mean /= double(out.size());
        d.bias /= double(out.size());
        return d;
    };
    // 16 bits keep the matrix exactly; at 8 bits the grid's bytes over the range the matrix
    // needs leave about half a unit, against tens for the classic matrix. Precise objects round
    // once (from the 16-bit grid they keep): a quarter of a unit. None is biased.
    constexpr int32_t PRECISE = int32_t(QV2_BUILD_PRECISE);
    const Difference classic16 = measure(QV2_BUILD_MATRIX16), classic8 = measure(QV2_BUILD_MATRIX8);
    struct Case {
        int32_t mode;
        double mean, max;
        const Difference *classic;
    } cases[] = {{QV2_BUILD_AUTO16, 0.05, 0.5, &classic16},
                 {QV2_BUILD_LUT16, 0.05, 0.5, &classic16},
                 {QV2_BUILD_AUTO8, 0.8, 8.0, &classic8},
                 {QV2_BUILD_LUT8, 0.8, 8.0, &classic8},
                 {QV2_BUILD_AUTO16 | PRECISE, 0.05, 0.5, &classic16},
                 {QV2_BUILD_AUTO8 | PRECISE, 0.4, 1.5, &classic8},
                 {QV2_BUILD_LUT8 | PRECISE, 0.4, 1.5, &classic8}};
    for (const Case &c : cases) {
        const Difference d = measure(c.mode);
        std::printf(
            "camera to sRGB, mode %d: mean %.2f, largest %.2f, bias %+.3f (8-bit units); "
            "classic matrix %.2f, %.2f\n",
            c.mode, d.mean, d.max, d.bias, c.classic->mean, c.classic->max);
        EXPECT_LE(d.mean, c.mean) << "mode " << c.mode;
        EXPECT_LT(std::fabs(d.bias), 0.1) << "mode " << c.mode;
        EXPECT_LE(d.max, c.max) << "mode " << c.mode;
        EXPECT_LT(d.mean * 10.0, c.classic->mean) << "mode " << c.mode;
    }
}

// sRGB into the PQ profile and back, 8 and 16 bits, against Little CMS on a grid of sRGB
// colours: the SDR range lies in the lowest half of the PQ codes, which a grid sampled between
// the first and the last curves would crowd into its first cells.
TEST(PqProfile, ColoursAgainstLittleCms) {
    const Bytes image = PqProfile();
    ProfileHandle pq = QV2OpenICCProfile(QV2_SOURCE_MEMORY, image.data(), u32(image.size()));
    ProfileHandle srgb =
        QV2OpenICCProfile(QV2_SOURCE_FILE, fixture::DataPath("sRGB.icm").c_str(), 0);
    ASSERT_NE(pq, nullptr);
    cmsHPROFILE theirPq = cmsOpenProfileFromMem(image.data(), cmsUInt32Number(image.size()));
    cmsHPROFILE theirSrgb = cmsOpenProfileFromFile(fixture::DataPath("sRGB.icm").c_str(), "r");
    ASSERT_NE(theirPq, nullptr);
    std::vector<uint8_t> in;
    for (unsigned r = 0; r < 256; r += 17)
        for (unsigned g = 0; g < 256; g += 17)
            for (unsigned b = 0; b < 256; b += 17) {
                in.push_back(uint8_t(r));
                in.push_back(uint8_t(g));
                in.push_back(uint8_t(b));
            }
    const int32_t count = int32_t(in.size() / 3);
    for (bool toPq : {true, false}) {
        cmsHTRANSFORM ref = cmsCreateTransform(
            toPq ? theirSrgb : theirPq, TYPE_RGB_DBL, toPq ? theirPq : theirSrgb, TYPE_RGB_DBL,
            INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE);
        ASSERT_NE(ref, nullptr);
        // Into PQ from sRGB's codes; back to sRGB from the PQ codes sRGB reaches (up to SDR
        // white, about code 0.51).
        std::vector<uint8_t> source(in);
        if (!toPq)
            for (uint8_t &v : source) v = uint8_t(v / 2);
        std::vector<double> sourceD(source.size()), expected(source.size());
        for (size_t k = 0; k < source.size(); ++k) sourceD[k] = source[k] / 255.0;
        cmsDoTransform(ref, sourceD.data(), expected.data(), cmsUInt32Number(count));
        cmsDeleteTransform(ref);
        ProfileHandle chain[2] = {toPq ? srgb : pq, toPq ? pq : srgb};
        const uint32_t intents[2] = {QV2_INTENT_RELATIVE, QV2_INTENT_RELATIVE};
        for (bool sixteen : {false, true}) {
            TransformHandle t = QV2CreateTransform(chain, 2, intents, 2, nullptr, 0,
                                                   sixteen ? QV2_BUILD_AUTO16 : QV2_BUILD_AUTO8);
            ASSERT_NE(t, nullptr) << QV2GetLastError();
            std::vector<double> out(source.size());
            if (sixteen) {
                std::vector<uint16_t> s16(source.size()), o16(source.size());
                for (size_t k = 0; k < source.size(); ++k) s16[k] = uint16_t(source[k] * 257);
                ASSERT_EQ(QV2TranslateColors16(t, s16.data(), count, o16.data()), 1u);
                for (size_t k = 0; k < out.size(); ++k) out[k] = o16[k] / 257.0;
            } else {
                std::vector<uint8_t> o8(source.size());
                ASSERT_EQ(QV2TranslateColors8(t, source.data(), count, o8.data()), 1u);
                for (size_t k = 0; k < out.size(); ++k) out[k] = o8[k];
            }
            QV2DeleteTransform(t);
            double mean = 0, worst = 0;
            for (size_t k = 0; k < out.size(); ++k) {
                const double e =
                    std::fabs(out[k] - std::fmin(std::fmax(expected[k], 0.0), 1.0) * 255.0);
                mean += e;
                worst = std::fmax(worst, e);
            }
            mean /= double(out.size());
            std::printf("%s, %d bits: mean %.2f, largest %.2f (8-bit units)\n",
                        toPq ? "sRGB to PQ" : "PQ to sRGB", sixteen ? 16 : 8, mean, worst);
            // Sampled between the first and last curves these were 6.5 and 51 into PQ.
            EXPECT_LE(mean, 1.0);
            EXPECT_LE(worst, 6.0);
        }
    }
    cmsCloseProfile(theirPq);
    cmsCloseProfile(theirSrgb);
    QV2CloseProfile(pq);
    QV2CloseProfile(srgb);
}

// PQ codes over the whole cube to sRGB: most of them lie beyond the 16-bit connection space
// (which holds twice the white; the profile reaches 100 times). The reference carries them
// through sRGB's matrix and limits sRGB's channels; a precise transform does the same, where
// the classic one limits XYZ first and turns such colours towards the white.
TEST(PqProfile, PreciseKeepsColoursBeyondTheConnectionSpace) {
    const Bytes image = PqProfile();
    ProfileHandle chain[2] = {
        QV2OpenICCProfile(QV2_SOURCE_MEMORY, image.data(), u32(image.size())),
        QV2OpenICCProfile(QV2_SOURCE_FILE, fixture::DataPath("sRGB.icm").c_str(), 0)};
    ASSERT_NE(chain[0], nullptr);
    ASSERT_NE(chain[1], nullptr);
    cmsHPROFILE theirPq = cmsOpenProfileFromMem(image.data(), cmsUInt32Number(image.size()));
    cmsHPROFILE theirSrgb = cmsOpenProfileFromFile(fixture::DataPath("sRGB.icm").c_str(), "r");
    cmsHTRANSFORM ref =
        cmsCreateTransform(theirPq, TYPE_RGB_DBL, theirSrgb, TYPE_RGB_DBL,
                           INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE);
    ASSERT_NE(ref, nullptr);
    std::vector<uint16_t> source;
    for (unsigned r = 0; r < 65536; r += 4369)
        for (unsigned g = 0; g < 65536; g += 4369)
            for (unsigned b = 0; b < 65536; b += 4369)
                for (unsigned v : {r, g, b}) source.push_back(uint16_t(v));
    const int32_t count = int32_t(source.size() / 3);
    std::vector<double> sourceD(source.size()), expected(source.size());
    for (size_t k = 0; k < source.size(); ++k) sourceD[k] = source[k] / 65535.0;
    cmsDoTransform(ref, sourceD.data(), expected.data(), cmsUInt32Number(count));
    cmsDeleteTransform(ref);
    cmsCloseProfile(theirPq);
    cmsCloseProfile(theirSrgb);
    for (double &v : expected) v = std::fmin(std::fmax(v, 0.0), 1.0) * 255.0;
    const uint32_t intents[2] = {QV2_INTENT_RELATIVE, QV2_INTENT_RELATIVE};
    for (bool precise : {false, true}) {
        TransformHandle t = QV2CreateTransform(
            chain, 2, intents, 2, nullptr, 0, QV2_BUILD_AUTO16 | (precise ? QV2_BUILD_PRECISE : 0));
        ASSERT_NE(t, nullptr) << QV2GetLastError();
        std::vector<uint16_t> out(source.size());
        ASSERT_EQ(QV2TranslateColors16(t, source.data(), count, out.data()), 1u);
        QV2DeleteTransform(t);
        double mean = 0, worst = 0;
        size_t at = 0;
        for (size_t k = 0; k < out.size(); ++k) {
            const double e = std::fabs(out[k] / 257.0 - expected[k]);
            mean += e;
            if (e > worst) worst = e, at = k - k % 3;
        }
        mean /= double(out.size());
        std::printf(
            "PQ to sRGB over the cube, %s: mean %.2f, largest %.2f (8-bit units): PQ %u "
            "%u %u gives %u %u %u for %.0f %.0f %.0f\n",
            precise ? "precise" : "classic", mean, worst, source[at] >> 8, source[at + 1] >> 8,
            source[at + 2] >> 8, out[at] >> 8, out[at + 1] >> 8, out[at + 2] >> 8, expected[at],
            expected[at + 1], expected[at + 2]);
        if (precise) {
            EXPECT_LE(mean, 0.4);
            EXPECT_LE(worst, 6.0);
        } else {
            EXPECT_GT(worst, 10.0);  // limited in XYZ: the fault itself
        }
    }
    QV2CloseProfile(chain[0]);
    QV2CloseProfile(chain[1]);
}
#endif

}  // namespace

#include "colour/pcs_encoding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "core/status.h"
#include "support/reference_tools.h"

using namespace qv2;

namespace {

using Triple = std::array<u16, 3>;

Triple ToLab(Triple xyz) {
    Triple lab{};
    EXPECT_EQ(XyzToLab16(xyz.data(), lab.data()), 1u);
    return lab;
}

Triple ToXyz(Triple lab) {
    Triple xyz{};
    EXPECT_EQ(LabToXyz16(lab.data(), xyz.data()), 1u);
    return xyz;
}

TEST(CubeRootTable, StatedEntries) {
    EXPECT_EQ(CUBE_ROOT_TABLE[0], 0);
    EXPECT_EQ(CUBE_ROOT_TABLE[1], 1024);
    EXPECT_EQ(CUBE_ROOT_TABLE[8], 2048);
    EXPECT_EQ(CUBE_ROOT_TABLE[27], 3072);
    EXPECT_EQ(CUBE_ROOT_TABLE[32768], 32768);
    EXPECT_EQ(CUBE_ROOT_TABLE[65535], 41285);
}

// Every entry is the nearest integer to 1024 x cbrt(i): the exact root lies within half a unit.
TEST(CubeRootTable, EveryEntryIsTheNearestInteger) {
    for (u32 i = 0; i < 65536; ++i) {
        const long double root = 1024.0L * std::cbrt(static_cast<long double>(i));
        ASSERT_LT(std::fabs(root - CUBE_ROOT_TABLE[i]), 0.5L) << i;
    }
}

TEST(XyzToLab16, KnownColours) {
    EXPECT_EQ(ToLab({32768, 32768, 32768}), (Triple{65281, 32768, 32768}));
    EXPECT_EQ(ToLab({0, 0, 0}), (Triple{0, 32768, 32768}));
    EXPECT_EQ(ToLab({6000, 6000, 6000}), (Triple{32555, 32768, 32768}));
    // Far outside the white, every component is limited to the code range.
    const Triple lab = ToLab({65535, 0, 65535});
    EXPECT_EQ(lab[1], 65535);
    EXPECT_EQ(lab[2], 0);
}

TEST(LabToXyz16, KnownColours) {
    struct Case {
        Triple lab, xyz;
    };
    const Case cases[] = {
        {{65280, 32768, 32768}, {32767, 32767, 32767}},
        {{65535, 32768, 32768}, {33099, 33099, 33099}},
        {{0, 32768, 32768}, {0, 0, 0}},
        // Both sides of L* = 8 meet.
        {{5222, 32768, 32768}, {290, 290, 290}},
        {{5223, 32768, 32768}, {290, 290, 290}},
    };
    for (const Case &c : cases) EXPECT_EQ(ToXyz(c.lab), c.xyz) << c.lab[0];
    // The linear segment of the inverse, and a and b so far out that Z vanishes.
    EXPECT_EQ(ToXyz({32768, 0, 32768})[0], 1020);
    const Triple far = ToXyz({32768, 65535, 65535});
    EXPECT_EQ(far[0], 18509);
    EXPECT_EQ(far[2], 0);
}

TEST(Pcs16, SameArrayGivesTheSameResult) {
    for (u32 v = 0; v < 65536; v += 97) {
        const Triple t{u16(v), u16((v * 7) & 0xFFFF), u16((v * 13 + 5) & 0xFFFF)};
        Triple inPlace = t;
        ASSERT_EQ(XyzToLab16(inPlace.data(), inPlace.data()), 1u);
        ASSERT_EQ(inPlace, ToLab(t)) << v;
        inPlace = t;
        ASSERT_EQ(LabToXyz16(inPlace.data(), inPlace.data()), 1u);
        ASSERT_EQ(inPlace, ToXyz(t)) << v;
    }
}

TEST(Pcs16, NullPointersAreRefused) {
    u16 t[3] = {1, 2, 3};
    double d[3] = {1, 2, 3};
    lastError = 0;
    EXPECT_EQ(XyzToLab16(nullptr, t), 0u);
    EXPECT_EQ(lastError, QV2_ERR_INVALID_ARG);
    EXPECT_EQ(t[0], 1);
    lastError = 0;
    EXPECT_EQ(LabToXyz16(t, nullptr), 0u);
    EXPECT_EQ(lastError, QV2_ERR_INVALID_ARG);
    lastError = 0;
    EXPECT_EQ(XyzToLabReal(nullptr, d), 0u);
    EXPECT_EQ(lastError, QV2_ERR_INVALID_ARG);
    lastError = 0;
    EXPECT_EQ(LabToXyzReal(d, nullptr), 0u);
    EXPECT_EQ(lastError, QV2_ERR_INVALID_ARG);
    EXPECT_EQ(d[0], 1.0);
}

// XYZ to Lab and back over the cube up to the white: Lab16 steps of 1/256 in a* and b* move a
// bright, saturated XYZ by up to about four codes; greys and most colours come back within two.
TEST(Pcs16, RoundTripStaysWithinAFewCodes) {
    int worst = 0;
    u32 total = 0, withinTwo = 0;
    for (u32 x = 0; x <= 32768; x += 512)
        for (u32 y = 0; y <= 32768; y += 512)
            for (u32 z = 0; z <= 32768; z += 512) {
                const Triple xyz{u16(x), u16(y), u16(z)};
                const Triple lab = ToLab(xyz);
                if (lab[1] == 0 || lab[1] == 65535 || lab[2] == 0 || lab[2] == 65535) continue;
                const Triple back = ToXyz(lab);
                int e = 0;
                for (int c = 0; c < 3; ++c) e = std::max(e, std::abs(back[c] - xyz[c]));
                worst = std::max(worst, e);
                ++total;
                withinTwo += e <= 2;
            }
    EXPECT_LE(worst, 4);
    EXPECT_GT(withinTwo, total * 0.98);
    for (u32 v = 0; v <= 32768; ++v) {
        const Triple back = ToXyz(ToLab({u16(v), u16(v), u16(v)}));
        for (int c = 0; c < 3; ++c) ASSERT_LE(std::abs(back[c] - int(v)), 2) << v;
    }
}

// The integer conversions follow the double ones to within a code or two of the 16-bit scales.
TEST(Pcs16, AgreesWithTheDoubleForms) {
    for (u32 x = 0; x <= 65535; x += 1285)
        for (u32 y = 0; y <= 65535; y += 1285)
            for (u32 z = 0; z <= 65535; z += 1285) {
                const Triple xyz{u16(x), u16(y), u16(z)};
                const double d[3] = {DecodeXyz16(xyz[0]), DecodeXyz16(xyz[1]), DecodeXyz16(xyz[2])};
                double lab[3];
                ASSERT_EQ(XyzToLabReal(d, lab), 1u);
                const double want[3] = {lab[0] * 652.8, (lab[1] + 128) * 256, (lab[2] + 128) * 256};
                const Triple got = ToLab(xyz);
                // Half a table unit of the cube root on each term, plus the truncating shift.
                const double tol[3] = {2.2, 5.0, 2.6};
                for (int c = 0; c < 3; ++c) {
                    const double w = std::clamp(want[c], 0.0, 65535.0);
                    ASSERT_NEAR(got[c], w, tol[c]) << x << " " << y << " " << z << " c" << c;
                }
            }
    for (u32 l = 0; l <= 65280; l += 1280)
        for (u32 a = 8192; a <= 57344; a += 2048)
            for (u32 b = 8192; b <= 57344; b += 2048) {
                const double lab[3] = {l / 652.8, a / 256.0 - 128, b / 256.0 - 128};
                double xyz[3];
                ASSERT_EQ(LabToXyzReal(lab, xyz), 1u);
                const Triple got = ToXyz({u16(l), u16(a), u16(b)});
                for (int c = 0; c < 3; ++c) {
                    const double w = std::clamp(xyz[c] * 32768, 0.0, 65535.0);
                    ASSERT_NEAR(got[c], w, 2.5) << l << " " << a << " " << b << " c" << c;
                }
            }
}

TEST(PcsReal, Lightness) {
    EXPECT_DOUBLE_EQ(LightnessFromY(1.0), 100.0);
    EXPECT_DOUBLE_EQ(LightnessFromY(0.008856), 903.29 * 0.008856);  // linear at the threshold
    EXPECT_DOUBLE_EQ(LightnessFromY(0.0), 0.0);
    EXPECT_DOUBLE_EQ(LightnessFromY(-0.5), 903.29 * -0.5);
    EXPECT_DOUBLE_EQ(YFromLightness(8.0), 8.0 / 903.29);
    EXPECT_DOUBLE_EQ(YFromLightness(100.0), 1.0);
    EXPECT_NEAR(YFromLightness(LightnessFromY(0.18)), 0.18, 1e-12);
}

// The double forms are CIE 1976 L*a*b*: an independent CMM agrees to its constants' precision.
TEST(PcsReal, MatchesAReferenceAndRoundTrips) {
#if defined(QV2_HAVE_LCMS2)
    const cmsCIEXYZ white = {1.0, 1.0, 1.0};
#endif
    const double colours[][3] = {
        {0.9, 0.5, 0.2}, {0.05, 0.1, 0.6}, {0.4, 0.4, 0.4}, {0.003, 0.004, 0.002}, {1.2, 1.0, 0.8}};
    for (const auto &c : colours) {
        double lab[3];
        ASSERT_EQ(XyzToLabReal(c, lab), 1u);
#if defined(QV2_HAVE_LCMS2)  // the round trip below runs without the reference as well
        const cmsCIEXYZ xyz = {c[0], c[1], c[2]};
        cmsCIELab ref;
        cmsXYZ2Lab(&white, &ref, &xyz);
        EXPECT_NEAR(lab[0], ref.L, 0.01);
        EXPECT_NEAR(lab[1], ref.a, 0.02);
        EXPECT_NEAR(lab[2], ref.b, 0.02);
#endif
        double back[3] = {lab[0], lab[1], lab[2]};
        ASSERT_EQ(LabToXyzReal(back, back), 1u);  // in place
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(back[k], c[k], 1e-4);
        EXPECT_DOUBLE_EQ(LabAFromXyz(c), lab[1]);
        EXPECT_DOUBLE_EQ(LabBFromXyz(c), lab[2]);
    }
}

TEST(PcsReal, Encoders) {
    EXPECT_EQ(EncodeXyz16(0.9642), 31595);
    EXPECT_EQ(EncodeXyz16(1.0), 32768);
    EXPECT_EQ(EncodeXyz16(-0.1), 0);
    EXPECT_EQ(EncodeXyz16(2.5), 65535);
    EXPECT_EQ(EncodeXyz16(1e300), 65535);
    EXPECT_EQ(EncodeXyz16(-1e300), 0);
    EXPECT_EQ(EncodeXyz16(std::nan("")), 0);
    EXPECT_EQ(EncodeLightness16(100.0), 65535);
    EXPECT_EQ(EncodeLightness16(50.0), 32768);
    EXPECT_EQ(EncodeLightness16(-3.0), 0);
    EXPECT_EQ(EncodeLightness16(250.0), 65535);
    EXPECT_DOUBLE_EQ(DecodeXyz16(32768), 1.0);
    EXPECT_DOUBLE_EQ(DecodeXyz16(65535), 65535.0 / 32768.0);
}

}  // namespace

// Black-point compensation: the scaling of connection-space values, the black points found for
// each intent (beside Little CMS's), and whole transforms against Little CMS's compensation.
#include "create/black_point.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "colour/black_point_scaling.h"
#include "colour/pcs_encoding.h"
#include "core/signatures.h"
#include "core/status.h"
#include "core/transform_list.h"
#include "core/transform_object.h"
#include "profile/profile.h"
#include "qv2/api.h"
#include "qv2/extensions.h"
#include "support/random.h"
#include "support/reference_tools.h"

using namespace qv2;

namespace {

std::string DataPath(const std::string &name) { return std::string(QV2_TEST_DATA) + "/" + name; }

struct Opened {
    ProfileHandle p[2] = {};
    Opened(const char *a, const char *b) {
        p[0] = QV2OpenICCProfile(QV2_SOURCE_FILE, DataPath(a).c_str(), 0);
        p[1] = b ? QV2OpenICCProfile(QV2_SOURCE_FILE, DataPath(b).c_str(), 0) : nullptr;
    }
    ~Opened() {
        QV2CloseProfile(p[0]);
        QV2CloseProfile(p[1]);
    }
    TransformHandle Create(uint32_t intent, int32_t mode) const {
        const uint32_t intents[2] = {intent, intent};
        return QV2CreateTransform(p, 2, intents, 2, nullptr, 0, mode);
    }
};

// The object a handle holds, byte for byte.
std::vector<u8> ObjectBytes(TransformHandle h) {
    const void *object = h->record->object;
    const u8 *bytes = static_cast<const u8 *>(object);
    return {bytes, bytes + ObjectHeader(object).totalSize};
}

TEST(BlackPointScaling, MovesOneBlackOntoTheOtherAndKeepsWhite) {
    const double from[3] = {0.01 * 0.9642, 0.01, 0.01 * 0.8249};
    const double to[3] = {0.03 * 0.9642, 0.03, 0.03 * 0.8249};
    // XYZ16: the source black (Y 0.01) reaches Y 0.03, white stays, zero reaches below the black.
    u16 xyz[9] = {316, 328, 270, 31595, 32768, 27030, 0, 0, 0};
    ASSERT_EQ(ScaleBlackPoint16(SPACE_XYZ, xyz, 3, from, to), 1u);
    EXPECT_NEAR(xyz[1], 983, 1);
    EXPECT_NEAR(xyz[0], 948, 2);
    EXPECT_EQ(xyz[3], 31595);
    EXPECT_EQ(xyz[4], 32768);
    EXPECT_EQ(xyz[5], 27030);
    EXPECT_LT(xyz[7], 983);
    EXPECT_GT(xyz[7], 300);  // 0.03 - 0.01 x 0.97 / 0.99
    // Lab16: L* of Y 0.01 (8.99) becomes L* of Y 0.03 (20.0); neutral stays neutral.
    const double l1 = LightnessFromY(0.01), l3 = LightnessFromY(0.03);
    u16 lab[6] = {u16(l1 * 652.8 + 0.5), 32768, 32768, 65280, 32768, 32768};
    ASSERT_EQ(ScaleBlackPoint16(SPACE_LAB, lab, 2, from, to), 1u);
    EXPECT_NEAR(lab[0] / 652.8, l3, 0.01);
    EXPECT_NEAR(lab[1], 32768, 2);
    EXPECT_NEAR(lab[2], 32768, 2);
    EXPECT_NEAR(lab[3], 65280, 1);
    // Equal blacks leave the values exactly as they were; other spaces and a black at white fail.
    u16 same[3] = {1234, 5678, 9012};
    EXPECT_EQ(ScaleBlackPoint16(SPACE_LAB, same, 1, from, from), 1u);
    EXPECT_EQ(same[0], 1234);
    EXPECT_EQ(same[2], 9012);
    EXPECT_EQ(ScaleBlackPoint16(SPACE_RGB, same, 1, from, to), 0u);
    const double white[3] = {0.9642, 1.0, 0.8249};
    EXPECT_EQ(ScaleBlackPoint16(SPACE_XYZ, same, 1, white, to), 0u);
    EXPECT_EQ(lastError, QV2_ERR_INVALID_ARG);
}

TEST(BlackPointCompensation, ModeFlags) {
    Opened pair("sRGB.icm", "ClayRGB1998.icm");
    lastError = 0;
    EXPECT_EQ(pair.Create(1, int32_t(QV2_BUILD_AUTO16 | 0x400)), nullptr);
    EXPECT_EQ(lastError, QV2_ERR_INVALID_ARG);
    EXPECT_EQ(pair.Create(1, int32_t(6 | QV2_BUILD_BPC)), nullptr);
    // Matrix-shaper pairs whose blacks are both zero keep their objects, matrix modes included.
    for (int32_t mode : {QV2_BUILD_AUTO8, QV2_BUILD_AUTO16, QV2_BUILD_LUT16, QV2_BUILD_MATRIX8}) {
        TransformHandle plain = pair.Create(1, mode);
        TransformHandle compensated = pair.Create(1, mode | int32_t(QV2_BUILD_BPC));
        ASSERT_NE(plain, nullptr);
        ASSERT_NE(compensated, nullptr) << "mode " << mode;
        EXPECT_EQ(ObjectBytes(plain), ObjectBytes(compensated)) << "mode " << mode;
        QV2DeleteTransform(plain);
        QV2DeleteTransform(compensated);
    }
}

// Every link of a longer chain is compensated: a proof through a press moves the press's black
// onto sRGB's zero on the way back, so the darkest press colour comes out darker.
TEST(BlackPointCompensation, EveryLinkOfAChain) {
    ProfileHandle p[3] = {
        QV2OpenICCProfile(QV2_SOURCE_FILE, DataPath("sRGB.icm").c_str(), 0),
        QV2OpenICCProfile(QV2_SOURCE_FILE, DataPath("test-cmyk-press.icc").c_str(), 0),
        QV2OpenICCProfile(QV2_SOURCE_FILE, DataPath("sRGB.icm").c_str(), 0)};
    const uint32_t intents[3] = {QV2_INTENT_RELATIVE, QV2_INTENT_RELATIVE, QV2_INTENT_RELATIVE};
    TransformHandle plain = QV2CreateTransform(p, 3, intents, 3, nullptr, 0, QV2_BUILD_AUTO16);
    TransformHandle compensated =
        QV2CreateTransform(p, 3, intents, 3, nullptr, 0, QV2_BUILD_AUTO16 | int32_t(QV2_BUILD_BPC));
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(compensated, nullptr);
    const uint16_t black[3] = {0, 0, 0}, white[3] = {65535, 65535, 65535};
    uint16_t a[3], b[3], wa[3], wb[3];
    QV2TranslateColors16(plain, black, 1, a);
    QV2TranslateColors16(compensated, black, 1, b);
    QV2TranslateColors16(plain, white, 1, wa);
    QV2TranslateColors16(compensated, white, 1, wb);
    // Without compensation black prints as the press's black (L* 11.7, about 11 % in sRGB).
    EXPECT_GT(a[1], 5000);
    EXPECT_LT(b[1], 1000);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(wb[c], wa[c], 64);
    QV2DeleteTransform(plain);
    QV2DeleteTransform(compensated);
    for (ProfileHandle h : p) QV2CloseProfile(h);
}

TEST(BlackPointCompensation, LeavesAbsoluteAndSaturationLinksAndVersion4PerceptualPairsAlone) {
    struct Case {
        const char *from, *to;
        uint32_t intent;
    } cases[] = {
        {"test-cmyk-press.icc", "default_cmyk.icc", QV2_INTENT_ABSOLUTE},
        {"test-cmyk-press.icc", "default_cmyk.icc", QV2_INTENT_SATURATION},
        // Both perceptual tables put black at the reference medium's: nothing to move.
        {"test-cmyk-press-v4.icc", "default_cmyk-v4.icc", QV2_INTENT_PERCEPTUAL},
    };
    for (const Case &c : cases) {
        Opened pair(c.from, c.to);
        TransformHandle plain = pair.Create(c.intent, QV2_BUILD_AUTO16);
        TransformHandle compensated = pair.Create(c.intent, QV2_BUILD_AUTO16 | QV2_BUILD_BPC);
        ASSERT_NE(plain, nullptr);
        ASSERT_NE(compensated, nullptr);
        EXPECT_EQ(ObjectBytes(plain), ObjectBytes(compensated)) << c.from << " " << c.intent;
        QV2DeleteTransform(plain);
        QV2DeleteTransform(compensated);
    }
}

#if !defined(QV2_HAVE_LCMS2)
TEST(BlackPointCompensation, AgainstLittleCms) { GTEST_SKIP() << NO_LITTLE_CMS; }
#else

double LightnessOfXyz(const double *xyz) { return LightnessFromY(xyz[1]); }

// The black points of press profiles as source and destination, for both intents, within a
// fraction of a unit of L* of Little CMS's detection (which follows the same published method).
TEST(BlackPointCompensation, BlackPointsAgreeWithLittleCms) {
    const char *files[] = {"default_cmyk.icc",    "test-cmyk-press.icc",    "ps_cmyk.icc",
                           "default_cmyk-v4.icc", "test-cmyk-press-v4.icc", "sRGB.icm"};
    for (const char *file : files) {
        Opened mine(file, nullptr);
        cmsHPROFILE theirs = cmsOpenProfileFromFile(DataPath(file).c_str(), "r");
        ASSERT_NE(mine.p[0], nullptr);
        ASSERT_NE(theirs, nullptr);
        for (uint32_t intent : {QV2_INTENT_PERCEPTUAL, QV2_INTENT_RELATIVE}) {
            double source[3], destination[3];
            ASSERT_TRUE(DetectSourceBlack(mine.p[0], intent, source));
            ASSERT_TRUE(DetectDestinationBlack(mine.p[0], intent, destination));
            cmsCIEXYZ s{}, d{};
            cmsDetectBlackPoint(&s, theirs, intent, 0);
            cmsDetectDestinationBlackPoint(&d, theirs, intent, 0);
            const double ls = LightnessFromY(s.Y), ld = LightnessFromY(d.Y);
            std::printf(
                "%-24s intent %u: source L* %.3f (Little CMS %.3f), destination %.3f (%.3f)\n",
                file, intent, LightnessOfXyz(source), ls, LightnessOfXyz(destination), ld);
            EXPECT_NEAR(LightnessOfXyz(source), ls, 0.3) << file << " " << intent;
            EXPECT_NEAR(LightnessOfXyz(destination), ld, 0.3) << file << " " << intent;
        }
        cmsCloseProfile(theirs);
    }
}

struct Difference {
    double mean = 0, max = 0;
};

// Lab (D50) of device values through Little CMS's relative colorimetric transform of the
// destination, the yardstick for both outputs.
std::vector<cmsCIELab> Measure(cmsHPROFILE device, bool cmyk, const std::vector<double> &values) {
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    cmsHTRANSFORM t =
        cmsCreateTransform(device, cmyk ? TYPE_CMYK_DBL : TYPE_RGB_DBL, lab, TYPE_Lab_DBL,
                           INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE);
    std::vector<cmsCIELab> out(values.size() / (cmyk ? 4 : 3));
    cmsDoTransform(t, values.data(), out.data(), cmsUInt32Number(out.size()));
    cmsDeleteTransform(t);
    cmsCloseProfile(lab);
    return out;
}

// Our transform (16 bits, with or without compensation) against Little CMS's unoptimised one
// with compensation, in CIEDE2000 over a grid of the source space and pseudo-random colours.
Difference AgainstLittleCms(const char *from, const char *to, uint32_t intent, bool compensate) {
    Opened mine(from, to);
    cmsHPROFILE a = cmsOpenProfileFromFile(DataPath(from).c_str(), "r");
    cmsHPROFILE b = cmsOpenProfileFromFile(DataPath(to).c_str(), "r");
    const bool inCmyk = cmsGetColorSpace(a) == cmsSigCmykData;
    const bool outCmyk = cmsGetColorSpace(b) == cmsSigCmykData;
    const unsigned ic = inCmyk ? 4 : 3, oc = outCmyk ? 4 : 3;
    std::vector<uint16_t> in;
    const unsigned steps = inCmyk ? 6 : 9;
    unsigned total = 1;
    for (unsigned c = 0; c < ic; ++c) total *= steps;
    for (unsigned n = 0; n < total; ++n)
        for (unsigned c = 0, r = n; c < ic; ++c, r /= steps)
            in.push_back(uint16_t(r % steps * 65535 / (steps - 1)));
    fixtures::Random random(22);
    for (unsigned k = 0; k < 2000 * ic; ++k) in.push_back(uint16_t(random.next()));
    const unsigned count = unsigned(in.size() / ic);

    TransformHandle t =
        mine.Create(intent, QV2_BUILD_AUTO16 | (compensate ? int32_t(QV2_BUILD_BPC) : 0));
    EXPECT_NE(t, nullptr) << from << " > " << to << " code " << QV2GetLastError();
    if (t == nullptr) return {1e9, 1e9};
    std::vector<uint16_t> out(size_t(count) * oc);
    EXPECT_EQ(QV2TranslateColors16(t, in.data(), int32_t(count), out.data()), 1u);
    QV2DeleteTransform(t);

    cmsHTRANSFORM ref = cmsCreateTransform(
        a, inCmyk ? TYPE_CMYK_DBL : TYPE_RGB_DBL, b, outCmyk ? TYPE_CMYK_DBL : TYPE_RGB_DBL, intent,
        cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE | cmsFLAGS_BLACKPOINTCOMPENSATION);
    std::vector<double> inD(in.size()), refOut(out.size()), mineOut(out.size());
    for (size_t k = 0; k < in.size(); ++k) inD[k] = in[k] / 65535.0 * (inCmyk ? 100.0 : 1.0);
    cmsDoTransform(ref, inD.data(), refOut.data(), count);
    cmsDeleteTransform(ref);
    for (size_t k = 0; k < out.size(); ++k) mineOut[k] = out[k] / 65535.0 * (outCmyk ? 100.0 : 1.0);
    const std::vector<cmsCIELab> l1 = Measure(b, outCmyk, refOut),
                                 l2 = Measure(b, outCmyk, mineOut);
    Difference d;
    for (unsigned k = 0; k < count; ++k) {
        const double e = cmsCIE2000DeltaE(&l1[k], &l2[k], 1, 1, 1);
        d.mean += e;
        d.max = std::fmax(d.max, e);
    }
    d.mean /= count;
    cmsCloseProfile(a);
    cmsCloseProfile(b);
    return d;
}

// Press profiles as destinations and sources, relative colorimetric and perceptual: compensated
// colours within a mean CIEDE2000 of 0.5 of Little CMS's compensated ones. Without compensation
// the same chains are far off, so the figure measures the compensation, not the chains alone.
TEST(BlackPointCompensation, TransformsAgreeWithLittleCms) {
    struct Case {
        const char *from, *to;
        uint32_t intent;
        double mean, uncompensated;  // bound with compensation; least mean without it
    } cases[] = {
        {"sRGB.icm", "default_cmyk.icc", QV2_INTENT_RELATIVE, 0.5, 1.5},
        {"sRGB.icm", "default_cmyk.icc", QV2_INTENT_PERCEPTUAL, 0.5, 1.5},
        {"sRGB.icm", "test-cmyk-press.icc", QV2_INTENT_RELATIVE, 0.5, 0.8},
        {"sRGB.icm", "test-cmyk-press.icc", QV2_INTENT_PERCEPTUAL, 0.5, 0.8},
        {"default_cmyk.icc", "sRGB.icm", QV2_INTENT_RELATIVE, 0.5, 3.0},
        {"test-cmyk-press.icc", "sRGB.icm", QV2_INTENT_RELATIVE, 0.5, 2.0},
        {"default_cmyk.icc", "test-cmyk-press.icc", QV2_INTENT_RELATIVE, 0.5, 1.0},
        // The classic 17-point objects alone are 0.49 off on this pair; compensation adds 0.05.
        {"test-cmyk-press.icc", "default_cmyk.icc", QV2_INTENT_RELATIVE, 0.6, 1.0},
    };
    for (const Case &c : cases) {
        const Difference with = AgainstLittleCms(c.from, c.to, c.intent, true);
        const Difference without = AgainstLittleCms(c.from, c.to, c.intent, false);
        std::printf("%-20s > %-20s intent %u: mean %.3f max %.2f (uncompensated %.3f)\n", c.from,
                    c.to, c.intent, with.mean, with.max, without.mean);
        EXPECT_LE(with.mean, c.mean) << c.from << " > " << c.to << " intent " << c.intent;
        EXPECT_GE(without.mean, c.uncompensated) << c.from << " > " << c.to;
    }
}
#endif

}  // namespace

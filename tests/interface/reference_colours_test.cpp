// Real profile chains against an independent CMM (Little CMS, values in reference_values.h).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "interface/reference_values.h"
#include "qv2/api.h"
#include "support/reference_tools.h"

#if defined(QV2_HAVE_LCMS2)

namespace {

// Where a rule of this library differs from the reference, the accepted difference is larger:
// - Absolute colorimetric: this library scales XYZ component by component by the two media
//   whites (the 'wtpt' tags). The reference treats the media white of a version 2 display
//   profile (D65 in sRGB) as a chromatic adaptation in cone space that it undoes. White comes out
//   the same (sRGB to ProPhoto: 250.4 255 255 in both), colours away from white do not.
constexpr double ABS_MONITOR_SOURCE = 8.0;
constexpr double ABS_MONITOR_DESTINATION = 3.0;
// - Perceptual between two device profiles adapts the first media white to the second through a
//   cone matrix; the reference keeps the tables' own perceptual rendering. From a printer to a
//   display that moves paper white onto the display's white.
constexpr double PAPER_TO_DISPLAY = 4.0;
constexpr double D50_TO_D65 = 3.5;  // a D50 display profile to sRGB (D65 'wtpt')
// - A proof chain does both, and the library samples all three profiles into one grid where the
//   reference runs two transforms.
constexpr double PROOF_PERCEPTUAL = 9.0;
constexpr double PROOF_ABSOLUTE = 4.0;

using reference::Ref;

std::string DataPath(const char *name) { return std::string(QV2_TEST_DATA) + "/" + name; }

struct Chain {
    const char *name;
    std::vector<const char *> files;
    uint32_t intent;
    const Ref *refs;
    size_t count;
    unsigned inChannels, outChannels;
    double tolerance;  // CIEDE2000, the largest difference accepted for any colour of the table
    double tolerance16 = 0;  // a tighter one for 16 bits, when given
};

// Lab (D50) of a device colour of a profile, through Little CMS's relative colorimetric
// transform: a common yardstick for our output and the reference output.
struct LabMeter {
    cmsHPROFILE device = nullptr, lab = nullptr;
    cmsHTRANSFORM transform = nullptr;
    bool cmyk;
    LabMeter(const char *file, bool isCmyk) : cmyk(isCmyk) {
        device = cmsOpenProfileFromFile(DataPath(file).c_str(), "r");
        lab = cmsCreateLab4Profile(nullptr);
        transform = cmsCreateTransform(device, cmyk ? TYPE_CMYK_DBL : TYPE_RGB_DBL, lab,
                                       TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC,
                                       cmsFLAGS_NOCACHE | cmsFLAGS_NOOPTIMIZE);
    }
    ~LabMeter() {
        if (transform) cmsDeleteTransform(transform);
        if (lab) cmsCloseProfile(lab);
        if (device) cmsCloseProfile(device);
    }
    // RGB on 0..255, CMYK in percent.
    cmsCIELab Measure(const double *v) const {
        double in[4];
        for (unsigned c = 0; c < (cmyk ? 4u : 3u); ++c) in[c] = cmyk ? v[c] : v[c] / 255.0;
        cmsCIELab lab{};
        cmsDoTransform(transform, in, &lab, 1);
        return lab;
    }
};

struct Handles {
    std::vector<ProfileHandle> profiles;
    explicit Handles(const std::vector<const char *> &files) {
        for (const char *f : files)
            profiles.push_back(QV2OpenICCProfile(QV2_SOURCE_FILE, DataPath(f).c_str(), 0));
    }
    ~Handles() {
        for (ProfileHandle p : profiles) QV2CloseProfile(p);
    }
};

// Runs the table through the library at 8 or 16 bits and returns the largest CIEDE2000
// difference from the reference.
double WorstDifference(const Chain &chain, int32_t mode, bool sixteen) {
    Handles h(chain.files);
    for (ProfileHandle p : h.profiles) EXPECT_NE(p, nullptr);
    TransformHandle t = QV2CreateTransform(h.profiles.data(), uint32_t(h.profiles.size()),
                                           &chain.intent, 1, nullptr, 0, mode);
    EXPECT_NE(t, nullptr) << chain.name << " error " << QV2GetLastError();
    if (t == nullptr) return 1e9;
    const bool cmykIn = chain.inChannels == 4, cmykOut = chain.outChannels == 4;
    const double inScale = cmykIn ? (sixteen ? 655.35 : 2.55) : (sixteen ? 257.0 : 1.0);
    const double outScale = cmykOut ? (sixteen ? 655.35 : 2.55) : (sixteen ? 257.0 : 1.0);
    LabMeter meter(chain.files.back(), cmykOut);
    double worst = 0;
    for (size_t k = 0; k < chain.count; ++k) {
        const Ref &r = chain.refs[k];
        double got[4] = {};
        if (sixteen) {
            uint16_t in[4], out[4] = {};
            for (unsigned c = 0; c < chain.inChannels; ++c)
                in[c] = uint16_t(r.in[c] * inScale + 0.5);
            EXPECT_EQ(QV2TranslateColors16(t, in, 1, out), 1u);
            for (unsigned c = 0; c < chain.outChannels; ++c) got[c] = out[c] / outScale;
        } else {
            uint8_t in[4], out[4] = {};
            for (unsigned c = 0; c < chain.inChannels; ++c)
                in[c] = uint8_t(r.in[c] * inScale + 0.5);
            EXPECT_EQ(QV2TranslateColors8(t, in, 1, out), 1u);
            for (unsigned c = 0; c < chain.outChannels; ++c) got[c] = out[c] / outScale;
        }
        double want[4] = {};
        for (unsigned c = 0; c < chain.outChannels; ++c)
            want[c] = std::fmin(std::fmax(r.out[c], 0.0), cmykOut ? 100.0 : 255.0);
        cmsCIELab a = meter.Measure(got), b = meter.Measure(want);
        const double de = cmsCIE2000DeltaE(&a, &b, 1, 1, 1);
        EXPECT_LE(de, sixteen && chain.tolerance16 > 0 ? chain.tolerance16 : chain.tolerance)
            << chain.name << " dE " << de << (sixteen ? " 16-bit" : " 8-bit") << " mode " << mode
            << " colour " << r.in[0] << " " << r.in[1] << " " << r.in[2] << " got " << got[0] << " "
            << got[1] << " " << got[2] << " " << got[3];
        if (de > worst) worst = de;
    }
    QV2DeleteTransform(t);
    return worst;
}

// Both precisions of a chain; the worst differences go to the test log.
void Report(const Chain &c, int32_t mode16, int32_t mode8) {
    const double w16 = WorstDifference(c, mode16, true);
    const double w8 = WorstDifference(c, mode8, false);
    std::printf("%-26s mode %d/%d worst CIEDE2000 16-bit %.3f 8-bit %.3f\n", c.name, mode16, mode8,
                w16, w8);
}

#define TABLE(t) reference::t, sizeof(reference::t) / sizeof(reference::t[0])

// Between the two matrix-shaper profiles the library's matrix route and the reference compute
// the same thing (16 bits agree within 0.02 in relative colorimetric); 8 bits add up to half a
// code value on each side. Perceptual (intent 0) between
// two device profiles adapts white to white through a cone matrix whose tabled inverse is not
// exact (up to 0.0006), a shift the reference does not make; still well under one unit.
TEST(ReferenceColours, MatrixShaperPairs) {
    using namespace reference;
    const Chain chains[] = {
        {"sRGB to ClayRGB p",
         {"sRGB.icm", "ClayRGB1998.icm"},
         0,
         TABLE(SRGB_TO_CLAY_0),
         3,
         3,
         0.5,
         0.15},
        {"sRGB to ClayRGB r",
         {"sRGB.icm", "ClayRGB1998.icm"},
         1,
         TABLE(SRGB_TO_CLAY_1),
         3,
         3,
         0.5,
         0.15},
        {"sRGB to ClayRGB s",
         {"sRGB.icm", "ClayRGB1998.icm"},
         2,
         TABLE(SRGB_TO_CLAY_2),
         3,
         3,
         0.5,
         0.15},
        {"sRGB to ClayRGB a",
         {"sRGB.icm", "ClayRGB1998.icm"},
         3,
         TABLE(SRGB_TO_CLAY_3),
         3,
         3,
         0.5,
         0.15},
        {"ClayRGB to sRGB p",
         {"ClayRGB1998.icm", "sRGB.icm"},
         0,
         TABLE(CLAY_TO_SRGB_0),
         3,
         3,
         0.5,
         0.15},
        {"ClayRGB to sRGB r",
         {"ClayRGB1998.icm", "sRGB.icm"},
         1,
         TABLE(CLAY_TO_SRGB_1),
         3,
         3,
         0.5,
         0.15},
        {"ClayRGB to sRGB s",
         {"ClayRGB1998.icm", "sRGB.icm"},
         2,
         TABLE(CLAY_TO_SRGB_2),
         3,
         3,
         0.5,
         0.15},
        {"ClayRGB to sRGB a",
         {"ClayRGB1998.icm", "sRGB.icm"},
         3,
         TABLE(CLAY_TO_SRGB_3),
         3,
         3,
         0.5,
         0.15},
    };
    for (const Chain &c : chains) Report(c, QV2_BUILD_AUTO16, QV2_BUILD_AUTO8);
}

// The same pairs sampled into a 17-point grid (modes 2 and 3): tetrahedral interpolation between
// nodes that are linear in light adds a little error in the dark colours.
TEST(ReferenceColours, MatrixShaperPairsAsGrids) {
    using namespace reference;
    const Chain chains[] = {
        {"sRGB to ClayRGB r", {"sRGB.icm", "ClayRGB1998.icm"}, 1, TABLE(SRGB_TO_CLAY_1), 3, 3, 1.0},
        {"ClayRGB to sRGB r", {"ClayRGB1998.icm", "sRGB.icm"}, 1, TABLE(CLAY_TO_SRGB_1), 3, 3, 1.0},
    };
    for (const Chain &c : chains) Report(c, QV2_BUILD_LUT16, QV2_BUILD_LUT8);
}

// Chains through lookup-table profiles: the library samples the whole chain into one 17-point
// grid (the reference evaluates each profile's tables directly), adapts white in perceptual
// intent by a cone matrix, and reworks RGB-to-CMYK grids along the cube's edges; each CMYK
// output is measured as the Lab it prints.
TEST(ReferenceColours, LookupTableChains) {
    using namespace reference;
    const Chain chains[] = {
        {"sRGB to default CMYK p",
         {"sRGB.icm", "default_cmyk.icc"},
         0,
         TABLE(SRGB_TO_DEFAULT_CMYK_0),
         3,
         4,
         1.5},
        {"sRGB to default CMYK r",
         {"sRGB.icm", "default_cmyk.icc"},
         1,
         TABLE(SRGB_TO_DEFAULT_CMYK_1),
         3,
         4,
         1.5},
        {"sRGB to default CMYK s",
         {"sRGB.icm", "default_cmyk.icc"},
         2,
         TABLE(SRGB_TO_DEFAULT_CMYK_2),
         3,
         4,
         1.5},
        {"sRGB to default CMYK a",
         {"sRGB.icm", "default_cmyk.icc"},
         3,
         TABLE(SRGB_TO_DEFAULT_CMYK_3),
         3,
         4,
         ABS_MONITOR_SOURCE},
        {"sRGB to press p",
         {"sRGB.icm", "test-cmyk-press.icc"},
         0,
         TABLE(SRGB_TO_PRESS_0),
         3,
         4,
         1.5},
        {"sRGB to press r",
         {"sRGB.icm", "test-cmyk-press.icc"},
         1,
         TABLE(SRGB_TO_PRESS_1),
         3,
         4,
         1.5},
        {"sRGB to press s",
         {"sRGB.icm", "test-cmyk-press.icc"},
         2,
         TABLE(SRGB_TO_PRESS_2),
         3,
         4,
         1.5},
        {"sRGB to press a",
         {"sRGB.icm", "test-cmyk-press.icc"},
         3,
         TABLE(SRGB_TO_PRESS_3),
         3,
         4,
         ABS_MONITOR_SOURCE},
        {"default CMYK to sRGB p",
         {"default_cmyk.icc", "sRGB.icm"},
         0,
         TABLE(DEFAULT_CMYK_TO_SRGB_0),
         4,
         3,
         PAPER_TO_DISPLAY},
        {"default CMYK to sRGB r",
         {"default_cmyk.icc", "sRGB.icm"},
         1,
         TABLE(DEFAULT_CMYK_TO_SRGB_1),
         4,
         3,
         1.0},
        {"default CMYK to sRGB s",
         {"default_cmyk.icc", "sRGB.icm"},
         2,
         TABLE(DEFAULT_CMYK_TO_SRGB_2),
         4,
         3,
         1.0},
        {"default CMYK to sRGB a",
         {"default_cmyk.icc", "sRGB.icm"},
         3,
         TABLE(DEFAULT_CMYK_TO_SRGB_3),
         4,
         3,
         ABS_MONITOR_DESTINATION},
        {"press to sRGB p",
         {"test-cmyk-press.icc", "sRGB.icm"},
         0,
         TABLE(PRESS_TO_SRGB_0),
         4,
         3,
         PAPER_TO_DISPLAY},
        {"press to sRGB r",
         {"test-cmyk-press.icc", "sRGB.icm"},
         1,
         TABLE(PRESS_TO_SRGB_1),
         4,
         3,
         1.0},
        {"press to sRGB s",
         {"test-cmyk-press.icc", "sRGB.icm"},
         2,
         TABLE(PRESS_TO_SRGB_2),
         4,
         3,
         1.0},
        {"press to sRGB a",
         {"test-cmyk-press.icc", "sRGB.icm"},
         3,
         TABLE(PRESS_TO_SRGB_3),
         4,
         3,
         ABS_MONITOR_DESTINATION},
        {"RGB LUT to sRGB p",
         {"test-rgb-lut.icc", "sRGB.icm"},
         0,
         TABLE(RGB_LUT_TO_SRGB_0),
         3,
         3,
         D50_TO_D65},
        {"RGB LUT to sRGB r",
         {"test-rgb-lut.icc", "sRGB.icm"},
         1,
         TABLE(RGB_LUT_TO_SRGB_1),
         3,
         3,
         0.75},
        {"RGB LUT to sRGB s",
         {"test-rgb-lut.icc", "sRGB.icm"},
         2,
         TABLE(RGB_LUT_TO_SRGB_2),
         3,
         3,
         0.75},
        {"RGB LUT to sRGB a",
         {"test-rgb-lut.icc", "sRGB.icm"},
         3,
         TABLE(RGB_LUT_TO_SRGB_3),
         3,
         3,
         ABS_MONITOR_DESTINATION},
        {"proof p",
         {"sRGB.icm", "test-cmyk-press.icc", "sRGB.icm"},
         0,
         TABLE(PROOF_0),
         3,
         3,
         PROOF_PERCEPTUAL},
        {"proof r", {"sRGB.icm", "test-cmyk-press.icc", "sRGB.icm"}, 1, TABLE(PROOF_1), 3, 3, 2.0},
        {"proof s", {"sRGB.icm", "test-cmyk-press.icc", "sRGB.icm"}, 2, TABLE(PROOF_2), 3, 3, 2.0},
        {"proof a",
         {"sRGB.icm", "test-cmyk-press.icc", "sRGB.icm"},
         3,
         TABLE(PROOF_3),
         3,
         3,
         PROOF_ABSOLUTE},
    };
    for (const Chain &c : chains) Report(c, QV2_BUILD_AUTO16, QV2_BUILD_AUTO8);
}

}  // namespace

#else
TEST(ReferenceColours, MatrixShaperPairs) { GTEST_SKIP() << NO_LITTLE_CMS; }
TEST(ReferenceColours, MatrixShaperPairsAsGrids) { GTEST_SKIP() << NO_LITTLE_CMS; }
TEST(ReferenceColours, LookupTableChains) { GTEST_SKIP() << NO_LITTLE_CMS; }
#endif

// Transforms through version 4 profiles: the colours of their version 2 forms, the colours Little
// CMS gives for them, and the version 4 rules for media white and perceptual black.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/heap.h"
#include "core/status.h"
#include "profile/profile.h"
#include "qv2/api.h"
#include "support/leak_check.h"
#include "support/reference_tools.h"

#if !defined(QV2_HAVE_LCMS2)
// Every case here measures colours against Little CMS or through its profiles.
TEST(Version4Colours, NeedLittleCms) { GTEST_SKIP() << NO_LITTLE_CMS; }
#else
namespace {

std::string DataPath(const std::string &name) { return std::string(QV2_TEST_DATA) + "/" + name; }

struct Chain {
    std::string from, to;
};

// 8-bit units: the differences of 8-bit outputs, or of 16-bit ones divided by 257.
struct Difference {
    double mean = 0, max = 0;
};

// Device values on a grid over the input space (17 steps per channel for three, 9 for four).
std::vector<uint16_t> GridColours(unsigned channels) {
    const unsigned steps = channels == 3 ? 17 : 9;
    unsigned total = 1;
    for (unsigned c = 0; c < channels; ++c) total *= steps;
    std::vector<uint16_t> colours;
    for (unsigned n = 0; n < total; ++n)
        for (unsigned c = 0, r = n; c < channels; ++c, r /= steps)
            colours.push_back(uint16_t(r % steps * 65535 / (steps - 1)));
    return colours;
}

struct Transform {
    ProfileHandle profiles[2] = {};
    TransformHandle t = nullptr;
    Transform(const Chain &c, uint32_t intent, bool sixteen) {
        profiles[0] = QV2OpenICCProfile(QV2_SOURCE_FILE, DataPath(c.from).c_str(), 0);
        profiles[1] = QV2OpenICCProfile(QV2_SOURCE_FILE, DataPath(c.to).c_str(), 0);
        const uint32_t intents[2] = {intent, intent};
        if (profiles[0] && profiles[1])
            t = QV2CreateTransform(profiles, 2, intents, 2, nullptr, 0,
                                   sixteen ? QV2_BUILD_AUTO16 : QV2_BUILD_AUTO8);
        EXPECT_NE(t, nullptr) << c.from << " > " << c.to << " code " << QV2GetLastError();
    }
    ~Transform() {
        QV2DeleteTransform(t);
        for (ProfileHandle p : profiles) QV2CloseProfile(p);
    }
    // The outputs of the grid colours, as 16-bit values (8-bit outputs times 257).
    std::vector<uint16_t> Run(const std::vector<uint16_t> &in, bool sixteen) const {
        if (t == nullptr) return {};
        const unsigned ic = QV2GetInputChannels(t), oc = QV2GetOutputChannels(t);
        const int32_t count = int32_t(in.size() / ic);
        std::vector<uint16_t> out(size_t(count) * oc);
        if (sixteen) {
            EXPECT_EQ(QV2TranslateColors16(t, in.data(), count, out.data()), 1u);
        } else {
            std::vector<uint8_t> in8(in.size()), out8(out.size());
            for (size_t k = 0; k < in.size(); ++k) in8[k] = uint8_t(in[k] >> 8);
            EXPECT_EQ(QV2TranslateColors8(t, in8.data(), count, out8.data()), 1u);
            for (size_t k = 0; k < out.size(); ++k) out[k] = uint16_t(out8[k] * 257);
        }
        return out;
    }
    unsigned InputChannels() const { return t ? QV2GetInputChannels(t) : 3; }
};

Difference Compare(const std::vector<uint16_t> &a, const std::vector<uint16_t> &b) {
    Difference d;
    EXPECT_EQ(a.size(), b.size());
    if (a.empty() || a.size() != b.size()) return {1e9, 1e9};
    for (size_t k = 0; k < a.size(); ++k) {
        const double v = std::fabs(double(a[k]) - double(b[k])) / 257.0;
        d.mean += v;
        d.max = std::fmax(d.max, v);
    }
    d.mean /= double(a.size());
    return d;
}

// The two chains over the grid of the first one's input space, at 8 or 16 bits.
Difference CompareChains(const Chain &a, const Chain &b, uint32_t intent, bool sixteen) {
    Transform ta(a, intent, sixteen), tb(b, intent, sixteen);
    const std::vector<uint16_t> in = GridColours(ta.InputChannels());
    return Compare(ta.Run(in, sixteen), tb.Run(in, sixteen));
}

void ExpectWithin(const Difference &d, double mean, double max, const std::string &what) {
    std::printf("%-60s mean %.3f max %.2f\n", what.c_str(), d.mean, d.max);
    EXPECT_LE(d.mean, mean) << what;
    EXPECT_LE(d.max, max) << what;
}

const char *IntentName(uint32_t i) {
    static const char *const names[] = {"perceptual", "relative", "saturation", "absolute"};
    return names[i];
}

std::string Describe(const Chain &a, const Chain &b, uint32_t intent, bool sixteen) {
    return a.from + ">" + a.to + " vs " + b.from + ">" + b.to + " " + IntentName(intent) +
           (sixteen ? " 16" : " 8");
}

// The target for a table re-encoded as version 4: mean 0.5, largest 3 (8-bit units).
constexpr double MEAN = 0.5, MAX = 3.0;

// The version 2 lookup-table profiles of tests/data made version 4 by Little CMS (their tables
// are 'mAB '/'mBA '): every chain gives the version 2 colours, both directions, 8 and 16 bits.
TEST(Version4Colours, ReencodedTablesGiveTheVersion2Colours) {
    struct Case {
        Chain v2, v4;
        std::vector<uint32_t> intents;
    };
    const Case cases[] = {
        {{"sRGB.icm", "test-cmyk-press.icc"}, {"sRGB.icm", "test-cmyk-press-v4.icc"}, {0, 1, 2}},
        {{"test-cmyk-press.icc", "sRGB.icm"}, {"test-cmyk-press-v4.icc", "sRGB.icm"}, {0, 1}},
        {{"sRGB.icm", "test-rgb-lut.icc"}, {"sRGB.icm", "test-rgb-lut-v4.icc"}, {0, 1}},
        {{"test-rgb-lut.icc", "sRGB.icm"}, {"test-rgb-lut-v4.icc", "sRGB.icm"}, {0, 1}},
        {{"test-rgb-lut.icc", "test-cmyk-press.icc"},
         {"test-rgb-lut-v4.icc", "test-cmyk-press-v4.icc"},
         {0, 1}},
        {{"test-cmyk-press.icc", "test-rgb-lut.icc"},
         {"test-cmyk-press-v4.icc", "test-rgb-lut-v4.icc"},
         {0, 1}},
        {{"default_cmyk.icc", "sRGB.icm"}, {"default_cmyk-v4.icc", "sRGB.icm"}, {0, 1}},
    };
    for (const Case &c : cases)
        for (uint32_t intent : c.intents)
            for (bool sixteen : {false, true})
                ExpectWithin(CompareChains(c.v2, c.v4, intent, sixteen), MEAN, MAX,
                             Describe(c.v2, c.v4, intent, sixteen));
}

// The B2A tables of default_cmyk.icc are 8-bit ('mft1') tables from Lab. The library's version 2
// reading places their 256 entries at steps of 257 on the 16-bit scale, where version 2 Lab codes
// step by 256, so L* 100 reads entry 254; the version 4 form puts L* 100 on the last entry, as
// Little CMS reads both. The version 4 colours move by that much, and lie nearer Little CMS's.
TEST(Version4Colours, EightBitLabTablesMoveByTheVersion2Reading) {
    const Chain v2{"sRGB.icm", "default_cmyk.icc"}, v4{"sRGB.icm", "default_cmyk-v4.icc"};
    for (bool sixteen : {false, true})
        ExpectWithin(CompareChains(v2, v4, 1, sixteen), 0.8, 7.0, Describe(v2, v4, 1, sixteen));
}

// Little CMS's relative colorimetric transform (its own rules, no black point compensation) of
// the grid colours, as 16-bit values.
std::vector<uint16_t> LittleCms(const Chain &c, const std::vector<uint16_t> &in, unsigned inCh,
                                unsigned outCh) {
    cmsHPROFILE a = cmsOpenProfileFromFile(DataPath(c.from).c_str(), "r");
    cmsHPROFILE b = cmsOpenProfileFromFile(DataPath(c.to).c_str(), "r");
    const cmsUInt32Number inFormat = inCh == 4 ? TYPE_CMYK_16 : TYPE_RGB_16;
    const cmsUInt32Number outFormat = outCh == 4 ? TYPE_CMYK_16 : TYPE_RGB_16;
    cmsHTRANSFORM t = cmsCreateTransform(a, inFormat, b, outFormat, INTENT_RELATIVE_COLORIMETRIC,
                                         cmsFLAGS_NOCACHE);
    std::vector<uint16_t> out(in.size() / inCh * outCh);
    if (t) cmsDoTransform(t, in.data(), out.data(), cmsUInt32Number(in.size() / inCh));
    EXPECT_NE(t, nullptr);
    if (t) cmsDeleteTransform(t);
    cmsCloseProfile(a);
    cmsCloseProfile(b);
    return out;
}

Difference AgainstLittleCms(const Chain &c) {
    Transform t(c, QV2_INTENT_RELATIVE, true);
    if (t.t == nullptr) return {1e9, 1e9};
    const unsigned inCh = QV2GetInputChannels(t.t), outCh = QV2GetOutputChannels(t.t);
    const std::vector<uint16_t> in = GridColours(inCh);
    return Compare(t.Run(in, true), LittleCms(c, in, inCh, outCh));
}

// The same chains through Little CMS: version 4 profiles agree with it as their version 2 forms
// do (the differences are the two CMMs' own: grid sizes, interpolation, curve inversion).
TEST(Version4Colours, AgainstLittleCms) {
    struct Case {
        Chain v2, v4;
    };
    const Case cases[] = {
        {{"sRGB.icm", "test-cmyk-press.icc"}, {"colord-sRGB.icc", "test-cmyk-press-v4.icc"}},
        {{"test-cmyk-press.icc", "sRGB.icm"}, {"test-cmyk-press-v4.icc", "colord-sRGB.icc"}},
        {{"test-rgb-lut.icc", "ClayRGB1998.icm"},
         {"test-rgb-lut-v4.icc", "colord-AdobeRGB1998.icc"}},
        {{"sRGB.icm", "default_cmyk.icc"}, {"colord-sRGB.icc", "default_cmyk-v4.icc"}},
        {{"sRGB.icm", "ProPhoto.icm"}, {"colord-sRGB.icc", "colord-ProPhotoRGB.icc"}},
    };
    for (const Case &c : cases) {
        const Difference d2 = AgainstLittleCms(c.v2), d4 = AgainstLittleCms(c.v4);
        std::printf("%-45s against Little CMS: mean %.3f max %.2f (version 2: %.3f, %.2f)\n",
                    (c.v4.from + ">" + c.v4.to).c_str(), d4.mean, d4.max, d2.mean, d2.max);
        EXPECT_LE(d4.mean, d2.mean + 0.5) << c.v4.from << ">" << c.v4.to;
        EXPECT_LE(d4.max, d2.max + 3.0) << c.v4.from << ">" << c.v4.to;
    }
}

// colord's version 4 profiles against the same profiles written as version 2 by Little CMS (their
// 'wtpt' stays D50, the adaptation stays in 'chad'): the same colours in the relative and the
// absolute intent, both directions, 8 and 16 bits (16 for absolute). ProPhoto's gamma of 1.8 has no
// u8Fixed8 form: the rewrite carries 461/256, which clipping of its wide gamut into sRGB magnifies
// near black.
TEST(Version4Colours, ColordProfilesGiveTheColoursOfTheirVersion2Rewrites) {
    struct Case {
        const char *name;
        double max;
    };
    const Case cases[] = {{"sRGB", MAX},
                          {"AdobeRGB1998", MAX},
                          {"ProPhotoRGB", 4.5},
                          {"Rec709", MAX},
                          {"Bluish", MAX}};
    for (const Case &c : cases) {
        const std::string v4 = std::string("colord-") + c.name + ".icc";
        const std::string v2 = std::string("colord-") + c.name + "-v2.icc";
        for (const char *other : {"test-cmyk-press.icc", "sRGB.icm"})
            for (uint32_t intent : {1u, 3u})
                for (bool sixteen : {false, true}) {
                    if (intent == 3 && !sixteen) continue;  // 8 bits add nothing to the white
                    const Chain a{v2, other}, b{v4, other}, ra{other, v2}, rb{other, v4};
                    ExpectWithin(CompareChains(a, b, intent, sixteen), MEAN, c.max,
                                 Describe(a, b, intent, sixteen));
                    ExpectWithin(CompareChains(ra, rb, intent, sixteen), MEAN, c.max,
                                 Describe(ra, rb, intent, sixteen));
                }
    }
}

// The chromatic adaptation of the perceptual link runs between the media's own whites: colord's
// sRGB (D50 'wtpt', D65 behind 'chad') gives the colours of an sRGB profile whose 'wtpt' is D65.
TEST(Version4Colours, PerceptualLinksAdaptFromTheWhiteBehindTheAdaptation) {
    for (bool sixteen : {false, true}) {
        const Chain a{"sRGB.icm", "test-cmyk-press.icc"},
            b{"colord-sRGB.icc", "test-cmyk-press.icc"};
        const Chain ra{"test-cmyk-press.icc", "sRGB.icm"},
            rb{"test-cmyk-press.icc", "colord-sRGB.icc"};
        ExpectWithin(CompareChains(a, b, 0, sixteen), MEAN, MAX, Describe(a, b, 0, sixteen));
        ExpectWithin(CompareChains(ra, rb, 0, sixteen), MEAN, MAX, Describe(ra, rb, 0, sixteen));
    }
}

// Absolute colorimetry of a version 4 display relates to its 'wtpt', which is D50: into a D50
// display its colours pass as in the relative intent, where those of a version 2 display whose
// 'wtpt' is its D65 white are scaled.
TEST(Version4Colours, AbsoluteColorimetryOfAVersion4DisplayRelatesToD50) {
    const std::vector<uint16_t> in = GridColours(3);
    struct Case {
        const char *from;
        bool scaled;
    };
    for (const Case &c : {Case{"colord-sRGB.icc", false}, Case{"sRGB.icm", true}}) {
        const Chain chain{c.from, "ProPhoto.icm"};
        Transform relative(chain, QV2_INTENT_RELATIVE, true);
        Transform absolute(chain, QV2_INTENT_ABSOLUTE, true);
        const Difference d = Compare(relative.Run(in, true), absolute.Run(in, true));
        std::printf("%s > ProPhoto absolute against relative: mean %.3f max %.2f\n", c.from, d.mean,
                    d.max);
        if (c.scaled) {
            EXPECT_GT(d.mean, 2.0) << c.from;
        } else {
            EXPECT_LE(d.max, 0.1) << c.from;
        }
    }
}

// A link from a version 2 perceptual table to a version 4 one moves black from zero to the
// perceptual reference medium's black (L* 3.14): test-rgb-lut's black, L* 0 through the version 2
// Lab identity, comes out at L* 3.14 through the version 4 one. Both version 4 gives black 0 again.
TEST(Version4Colours, PerceptualBlackBetweenVersion2AndVersion4Tables) {
    struct Case {
        const char *from, *to;
        double black;
    };
    const Case cases[] = {{"test-rgb-lut.icc", "lab.icc", 0.0},
                          {"test-rgb-lut.icc", "lab-v4.icc", 3.1357},
                          {"test-rgb-lut-v4.icc", "lab-v4.icc", 0.0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.from) + " > " + c.to);
        Transform t({c.from, c.to}, QV2_INTENT_PERCEPTUAL, true);
        ASSERT_NE(t.t, nullptr);
        const uint16_t in[6] = {0, 0, 0, 65535, 65535, 65535};
        uint16_t out[6];
        ASSERT_EQ(QV2TranslateColors16(t.t, in, 2, out), 1u);
        EXPECT_NEAR(out[0] / 652.8, c.black, 0.05);
        EXPECT_NEAR(out[3] / 652.8, 100.0, 0.05);  // white stays
    }
}

// The writer still writes version 2, from version 4 profiles too.
TEST(Version4Colours, DeviceLinksAreVersion2) {
    Transform t({"colord-sRGB.icc", "test-cmyk-press-v4.icc"}, 0, true);
    ASSERT_NE(t.t, nullptr);
    const std::string name = std::string(::testing::TempDir()) + "qv2_v4_link.icc";
    ASSERT_EQ(QV2SaveTransformToIcc(t.t, 0x6D667432u /* 'mft2' */, name.c_str()), 1u);
    std::FILE *f = std::fopen(name.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    unsigned char header[12] = {};
    EXPECT_EQ(std::fread(header, 1, 12, f), 12u);
    std::fclose(f);
    std::remove(name.c_str());
    std::remove((name + ".bak").c_str());
    EXPECT_EQ(header[8], 2);
    EXPECT_EQ(header[9], 0x20);
}

// Memory running out at any allocation of loading version 4 tags or building a transform through
// version 4 profiles (conversions, the white behind 'chad', the perceptual black) is reported
// with code 1 and leaves nothing open; a run that succeeds gives the clean run's colours.
TEST(Version4Colours, OutOfMemoryAtEveryAllocation) {
    const uint8_t in[6] = {0, 0, 0, 200, 120, 40};
    auto run = [&](const Chain &c, uint32_t intent, std::string *result) -> uint32_t {
        ProfileHandle p[2] = {QV2OpenICCProfile(QV2_SOURCE_FILE, DataPath(c.from).c_str(), 0),
                              QV2OpenICCProfile(QV2_SOURCE_FILE, DataPath(c.to).c_str(), 0)};
        uint32_t code = 0;
        if (!p[0] || !p[1]) {
            code = qv2::lastError;
        } else if (!qv2::ProfileLoadTags(p[1], qv2::TAGS_ALL)) {
            code = qv2::profileError;
        } else {
            const uint32_t intents[2] = {intent, intent};
            TransformHandle t = QV2CreateTransform(p, 2, intents, 2, nullptr, 0, QV2_BUILD_AUTO8);
            uint8_t out[8] = {};
            if (!t || !QV2TranslateColors8(t, in, 2, out)) {
                code = qv2::lastError;
            } else {
                result->assign(reinterpret_cast<const char *>(out), 2 * QV2GetOutputChannels(t));
            }
            QV2DeleteTransform(t);
        }
        for (ProfileHandle h : p) QV2CloseProfile(h);
        return code;
    };
    const std::pair<Chain, uint32_t> cases[] = {
        {{"colord-sRGB.icc", "test-cmyk-press-v4.icc"}, QV2_INTENT_PERCEPTUAL},
        {{"test-rgb-lut.icc", "lab-v4.icc"}, QV2_INTENT_PERCEPTUAL},
    };
    for (const auto &[chain, intent] : cases) {
        SCOPED_TRACE(chain.from + " > " + chain.to);
        std::string clean;
        qv2::SetAllocFailure(0);
        ASSERT_EQ(run(chain, intent, &clean), 0u);
        const uint32_t total = qv2::AllocCallCount();
        EXPECT_GT(total, 20u);
        const uint32_t open = qv2::OpenProfileCount();
        std::string wrong;
        for (uint32_t n = 1; n <= total; ++n) {
            std::string result;
            qv2::SetAllocFailure(n);
            const uint32_t code = run(chain, intent, &result);
            qv2::SetAllocFailure(0);
            if (code != 0 && code != QV2_ERR_NO_MEMORY) wrong += " " + std::to_string(n);
            if (code == 0 && result != clean) wrong += " " + std::to_string(n) + "(colours)";
            EXPECT_EQ(qv2::OpenProfileCount(), open) << n;
        }
        EXPECT_EQ(wrong, "") << "of " << total << " allocations";
    }
    ExpectNoLeak("the allocation-failure sweep");
}

}  // namespace
#endif

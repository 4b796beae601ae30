#include "create/lut_transform_build.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/heap.h"
#include "core/status.h"
#include "create/lut_stage_fixtures.h"
#include "create/model_evaluation.h"
#include "kernels/kernels.h"
#include "profile/profile.h"
#include "profile/tag_elements.h"
#include "support/reference_tools.h"

using namespace qv2;

using namespace lut_test;

namespace {

std::vector<u8> ReadData(const char *name) {
    std::ifstream in(std::string(QV2_TEST_DATA) + "/" + name, std::ios::binary);
    return std::vector<u8>(std::istreambuf_iterator<char>(in), {});
}

// An opened profile over its own copy of a test file, optionally changed first.
struct TestProfile {
    std::vector<u8> bytes;
    ProfileHandle handle = nullptr;
    explicit TestProfile(const char *name) : bytes(ReadData(name)) {}
    TestProfile &Open() {
        handle = ProfileOpen(QV2_SOURCE_MEMORY, bytes.data(), u32(bytes.size()));
        EXPECT_NE(handle, nullptr);
        return *this;
    }
    ~TestProfile() { ProfileClose(handle); }
    TestProfile(const TestProfile &) = delete;
    TestProfile &operator=(const TestProfile &) = delete;

    void SetWord(u32 offset, u32 value) {
        for (u32 b = 0; b < 4; ++b) bytes[offset + b] = u8(value >> (24 - 8 * b));
    }
    // Rewrites the three s15Fixed16 values of an 'XYZ ' tag.
    void SetXyz(const char *tag, double x, double y, double z) {
        const u32 count =
            u32(bytes[128]) << 24 | u32(bytes[129]) << 16 | u32(bytes[130]) << 8 | bytes[131];
        for (u32 i = 0; i < count; ++i) {
            const u8 *entry = &bytes[132 + 12 * i];
            if (std::memcmp(entry, tag, 4) != 0) continue;
            const u32 offset =
                u32(entry[4]) << 24 | u32(entry[5]) << 16 | u32(entry[6]) << 8 | entry[7];
            const double v[3] = {x, y, z};
            for (u32 k = 0; k < 3; ++k)
                SetWord(offset + 8 + 4 * k, u32(s32(std::lround(v[k] * 65536))));
        }
    }
    // Gives the tag table entry `entry` the signature `tag` and the element of `source`.
    void AliasTag(const char *entry, const char *tag, const char *source) {
        const u32 count =
            u32(bytes[128]) << 24 | u32(bytes[129]) << 16 | u32(bytes[130]) << 8 | bytes[131];
        u8 *target = nullptr;
        const u8 *from = nullptr;
        for (u32 i = 0; i < count; ++i) {
            u8 *e = &bytes[132 + 12 * i];
            if (std::memcmp(e, entry, 4) == 0) target = e;
            if (std::memcmp(e, source, 4) == 0) from = e;
        }
        ASSERT_TRUE(target && from);
        std::memcpy(target, tag, 4);
        std::memcpy(target + 4, from + 4, 8);
    }
    // Renames every tag of the table whose signature starts with the three characters.
    void HideTags(const char *prefix) {
        const u32 count =
            u32(bytes[128]) << 24 | u32(bytes[129]) << 16 | u32(bytes[130]) << 8 | bytes[131];
        for (u32 i = 0; i < count; ++i) {
            u8 *sig = &bytes[132 + 12 * i];
            if (std::memcmp(sig, prefix, 3) == 0) std::memcpy(sig, "zzz", 3);
        }
    }
};

struct Built {
    void *p;
    explicit Built(void *object) : p(object) {}
    ~Built() { FreeBlock(p); }
    Built(const Built &) = delete;
    Built &operator=(const Built &) = delete;
    const TransformHeader &h() const { return ObjectHeader(p); }
    u16 *grid() const { return ObjectSection<u16>(p, h().gridOffset); }
};

void *Build(std::initializer_list<const TestProfile *> chain, std::vector<u32> intents,
            u32 linkCode = 0x60001) {
    std::vector<ProfileHandle> handles;
    for (const TestProfile *p : chain) handles.push_back(p->handle);
    const std::vector<u32> codes(handles.size(), linkCode);
    return BuildLutTransform(handles.data(), intents.data(), codes.data(), u32(handles.size()));
}

// ---- the white snap ----------------------------------------------------------------------

void *SnapObject(u32 inputs, u32 outputs, u32 inSpace, u32 outSpace) {
    void *object = NewLut16(inputs, outputs, 17, TABLES_NONE);
    ObjectHeader(object).inputSpace = inSpace;
    ObjectHeader(object).outputSpace = outSpace;
    const u32 values = GridNodeCount(17, inputs) * outputs;
    for (u32 v = 0; v < values; ++v)
        ObjectSection<u16>(object, ObjectHeader(object).gridOffset)[v] = 1000;
    return object;
}

TEST(LutBuild, WhiteSnapPinsNearWhiteNodes) {
    struct Case {
        u32 inputs, outputs, inSpace, outSpace, node;
        std::vector<u16> before, after;
    };
    const Case cases[] = {
        {3, 3, RGB, RGB, 4912, {64000, 65000, 65535}, {65535, 65535, 65535}},
        {3, 3, RGB, RGB, 4912, {63999, 65000, 65535}, {63999, 65000, 65535}},
        {3, 3, LAB, RGB, 4768, {64500, 64500, 64500}, {65535, 65535, 65535}},
        {4, 3, CMYK, RGB, 0, {64000, 64000, 64000}, {65535, 65535, 65535}},
        {3, 4, RGB, CMYK, 4912, {1535, 0, 200, 1535}, {0, 0, 0, 0}},
        {3, 4, RGB, CMYK, 4912, {1535, 0, 200, 1536}, {1535, 0, 200, 1536}},
        {4, 4, Sig("4CLR"), CMYK, 83520, {10, 20, 30, 40}, {0, 0, 0, 0}},
        {3, 4, LAB, CMYK, 4768, {10, 20, 30, 40}, {0, 0, 0, 0}},
        {3, 3, RGB, XYZ, 4912, {64000, 65000, 65535}, {64000, 65000, 65535}},
    };
    for (const Case &c : cases) {
        Built object(SnapObject(c.inputs, c.outputs, c.inSpace, c.outSpace));
        u16 *white = object.grid() + c.node * c.outputs;
        std::copy(c.before.begin(), c.before.end(), white);
        ASSERT_EQ(SnapWhiteNode(object.p), 1u);
        EXPECT_EQ(std::vector<u16>(white, white + c.outputs), c.after) << c.node;
        // Only the white node changes.
        EXPECT_EQ(object.grid()[c.node == 0 ? c.outputs : 0], 1000);
    }
    // An input count with no white node fails without a code.
    Built odd(SnapObject(3, 3, RGB, RGB));
    ObjectHeader(odd.p).inputChannels = 2;
    lastError = 0;
    EXPECT_EQ(SnapWhiteNode(odd.p), 0u);
    EXPECT_EQ(lastError, 0u);
}

// ---- chains of real profiles ---------------------------------------------------------------

TEST(LutBuild, SingleProfileGivesTheDeviceToPcsObject) {
    TestProfile srgb("sRGB.icm");
    srgb.SetWord(64, 2);  // header rendering intent
    srgb.Open();
    Built object(Build({&srgb}, {0}));
    ASSERT_NE(object.p, nullptr);
    EXPECT_EQ(object.h().inputSpace, RGB);
    EXPECT_EQ(object.h().outputSpace, XYZ);
    EXPECT_EQ(object.h().outputOffset, 0u);
    EXPECT_EQ(object.h().intentRecord, 2);  // taken from the header: the stage recorded 0
    const u16 *white = object.grid() + 4912 * 3;
    EXPECT_NEAR(white[0], 31595, 8);
    EXPECT_NEAR(white[1], 32768, 8);
    EXPECT_NEAR(white[2], 27030, 8);

    Built relative(Build({&srgb}, {1}));
    ASSERT_NE(relative.p, nullptr);
    EXPECT_EQ(relative.h().intentRecord, 1);
}

TEST(LutBuild, IntentRecordFollowsEveryStage) {
    TestProfile srgb("sRGB.icm"), press("test-cmyk-press.icc"), rgbLut("test-rgb-lut.icc");
    srgb.Open();
    press.Open();
    rgbLut.Open();
    // sRGB (matrix, 1) -> press B2A1 (1) -> press A2B1 (1) -> sRGB inverse matrix (2).
    Built chain(Build({&srgb, &press, &srgb}, {1, 1, 2}));
    ASSERT_NE(chain.p, nullptr);
    EXPECT_EQ(chain.h().inputSpace, RGB);
    EXPECT_EQ(chain.h().outputSpace, RGB);
    EXPECT_EQ(chain.h().intentRecord, 0x96);
    // No A2B2 in the RGB table profile: its first stage falls back to intent 0.
    Built fallback(Build({&rgbLut, &press}, {2, 2}));
    ASSERT_NE(fallback.p, nullptr);
    EXPECT_EQ(fallback.h().intentRecord, 0x42);
    EXPECT_EQ(fallback.h().outputChannels, 4);
}

// sRGB.icm rounds the green colorant's Z to 0.09706, three codes short of the reference
// 0.0971 where the tolerance is three: with the reference colorant it matches.
void UseReferenceGreen(TestProfile &p) { p.SetXyz("gXYZ", 0.38511658, 0.71690369, 0.0971); }

TEST(LutBuild, ReferenceRgbSourcesAreRecognised) {
    TestProfile srgb("sRGB.icm"), clay("ClayRGB1998.icm"), rgbLut("test-rgb-lut.icc");
    TestProfile argyllSrgb("sRGB.icm");
    UseReferenceGreen(srgb);
    srgb.Open();
    argyllSrgb.Open();
    clay.Open();
    rgbLut.Open();
    for (u32 kind : {TABLES_BOTH, TABLES_LIGHTNESS_FIRST}) {
        Built s(BuildFirstStage(srgb.handle, 0, kind));
        ASSERT_NE(s.p, nullptr);
        EXPECT_EQ(IsReferenceRgbSource(s.p), 1u) << kind;
        Built c(BuildFirstStage(clay.handle, 0, kind));
        ASSERT_NE(c.p, nullptr);
        EXPECT_EQ(IsReferenceRgbSource(c.p), 0u) << kind;
    }
    Built argyll(BuildFirstStage(argyllSrgb.handle, 0, TABLES_BOTH));
    EXPECT_EQ(IsReferenceRgbSource(argyll.p), 0u);
    Built lab(BuildFirstStage(rgbLut.handle, 0, TABLES_BOTH));
    ASSERT_NE(lab.p, nullptr);
    lastError = 0;
    EXPECT_EQ(IsReferenceRgbSource(lab.p), 0u);  // RGB to Lab: not the object asked for
    EXPECT_EQ(lastError, QV2_ERR_INVALID_ARG);
}

// Red line (16, t, t) of an RGB-to-CMYK grid: cyan and black of the inner nodes.
u32 RedLineCyanAndBlack(const Built &object) {
    u32 sum = 0;
    for (u32 t = 1; t < 16; ++t) {
        const u16 *node = object.grid() + ((16 * 17 + t) * 17 + t) * 4;
        sum += node[0] + node[3];
    }
    return sum;
}

TEST(LutBuild, SaturationToARefiningPrinterCleansThePrimaries) {
    TestProfile srgb("sRGB.icm"), press("test-cmyk-press.icc"), refining("test-cmyk-press.icc");
    refining.SetWord(4, Sig("QLMA"));
    UseReferenceGreen(srgb);
    srgb.Open();
    press.Open();
    refining.Open();
    Built refined(Build({&srgb, &refining}, {0, 2}));
    Built plain(Build({&srgb, &press}, {0, 2}));
    Built otherIntent(Build({&srgb, &refining}, {0, 0}));
    ASSERT_NE(refined.p, nullptr);
    ASSERT_NE(plain.p, nullptr);
    ASSERT_NE(otherIntent.p, nullptr);
    EXPECT_EQ(RedLineCyanAndBlack(refined), 0u);
    EXPECT_GT(RedLineCyanAndBlack(plain), 0u);
    // Off the cube's edges the refinement changes nothing.
    const u32 inner = ((5 * 17 + 9) * 17 + 12) * 4;
    EXPECT_EQ(std::memcmp(refined.grid() + inner, plain.grid() + inner, 8), 0);
    Built plainZero(Build({&srgb, &press}, {0, 0}));
    EXPECT_EQ(std::memcmp(otherIntent.grid(), plainZero.grid(), 4913 * 8), 0);
}

TEST(LutBuild, AbsoluteLinksAreNotSnapped) {
    TestProfile srgb("sRGB.icm"), press("test-cmyk-press.icc");
    srgb.Open();
    press.Open();
    Built relative(Build({&press, &srgb}, {1, 1}));
    Built absolute(Build({&press, &srgb}, {3, 3}));
    ASSERT_NE(relative.p, nullptr);
    ASSERT_NE(absolute.p, nullptr);
    // Paper white (node 0, no ink) to the display: exactly white only when snapped. The grid
    // holds lightness codes here, and 65535 is lightness 100 either way.
    const u16 *r = relative.grid(), *a = absolute.grid();
    EXPECT_EQ(std::vector<u16>(r, r + 3), (std::vector<u16>{65535, 65535, 65535}));
    EXPECT_NE(std::vector<u16>(a, a + 3), (std::vector<u16>{65535, 65535, 65535}));
}

// A matrix-shaper source leads into a table destination through lightness; towards another
// matrix-shaper profile on XYZ its nodes stay on its curves and the grid moves to lightness
// at the end, behind identity-derived output tables.
TEST(LutBuild, FirstStageKindFollowsTheChain) {
    TestProfile srgb("sRGB.icm"), clay("ClayRGB1998.icm"), press("test-cmyk-press.icc");
    for (TestProfile *p : {&srgb, &clay, &press}) p->Open();
    ASSERT_EQ(ProfileLoadTags(srgb.handle, 0xF0u), 1u);
    CurveView trc{};
    ASSERT_EQ(GetCurveTag(srgb.handle, Sig("rTRC"), &trc), 1u);
    std::vector<u16> lightness(65536), plain(65536);
    ASSERT_EQ(ExpandCurveToLightness(RGB, trc.count, trc.entries, lightness.data(), 1.0), 1u);
    ASSERT_EQ(ExpandCurve(trc.count, trc.entries, plain.data()), 1u);

    Built toPress(Build({&srgb, &press}, {1, 1}));
    Built toClay(Build({&srgb, &clay}, {1, 1}));
    ASSERT_TRUE(toPress.p && toClay.p);
    const u16 *pressIn = ObjectSection<u16>(toPress.p, toPress.h().inputOffset);
    const u16 *clayIn = ObjectSection<u16>(toClay.p, toClay.h().inputOffset);
    EXPECT_EQ(std::memcmp(pressIn, lightness.data(), 65536 * 2), 0);
    EXPECT_EQ(std::memcmp(clayIn, plain.data(), 65536 * 2), 0);
    // Mid grey of the Clay grid is a lightness code: node 8 is linear 0.5, L* 76.
    const u16 *grey = toClay.grid() + ((8 * 17 + 8) * 17 + 8) * 3;
    EXPECT_NEAR(grey[1], 49854, 200);
    ASSERT_NE(toClay.h().outputOffset, 0u);
}

// The 'iTRC' curve of the first profile of an RGB pair is folded into the output tables, that
// of the second (inverted) into the input tables; other pairs ignore it.
TEST(LutBuild, ItrcCurvesFoldIntoAnRgbPair) {
    TestProfile srgb("sRGB.icm"), clay("ClayRGB1998.icm"), press("test-cmyk-press.icc");
    TestProfile srgbItrc("sRGB.icm"), clayItrc("ClayRGB1998.icm");
    srgbItrc.AliasTag("tech", "iTRC", "rTRC");  // a sampled curve
    clayItrc.AliasTag("cprt", "iTRC", "rTRC");  // a gamma
    for (TestProfile *p : {&srgb, &clay, &press, &srgbItrc, &clayItrc}) p->Open();

    auto curveOf = [](TestProfile &p, bool inverse) {
        CurveView view{};
        EXPECT_EQ(ProfileLoadTags(p.handle, 0x10000000u), 1u);
        EXPECT_EQ(GetCurveTag(p.handle, Sig("iTRC"), &view), 1u);
        std::vector<u16> table(65536);
        EXPECT_EQ(inverse ? ExpandInverseCurve(view.count, view.entries, table.data())
                          : ExpandCurve(view.count, view.entries, table.data()),
                  1u);
        return table;
    };
    const std::vector<u16> forward = curveOf(srgbItrc, false), inverse = curveOf(clayItrc, true);

    Built plain(Build({&srgb, &clay}, {1, 1}));
    Built first(Build({&srgbItrc, &clay}, {1, 1}));
    Built second(Build({&srgb, &clayItrc}, {1, 1}));
    ASSERT_TRUE(plain.p && first.p && second.p);
    ASSERT_NE(plain.h().outputOffset, 0u);
    const u16 *plainIn = ObjectSection<u16>(plain.p, plain.h().inputOffset);
    const u16 *plainOut = ObjectSection<u16>(plain.p, plain.h().outputOffset);
    const u16 *firstOut = ObjectSection<u16>(first.p, first.h().outputOffset);
    const u16 *secondIn = ObjectSection<u16>(second.p, second.h().inputOffset);
    u32 wrongOut = 0, wrongIn = 0;
    for (u32 c = 0; c < 3; ++c)
        for (u32 i = 0; i < 65536; i += 7) {
            wrongOut += firstOut[c * 65536 + i] != plainOut[c * 65536 + forward[i]];
            wrongIn += secondIn[c * 65536 + i] != inverse[plainIn[c * 65536 + i]];
        }
    EXPECT_EQ(wrongOut, 0u);
    EXPECT_EQ(wrongIn, 0u);
    EXPECT_EQ(std::memcmp(first.grid(), plain.grid(), 4913 * 6), 0);

    Built printer(Build({&srgbItrc, &press}, {1, 1}));
    Built printerPlain(Build({&srgb, &press}, {1, 1}));
    ASSERT_TRUE(printer.p && printerPlain.p);
    EXPECT_EQ(std::memcmp(printer.p, printerPlain.p, printer.h().totalSize), 0);
}

// ---- agreement with an independent CMM -----------------------------------------------------

#if defined(QV2_HAVE_LCMS2)
// Worst CIEDE2000 difference between this library's object and Little CMS over a lattice of
// device colours, both outputs taken to Lab through the destination profile in Little CMS.
double WorstDeltaE(const Built &object, const char *source, const char *destination, u32 intent,
                   u32 inputs, u32 outputs, bool shadows) {
    cmsHPROFILE src =
        cmsOpenProfileFromFile((std::string(QV2_TEST_DATA) + "/" + source).c_str(), "r");
    cmsHPROFILE dst =
        cmsOpenProfileFromFile((std::string(QV2_TEST_DATA) + "/" + destination).c_str(), "r");
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    const cmsUInt32Number inType = inputs == 4 ? TYPE_CMYK_16 : TYPE_RGB_16;
    const cmsUInt32Number outType = outputs == 4 ? TYPE_CMYK_16 : TYPE_RGB_16;
    cmsHTRANSFORM ref = cmsCreateTransform(src, inType, dst, outType, intent, cmsFLAGS_NOCACHE);
    cmsHTRANSFORM toLab =
        cmsCreateTransform(dst, outType, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
    double worst = 0;
    std::vector<u16> levels = {0, 21000, 33000, 47000, 58000, 65535};
    if (shadows) levels.insert(levels.begin() + 1, {3000, 9000});
    std::vector<u16> in;
    for (u16 a : levels)
        for (u16 b : levels)
            for (u16 c : levels) {
                if (inputs == 4) {
                    for (u16 k : {u16(0), u16(30000)}) in.insert(in.end(), {a, b, c, k});
                } else {
                    in.insert(in.end(), {a, b, c});
                }
            }
    const u32 count = u32(in.size() / inputs);
    std::vector<u16> mine(count * outputs), theirs(count * outputs);
    EXPECT_EQ(EvalLut16(object.p, in.data(), mine.data(), s32(count)), 1u);
    cmsDoTransform(ref, in.data(), theirs.data(), count);
    std::vector<cmsCIELab> labMine(count), labTheirs(count);
    cmsDoTransform(toLab, mine.data(), labMine.data(), count);
    cmsDoTransform(toLab, theirs.data(), labTheirs.data(), count);
    for (u32 i = 0; i < count; ++i)
        worst = std::max(worst, cmsCIE2000DeltaE(&labMine[i], &labTheirs[i], 1, 1, 1));
    cmsDeleteTransform(ref);
    cmsDeleteTransform(toLab);
    cmsCloseProfile(src);
    cmsCloseProfile(dst);
    cmsCloseProfile(lab);
    return worst;
}

// Relative colorimetric, Little CMS 2 (the library linked into the tests) as the reference.
// Table destinations differ by the 17-point grid and the tables' own interpolation. The
// CMYK-to-display case checks the finished lightness grid against its output tables.
// Between two matrix-shaper RGB profiles the grid's nodes lie evenly in linear light and the
// finished grid holds lightness codes: inside the first cell (linear 0 to 1/16, L* 0 to 30)
// the interpolated lightness runs dark, up to about 8.4 units at 16 bits. The lattice of those
// cases therefore skips the first cell; the shadow bound is checked on its own.
TEST(LutBuild, AgreesWithAnIndependentCmm) {
    struct Case {
        const char *source, *destination;
        u32 inputs, outputs;
        bool shadows;
        double tolerance;
    };
    const Case cases[] = {
        {"sRGB.icm", "ClayRGB1998.icm", 3, 3, false, 1.0},
        {"ClayRGB1998.icm", "sRGB.icm", 3, 3, false, 1.0},
        {"sRGB.icm", "ClayRGB1998.icm", 3, 3, true, 9.0},
        {"test-cmyk-press.icc", "sRGB.icm", 4, 3, true, 1.0},  // matrix-shaper destination
        {"sRGB.icm", "test-cmyk-press.icc", 3, 4, true, 2.0},  // lightness-domain first stage
        {"test-rgb-lut.icc", "sRGB.icm", 3, 3, true, 1.5},
    };
    for (const Case &c : cases) {
        TestProfile src(c.source), dst(c.destination);
        src.Open();
        dst.Open();
        Built object(Build({&src, &dst}, {1, 1}));
        ASSERT_NE(object.p, nullptr) << c.source;
        EXPECT_LT(WorstDeltaE(object, c.source, c.destination, 1, c.inputs, c.outputs, c.shadows),
                  c.tolerance)
            << c.source << " to " << c.destination;
    }
}

#else
TEST(LutBuild, AgreesWithAnIndependentCmm) { GTEST_SKIP() << NO_LITTLE_CMS; }
#endif

// ---- chains that cannot be built -----------------------------------------------------------

TEST(LutBuild, ChainsThatCannotBeBuiltFailWithTheirCode) {
    TestProfile srgb("sRGB.icm"), press("test-cmyk-press.icc");
    TestProfile noB2A("test-cmyk-press.icc"), noA2B("test-cmyk-press.icc"), noColorant("sRGB.icm");
    noB2A.HideTags("B2A");
    noA2B.HideTags("A2B");
    noColorant.HideTags("rXY");
    for (TestProfile *p : {&srgb, &press, &noB2A, &noA2B, &noColorant}) p->Open();

    struct Case {
        const char *what;
        std::initializer_list<const TestProfile *> chain;
        u32 code;
    };
    const Case cases[] = {
        {"destination without B2A side or matrix", {&srgb, &noB2A}, QV2_ERR_NO_TAG},
        {"CMYK source without A2B side", {&noA2B, &srgb}, QV2_ERR_NO_TAG},
        {"matrix source missing a colorant", {&noColorant, &press}, QV2_ERR_FILE_DATA},
        {"middle profile without A2B side", {&srgb, &noA2B, &srgb}, 77},  // left unchanged
    };
    for (const Case &c : cases) {
        lastError = 77;
        EXPECT_EQ(Build(c.chain, {1, 1, 1}), nullptr) << c.what;
        EXPECT_EQ(lastError, c.code) << c.what;
    }

    const ProfileHandle handles[2] = {srgb.handle, press.handle};
    const u32 intents[2] = {0, 0}, codes[1] = {0x60001};
    lastError = 0;
    EXPECT_EQ(BuildLutTransform(nullptr, intents, codes, 2), nullptr);
    EXPECT_EQ(BuildLutTransform(handles, nullptr, codes, 2), nullptr);
    EXPECT_EQ(BuildLutTransform(handles, intents, nullptr, 2), nullptr);
    EXPECT_EQ(BuildLutTransform(handles, intents, codes, 0), nullptr);
    EXPECT_EQ(lastError, QV2_ERR_INVALID_ARG);
}

// Every allocation of a build may fail: the build then gives nothing with code 1, or (where
// the failure only costs a shortcut) exactly the object of a clean build; it frees everything
// else (the sanitizer build checks leaks). A memory failure never lets another table or the
// matrix-shaper tags stand in for the one that could not be read.
TEST(LutBuild, OutOfMemoryAnywhereFailsWithItsCodeOrChangesNothing) {
    TestProfile srgb("sRGB.icm"), press("test-cmyk-press.icc"), clay("ClayRGB1998.icm");
    TestProfile rgbLut("test-rgb-lut.icc"), srgbItrc("sRGB.icm"), clayItrc("ClayRGB1998.icm");
    srgbItrc.AliasTag("tech", "iTRC", "rTRC");
    clayItrc.AliasTag("cprt", "iTRC", "rTRC");
    for (TestProfile *p : {&srgb, &press, &clay, &rgbLut, &srgbItrc, &clayItrc}) p->Open();
    const std::initializer_list<const TestProfile *> chains[] = {
        {&srgb, &press, &clay}, {&press, &srgb}, {&rgbLut, &press}, {&srgbItrc, &clayItrc}};
    for (const auto &chain : chains) {
        Built clean(Build(chain, {1, 1, 1}));
        ASSERT_NE(clean.p, nullptr);
        std::string wrongCode, changed;
        u32 failures = 0;
        for (u32 n = 1;; ++n) {
            SetAllocFailure(n);
            lastError = 0;
            void *object = Build(chain, {1, 1, 1});
            const bool reached = AllocCallCount() >= n;
            SetAllocFailure(0);
            if (!object) {
                ++failures;
                if (lastError != QV2_ERR_NO_MEMORY) wrongCode += " " + std::to_string(n);
            } else if (std::memcmp(object, clean.p, clean.h().totalSize) != 0) {
                changed += " " + std::to_string(n);
            }
            FreeBlock(object);
            if (!reached) break;
        }
        EXPECT_GT(failures, 0u);
        EXPECT_EQ(wrongCode, "");
        EXPECT_EQ(changed, "");
    }
}

}  // namespace

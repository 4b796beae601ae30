// Version 4 elements: curves and tables read in their version 2 forms, texts and number arrays
// read in place, and damaged elements refused without a read outside them.
#include "profile/version4_elements.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>

#include "core/status.h"
#include "profile/profile.h"
#include "profile/tag_elements.h"
#include "qv2/api.h"
#include "support/profile_fixtures.h"
#include "support/reference_tools.h"

using namespace fixture;

namespace {

// In an ICC header the top byte is the major version, 4, and the next half byte the minor one, 3.
constexpr u32 VERSION_4 = 0x04300000u;

// The version in this header is what turns the version 4 reading on; the same elements under the
// default header keep their types. The connection space defaults to XYZ, which leaves table values
// alone, whereas Lab brings in the conversion of its codes.
Header V4(u32 space = Sig("RGB "), u32 pcs = Sig("XYZ "), u32 deviceClass = Sig("mntr")) {
    Header h;
    h.version = VERSION_4;
    h.colorSpace = space;
    h.pcs = pcs;
    h.deviceClass = deviceClass;
    return h;
}

// A memory profile over a block of exactly the image's size: a read past the image's end (where
// the element under test lies last) is caught by the address sanitizer.
struct Exact {
    // Loading is left to each test, since some images have to open and then fail at that step. The
    // block is filled before the open call and is freed after the destructor body has closed the
    // handle.
    std::unique_ptr<u8[]> block;
    ProfileHandle h = nullptr;
    explicit Exact(const Bytes &image) : block(new u8[image.size()]) {
        std::memcpy(block.get(), image.data(), image.size());
        h = QV2OpenICCProfile(QV2_SOURCE_MEMORY, block.get(), u32(image.size()));
    }
    ~Exact() { QV2CloseProfile(h); }
};

// Gives the value a parameter has once stored in 65536ths, so expected results are computed from
// what the element holds and not from the decimal number. It rounds to nearest, unlike ToFixed32,
// which truncates: 0.055 / 1.055 is 3416.57 of these units and becomes 3417.
double Quantised(double v) { return double(std::lround(v * 65536.0)) / 65536.0; }
double Clip(double v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }
// std::pow gives NaN for a negative base with a fractional exponent; the curves are expected to be
// 0 there.
double Pow(double base, double e) { return base > 0 ? std::pow(base, e) : 0.0; }

// Each formula is evaluated here and compared with the table the loader made, entry k standing for
// x = k / 4095. The parameters are in file order, exponent first. Functions 3 and 4 have a
// straight part below p[4]: with function 3, x = 0.02 gives 0.02 / 12.92, while x = 0.5 takes the
// power.
TEST(Version4Curves, ParametricFunctionsAreSampled) {
    struct Case {
        u16 function;
        std::vector<double> p;
        std::function<double(double, const std::vector<double> &)> f;
    };
    const Case cases[] = {
        {0, {2.4}, [](double x, auto &p) { return Pow(x, p[0]); }},
        {1,
         {2.2, 1.1, -0.1},
         [](double x, auto &p) { return p[1] * x + p[2] >= 0 ? Pow(p[1] * x + p[2], p[0]) : 0; }},
        {2,
         {2.0, 0.9, 0.1, 0.05},
         [](double x, auto &p) { return Pow(p[1] * x + p[2], p[0]) + p[3]; }},
        {3,
         {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045},
         [](double x, auto &p) { return x >= p[4] ? Pow(p[1] * x + p[2], p[0]) : p[3] * x; }},
        {4,
         {2.2, 0.95, 0.05, 0.1, 0.1, 0.01, 0.02},
         [](double x, auto &p) {
             // The offsets differ on the two sides of the break, p[5] above it and p[6] below. At
             // x = 1 the sum is about 1.01, so this case also reaches the clip to 1.
             return x >= p[4] ? Pow(p[1] * x + p[2], p[0]) + p[5] : p[3] * x + p[6];
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.function);
        Exact p(Image({{Sig("rTRC"), Para(c.function, c.p)}}, V4()));
        ASSERT_NE(p.h, nullptr);
        ASSERT_EQ(ProfileLoadTags(p.h, TAGS_MATRIX), 1u);
        CurveView curve{};
        ASSERT_EQ(GetCurveTag(p.h, Sig("rTRC"), &curve), 1u);
        ASSERT_EQ(curve.count, SAMPLED_CURVE_ENTRIES);
        std::vector<double> q;
        for (double v : c.p) q.push_back(Quantised(v));
        // 4095 is 5 x 819, so steps of 5 include the last entry. The tolerance is half a code for
        // rounding plus a little for the arithmetic.
        for (u32 k = 0; k < curve.count; k += 5) {
            const double expected = Clip(c.f(k / 4095.0, q)) * 65535.0;
            ASSERT_NEAR(curve.entries[k], expected, 0.51) << k;
        }
    }
}

// 563 / 256 = 2.19921875 fits a number with 8 fraction bits exactly, so the curve stays one entry
// instead of 4096 samples. The exponent 2.4 of the test above would be 614.4 / 256, which has no
// such form.
TEST(Version4Curves, ExactGammaStaysAGammaAndVersion2IsUntouched) {
    Exact p(Image({{Sig("gTRC"), Para(0, {563 / 256.0})}}, V4()));
    ASSERT_EQ(ProfileLoadTags(p.h, TAGS_MATRIX), 1u);
    CurveView curve{};
    ASSERT_EQ(GetCurveTag(p.h, Sig("gTRC"), &curve), 1u);
    EXPECT_EQ(curve.count, 1u);
    EXPECT_EQ(curve.entries[0], 563);

    // A version 2 profile is read as it always was: the element keeps its type.
    Exact v2(Image({{Sig("gTRC"), Para(0, {563 / 256.0})}}));
    ASSERT_EQ(ProfileLoadTags(v2.h, TAGS_MATRIX), 1u);
    EXPECT_EQ(GetCurveTag(v2.h, Sig("gTRC"), &curve), 0u);
    EXPECT_EQ(ProfileLastError(), QV2_ERR_TAG_TYPE);
}

// A forward table of distinct curves, a 3-point grid and identity B curves.
LutAB CopyableTable(u8 precision = 2) {
    LutAB t;
    for (u16 c = 0; c < 3; ++c) t.a.push_back(Curve({0, u16(1000 * (c + 1)), 30000, 50000, 65535}));
    for (int c = 0; c < 3; ++c) t.b.push_back(Curve({}));
    t.grid = {3, 3, 3};
    t.precision = precision;
    for (u32 k = 0; k < 27 * 3; ++k) t.values.push_back(u16(precision == 2 ? k * 700 : k * 3));
    return t;
}

// A forward table's A curves become the input tables, the grid is carried over and the B curves
// become the output tables. Nothing is resampled, so the five entries survive and the checks can
// be exact. An empty B curve has no entries to copy and turns into the pair 0, 65535.
TEST(Version4Tables, StagesThatMapOntoMft2AreCopied) {
    for (u8 precision : {u8(2), u8(1)}) {
        SCOPED_TRACE(int(precision));
        const LutAB t = CopyableTable(precision);
        Exact p(Image({{Sig("A2B0"), LutABElement(t)}}, V4()));
        ASSERT_EQ(ProfileLoadTags(p.h, TAGS_A2B0), 1u);
        LutView v{};
        ASSERT_EQ(GetLut16Tag(p.h, Sig("A2B0"), &v), 1u);
        EXPECT_EQ(v.inputChannels, 3);
        EXPECT_EQ(v.outputChannels, 3);
        EXPECT_EQ(v.gridPoints, 3);
        EXPECT_EQ(v.matrix[0], 0x10000);
        ASSERT_EQ(v.inputEntries, 5);
        for (u32 c = 0; c < 3; ++c) EXPECT_EQ(v.inputTables16[c * 5 + 1], 1000 * (c + 1));
        EXPECT_EQ(v.inputTables16[14], 65535);
        // One-byte values widen by 257, so that 255 would become 65535; the largest here, 240,
        // becomes 61680.
        for (u32 k = 0; k < 81; ++k)
            ASSERT_EQ(v.clut16[k], precision == 2 ? k * 700 : k * 3 * 257) << k;
        ASSERT_EQ(v.outputEntries, 2);
        EXPECT_EQ(v.outputTables16[0], 0);
        EXPECT_EQ(v.outputTables16[5], 65535);
    }
    // The reverse direction: B curves first, A curves last; a 'para' A curve is sampled.
    LutAB back;
    // Three XYZ inputs lead to four CMYK outputs, so the grid has 8 x 4 = 32 values and clut16[31]
    // is the last.
    back.forward = false;
    back.outputs = 4;
    for (int c = 0; c < 3; ++c) back.b.push_back(Curve({0, 20000, 65535}));
    for (int c = 0; c < 4; ++c) back.a.push_back(Para(0, {2.0}));
    back.grid = {2, 2, 2};
    back.values.assign(8 * 4, 4242);
    Exact p(Image({{Sig("B2A0"), LutABElement(back)}}, V4(Sig("CMYK"), Sig("XYZ "), Sig("prtr"))));
    ASSERT_EQ(ProfileLoadTags(p.h, TAGS_B2A0), 1u);
    LutView v{};
    ASSERT_EQ(GetLut16Tag(p.h, Sig("B2A0"), &v), 1u);
    EXPECT_EQ(v.inputEntries, 3);
    EXPECT_EQ(v.inputTables16[1], 20000);
    EXPECT_EQ(v.clut16[31], 4242);
    ASSERT_EQ(v.outputEntries, SAMPLED_CURVE_ENTRIES);
    // An output table needs entries, so even an exponent of exactly 2 is sampled here. Entry 2048
    // is (2048 / 4095)^2 x 65535 = 16391.75, stored as 16392.
    EXPECT_EQ(v.outputTables16[2048], u16(std::pow(2048 / 4095.0, 2.0) * 65535 + 0.5));
}

TEST(Version4Tables, LabSidesTakeVersion2Codes) {
    // Lab out of a forward table: version 4 codes (65535 = L* 100) become version 2 ones.
    LutAB t = CopyableTable();
    t.b.clear();
    for (int c = 0; c < 3; ++c) t.b.push_back(Curve({0, 40000, 65535}));
    Exact p(Image({{Sig("A2B0"), LutABElement(t)}}, V4(Sig("RGB "), Sig("Lab "))));
    ASSERT_EQ(ProfileLoadTags(p.h, TAGS_A2B0), 1u);
    LutView v{};
    ASSERT_EQ(GetLut16Tag(p.h, Sig("A2B0"), &v), 1u);
    ASSERT_EQ(v.outputEntries, 3);
    // 40000 x 65280 / 65535 = 39844.36, stored as 39844. Scaling the entries is enough in this
    // direction, so the tables keep their three entries.
    const u16 expected[3] = {0, u16(40000 * 65280.0 / 65535 + 0.5), 65280};
    for (u32 c = 0; c < 3; ++c)
        for (u32 k = 0; k < 3; ++k) EXPECT_EQ(v.outputTables16[c * 3 + k], expected[k]);

    // Lab into a reverse table: a version 2 code u reaches the curves as u x 65535 / 65280.
    LutAB back;
    back.forward = false;
    for (int c = 0; c < 3; ++c) back.b.push_back(Curve({}));
    for (int c = 0; c < 3; ++c) back.a.push_back(Curve({}));
    back.grid = {2, 2, 2};
    back.values.assign(24, 0);
    Exact q(Image({{Sig("B2A0"), LutABElement(back)}}, V4(Sig("RGB "), Sig("Lab "))));
    ASSERT_EQ(ProfileLoadTags(q.h, TAGS_B2A0), 1u);
    ASSERT_EQ(GetLut16Tag(q.h, Sig("B2A0"), &v), 1u);
    // The factor 65535 / 65280 is 1.00390625, and codes above 65280 stop at 65535. The two entries
    // of an identity cannot express that bend, so the table is sampled. Of the positions below,
    // 4000 gives about 64264.7 and 4095 meets the limit.
    ASSERT_EQ(v.inputEntries, SAMPLED_CURVE_ENTRIES);
    for (u32 k : {0u, 1000u, 2048u, 4000u, 4095u}) {
        const double u = k * 65535.0 / 4095.0;
        EXPECT_NEAR(v.inputTables16[k], std::min(65535.0, u * 65535.0 / 65280.0), 0.51) << k;
    }
    EXPECT_EQ(v.outputEntries, 2);  // the RGB side keeps its identity
}

TEST(Version4Tables, CurvesAndMatricesAreKeptAndTheRestSampled) {
    // The identity grid changes nothing; the M curves (a gamma of 2) lead into a matrix with
    // offsets, which becomes a two-point grid: curves and matrix kept, nothing sampled. (Into
    // Lab here; into XYZ the pair is a matrix-shaper, below.)
    LutAB t;
    for (int c = 0; c < 3; ++c) t.a.push_back(Curve({}));
    t.grid = {2, 2, 2};
    for (u32 n = 0; n < 8; ++n)
        for (u32 c = 0; c < 3; ++c) t.values.push_back((n >> (2 - c)) & 1 ? 65535 : 0);
    for (int c = 0; c < 3; ++c) t.m.push_back(Para(0, {2.0}));
    const double offsets[3] = {0.1, 0.2, 0.3};
    t.matrix = {32768, 0, 0, 0, 32768, 0, 0, 0, 32768, 6554, 13107, 19661};
    for (int c = 0; c < 3; ++c) t.b.push_back(Curve({}));
    Exact p(Image({{Sig("A2B0"), LutABElement(t)}}, V4(Sig("RGB "), Sig("Lab "))));
    ASSERT_EQ(ProfileLoadTags(p.h, TAGS_A2B0), 1u);
    LutView v{};
    ASSERT_EQ(GetLut16Tag(p.h, Sig("A2B0"), &v), 1u);
    ASSERT_EQ(v.gridPoints, 2);
    ASSERT_EQ(v.inputEntries, SAMPLED_CURVE_ENTRIES);
    EXPECT_EQ(v.inputTables16[2048], u16(std::pow(2048 / 4095.0, 2.0) * 65535 + 0.5));
    EXPECT_EQ(v.outputEntries, 2);
    for (u32 node = 0; node < 8; ++node)
        for (u32 c = 0; c < 3; ++c) {
            const double x = (node >> (2 - c)) & 1 ? 1.0 : 0.0;
            EXPECT_NEAR(v.clut16[node * 3 + c], (0.5 * x + Quantised(offsets[c])) * 65535.0, 0.51);
        }

    // Into XYZ, curves and matrix are a matrix-shaper: the input tables lead to the lightness of
    // the curves' values and the grid samples the matrix at nodes evenly spaced in lightness.
    Exact x(Image({{Sig("A2B0"), LutABElement(t)}}, V4()));
    ASSERT_EQ(ProfileLoadTags(x.h, TAGS_A2B0), 1u);
    ASSERT_EQ(GetLut16Tag(x.h, Sig("A2B0"), &v), 1u);
    ASSERT_EQ(v.gridPoints, 33);
    ASSERT_EQ(v.inputEntries, SAMPLED_CURVE_ENTRIES);
    auto lightness = [](double y) {
        return y > 0.008856 ? 1.16 * std::cbrt(y) - 0.16 : 9.0329 * y;
    };
    auto light = [](double l) { return l > 0.08 ? std::pow((l + 0.16) / 1.16, 3.0) : l / 9.0329; };
    EXPECT_NEAR(v.inputTables16[2048], lightness(std::pow(2048 / 4095.0, 2.0)) * 65535, 0.51);
    for (u32 node = 0; node < 33 * 33 * 33; node += 11) {
        const u32 j[3] = {node / 1089, node / 33 % 33, node % 33};
        for (u32 c = 0; c < 3; ++c) {
            const double expected = (0.5 * light(j[c] / 32.0) + Quantised(offsets[c])) * 65535.0;
            ASSERT_NEAR(v.clut16[node * 3 + c], expected, 0.51) << node << " " << c;
        }
    }

    // A grid that is not the identity, then the M curves and the matrix: the three cannot be one
    // stage of the version 2 form, so they are sampled on a 33-point grid between the curves.
    LutAB mixed = t;
    mixed.values.clear();
    for (u32 n = 0; n < 8; ++n)
        for (u32 c = 0; c < 3; ++c) mixed.values.push_back((n >> (2 - c)) & 1 ? 32767 : 0);
    Exact q(Image({{Sig("A2B0"), LutABElement(mixed)}}, V4()));
    ASSERT_EQ(ProfileLoadTags(q.h, TAGS_A2B0), 1u);
    ASSERT_EQ(GetLut16Tag(q.h, Sig("A2B0"), &v), 1u);
    ASSERT_EQ(v.gridPoints, 33);
    EXPECT_EQ(v.inputEntries, 2);
    for (u32 node = 0; node < 33 * 33 * 33; node += 7) {
        const u32 j[3] = {node / 1089, node / 33 % 33, node % 33};
        for (u32 c = 0; c < 3; ++c) {
            const double g = j[c] / 32.0 * 32767.0 / 65535.0;
            const double expected = (0.5 * g * g + Quantised(offsets[c])) * 65535.0;
            ASSERT_NEAR(v.clut16[node * 3 + c], expected, 1.0) << node << " " << c;
        }
    }

    // A matrix whose corners leave 0..1 would be clipped on a two-point grid: sampled instead.
    LutAB wide = t;
    wide.matrix = {98304, -32768, 0, 0, 65536, 0, 0, 0, 65536, 0, 0, 0};
    Exact r(Image({{Sig("A2B1"), LutABElement(wide)}}, V4(Sig("RGB "), Sig("Lab "))));
    ASSERT_EQ(ProfileLoadTags(r.h, TAGS_A2B1), 1u);
    ASSERT_EQ(GetLut16Tag(r.h, Sig("A2B1"), &v), 1u);
    EXPECT_EQ(v.gridPoints, 33);
    EXPECT_EQ(v.inputEntries, SAMPLED_CURVE_ENTRIES);  // the M curves still lead into the grid

    // A reverse table on the XYZ side whose matrix leads: the form's own matrix, then the M and
    // A curves composed into one input table.
    LutAB back;
    back.forward = false;
    for (int c = 0; c < 3; ++c) back.b.push_back(Curve({}));
    back.matrix = {3 * 65536, -65536, 0, -32768, 2 * 65536, 0, 0, 0, 65536, 0, 0, 0};
    for (int c = 0; c < 3; ++c) back.m.push_back(Para(0, {0.5}));
    back.grid = {2, 2, 2};
    back.values = t.values;
    for (int c = 0; c < 3; ++c) back.a.push_back(Para(0, {2.0}));
    Exact b(Image({{Sig("B2A0"), LutABElement(back)}}, V4()));
    ASSERT_EQ(ProfileLoadTags(b.h, TAGS_B2A0), 1u);
    ASSERT_EQ(GetLut16Tag(b.h, Sig("B2A0"), &v), 1u);
    EXPECT_EQ(v.gridPoints, 2);
    const u32 matrix[9] = {3 * 65536, u32(-65536), 0, u32(-32768), 2 * 65536, 0, 0, 0, 65536};
    for (u32 k = 0; k < 9; ++k) EXPECT_EQ(v.matrix[k], matrix[k]) << k;
    ASSERT_EQ(v.inputEntries, SAMPLED_CURVE_ENTRIES);
    EXPECT_NEAR(v.inputTables16[1000], 1000 / 4095.0 * 65535, 0.51);  // a root, then a square
    EXPECT_EQ(v.outputEntries, 2);
}

TEST(Version4Tables, ShapesTheModelsCannotTakeAreKept) {
    // Five inputs whose stages would have to be sampled: kept, so read as another type.
    LutAB t;
    t.inputs = 5;
    for (int c = 0; c < 5; ++c) t.a.push_back(Curve({}));
    t.grid = {2, 2, 2, 2, 2};
    t.values.assign(32 * 3, 100);
    for (int c = 0; c < 3; ++c) t.m.push_back(Para(0, {2.0}));
    t.matrix = {0, 65536, 0, 65536, 0, 0, 0, 0, 65536, 0, 0, 0};  // red and green swapped
    for (int c = 0; c < 3; ++c) t.b.push_back(Curve({}));
    Exact p(Image({{Sig("A2B0"), LutABElement(t)}}, V4(Sig("5CLR"))));
    ASSERT_EQ(ProfileLoadTags(p.h, TAGS_A2B0), 1u);
    LutView v{};
    EXPECT_EQ(GetLut16Tag(p.h, Sig("A2B0"), &v), 0u);
    EXPECT_EQ(ProfileLastError(), QV2_ERR_TAG_TYPE);
    // Without the stages after the grid, five inputs map onto an 'mft2' as they stand.
    t.m.clear();
    t.matrix.clear();
    Exact q(Image({{Sig("A2B0"), LutABElement(t)}}, V4(Sig("5CLR"))));
    ASSERT_EQ(ProfileLoadTags(q.h, TAGS_A2B0), 1u);
    ASSERT_EQ(GetLut16Tag(q.h, Sig("A2B0"), &v), 1u);
    EXPECT_EQ(v.inputChannels, 5);
    // A table under a tag of the other direction is not converted.
    Exact r(Image({{Sig("B2A0"), LutABElement(CopyableTable())}}, V4()));
    ASSERT_EQ(ProfileLoadTags(r.h, TAGS_B2A0), 1u);
    EXPECT_EQ(GetLut16Tag(r.h, Sig("B2A0"), &v), 0u);
    EXPECT_EQ(ProfileLastError(), QV2_ERR_TAG_TYPE);
}

// Damage, unlike an unsupported shape, makes ProfileLoadTags itself fail with QV2_ERR_FILE_DATA.
// Opening still succeeds, as the elements are examined at loading.
TEST(Version4Tables, DamagedElementsAreBadData) {
    using Edit = std::function<void(Bytes &)>;
    const LutAB good = CopyableTable();
    const Bytes base = LutABElement(good);
    // The element keeps the offsets of its parts, counted from its own start: B curves at 12,
    // matrix at 16, grid at 24 and A curves at 28. The grid begins with 16 bytes of point counts,
    // the precision at byte 16 and the values from byte 20.
    const u32 offB = ReadBE(base, 12), offClut = ReadBE(base, 24), offA = ReadBE(base, 28);
    struct Case {
        const char *what;
        Edit edit;
    };
    // Two edits would mislead a bounds check done in 32-bit sums: a count of 0x7FFFFFFF needs 12 +
    // 2 x count bytes, which wraps to 10, and the offset 0xFFFFFFF0 wraps once 16 bytes are added.
    const Case cases[] = {
        {"no inputs", [](Bytes &e) { e[8] = 0; }},
        {"16 inputs", [](Bytes &e) { e[8] = 16; }},
        {"no outputs", [](Bytes &e) { e[9] = 0; }},
        {"16 outputs", [](Bytes &e) { e[9] = 16; }},
        {"no B curves", [](Bytes &e) { Put32(e, 12, 0); }},
        {"B curves outside", [](Bytes &e) { Put32(e, 12, u32(e.size())); }},
        {"A curves outside", [](Bytes &e) { Put32(e, 28, 0xFFFFFFF0u); }},
        {"grid outside", [&](Bytes &e) { Put32(e, 24, u32(e.size() - 10)); }},
        {"matrix outside", [](Bytes &e) { Put32(e, 16, u32(e.size() - 20)); }},
        {"matrix with four outputs", [](Bytes &e) { e[9] = 4, Put32(e, 16, 32); }},
        {"grid point 0", [&](Bytes &e) { e[offClut + 1] = 0; }},
        {"grid point 1", [&](Bytes &e) { e[offClut + 2] = 1; }},
        {"precision 3", [&](Bytes &e) { e[offClut + 16] = 3; }},
        {"grid values cut",
         [&](Bytes &e) {
             // The A curves are unlinked so that their offset does not point past the new end. The
             // cut leaves 30 - 20 = 10 bytes of grid values where 81 x 2 = 162 are needed.
             Put32(e, 28, 0);
             e.resize(offClut + 30);
         }},
        {"curve type unknown", [&](Bytes &e) { Put32(e, offB, Sig("xxxx")); }},
        {"curve count too large", [&](Bytes &e) { Put32(e, offA + 8, 0x7FFFFFFF); }},
        {"para function 5",
         [&](Bytes &e) {
             // Under the new type the 16 bits at offset 8 are the function number, which runs from
             // 0 to 4.
             Put32(e, offA, Sig("para"));
             Put16(e, offA + 8, 5);
         }},
        {"last curve cut", [](Bytes &e) { e.resize(e.size() - 4); }},
        {"fixed part cut", [](Bytes &e) { e.resize(20); }},
        {"no grid, 3 inputs to 4 outputs",
         [](Bytes &e) {
             // Without a grid no stage can change the number of channels, so inputs and outputs
             // have to be equal.
             Put32(e, 24, 0);
             Put32(e, 28, 0);
             e[9] = 4;
         }},
    };
    {
        // Shows that the unedited element loads, so a refusal below is due to the edit.
        Exact intact(Image({{Sig("wtpt"), Xyz(1, 2, 3)}, {Sig("A2B0"), base}}, V4()));
        ASSERT_EQ(ProfileLoadTags(intact.h, TAGS_A2B0), 1u);
    }
    // Fifteen inputs of seven points: more grid nodes than 32 bits count.
    LutAB wide;
    // 7^15 is about 4.7 x 10^12 nodes. No values are supplied, so the refusal has to come from the
    // count or the size.
    wide.inputs = 15;
    for (int c = 0; c < 15; ++c) wide.a.push_back(Curve({}));
    wide.grid.assign(15, 7);
    for (int c = 0; c < 3; ++c) wide.b.push_back(Curve({}));
    const Bytes wideElement = LutABElement(wide);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes element = base;
        c.edit(element);
        // The damaged table is the image's last element.
        Exact p(Image({{Sig("wtpt"), Xyz(1, 2, 3)}, {Sig("A2B0"), element}}, V4()));
        ASSERT_NE(p.h, nullptr);
        // Without this, the error left by an earlier round would satisfy the check below.
        profileError = 0;
        EXPECT_EQ(ProfileLoadTags(p.h, TAGS_A2B0), 0u);
        EXPECT_EQ(ProfileLastError(), QV2_ERR_FILE_DATA);
    }
    {
        Exact p(Image({{Sig("A2B0"), wideElement}}, V4(Sig("FCLR"))));
        profileError = 0;
        EXPECT_EQ(ProfileLoadTags(p.h, TAGS_A2B0), 0u);
        EXPECT_EQ(ProfileLastError(), QV2_ERR_FILE_DATA);
    }
    // Damaged 'para' tags: an unknown function, too few numbers, numbers past the end.
    Bytes cut = Para(0, {2.2});
    cut.resize(cut.size() - 4);
    // Function 3 takes five numbers and gets three, and cut has lost the four bytes of its single
    // number.
    for (const Bytes &para : {Para(5, {1.0}), Para(3, {2.4, 1, 0}), cut}) {
        Exact p(Image({{Sig("bTRC"), para}}, V4()));
        profileError = 0;
        EXPECT_EQ(ProfileLoadTags(p.h, TAGS_MATRIX), 0u);
        EXPECT_EQ(ProfileLastError(), QV2_ERR_FILE_DATA);
    }
}

// GetTextTag takes the English record when there is one, even in second place, and otherwise the
// first. The UTF-16 text comes out as UTF-8: the accented letter takes two bytes, and the
// surrogate pair of U+1F600 becomes one character of four.
TEST(Version4Text, DescriptionsOfEveryTextType) {
    const Bytes mluc =
        Mluc({{"fr", "FR", u"Profil"}, {"en", "US", u"sRGB \u00e9t\u00e9 \U0001F600"}});
    const Bytes first = Mluc({{"de", "DE", u"Farbe"}});
    Bytes damaged = mluc;
    // The header takes 16 bytes and a record 12, with the text offset at byte 8 of the record, so
    // this is the second record. The intact French text does not stand in for it.
    Put32(damaged, 16 + 12 + 8, u32(damaged.size()));  // the English text starts at the end
    Bytes desc = Element(Sig("desc"), 12 + 6 + 78);
    Put32(desc, 8, 6);
    std::memcpy(desc.data() + 12, "ascii", 6);
    Exact p(Image({{Sig("desc"), mluc},
                   {Sig("cprt"), Text("free")},
                   {Sig("dmnd"), first},
                   {Sig("dmdd"), desc},
                   {Sig("vued"), Xyz(1, 2, 3)},
                   {Sig("targ"), damaged}},
                  V4()));
    // Loading succeeds although 'targ' is damaged, because these texts are checked when they are
    // asked for.
    ASSERT_EQ(ProfileLoadTags(p.h, TAGS_ALL), 1u);
    char text[64];
    ASSERT_EQ(GetTextTag(p.h, Sig("desc"), text, sizeof text), 1u);
    EXPECT_STREQ(text, "sRGB \xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80");
    // Nine bytes hold five of "sRGB ", two for the accented letter, one for t and the NUL.
    ASSERT_EQ(GetTextTag(p.h, Sig("desc"), text, 9), 1u);  // cut before a whole character
    EXPECT_STREQ(text, "sRGB \xC3\xA9t");
    ASSERT_EQ(GetTextTag(p.h, Sig("dmnd"), text, sizeof text), 1u);
    EXPECT_STREQ(text, "Farbe");
    ASSERT_EQ(GetTextTag(p.h, Sig("cprt"), text, sizeof text), 1u);
    EXPECT_STREQ(text, "free");
    ASSERT_EQ(GetTextTag(p.h, Sig("dmdd"), text, sizeof text), 1u);
    EXPECT_STREQ(text, "ascii");
    EXPECT_EQ(GetTextTag(p.h, Sig("targ"), text, sizeof text), 0u);
    EXPECT_EQ(ProfileLastError(), QV2_ERR_FILE_DATA);
    EXPECT_EQ(GetTextTag(p.h, Sig("vued"), text, sizeof text), 0u);
    EXPECT_EQ(ProfileLastError(), QV2_ERR_TAG_TYPE);
    EXPECT_EQ(GetTextTag(p.h, Sig("wtpt"), text, sizeof text), 0u);
    EXPECT_EQ(ProfileLastError(), QV2_ERR_TAG_NOT_FOUND);
    EXPECT_EQ(GetTextTag(p.h, Sig("desc"), nullptr, 8), 0u);
    EXPECT_EQ(ProfileLastError(), QV2_ERR_INVALID_ARG);
}

TEST(Version4Arrays, Sf32Numbers) {
    Bytes chad = Element(Sig("sf32"), 8 + 36);
    // The values run from -4 to 4. The unsigned product wraps to the two's complement form, -4
    // becoming 0xFFFC0000, so the test covers the sign.
    for (u32 k = 0; k < 9; ++k) Put32(chad, 8 + 4 * k, u32(s32(k) - 4) * 65536u);
    Exact p(Image({{Sig("chad"), chad}}, V4()));
    ASSERT_EQ(ProfileLoadTags(p.h, TAGS_ALL), 1u);
    // The tenth slot keeps the buffer as long as the refused request for ten numbers.
    s32 m[10];
    ASSERT_EQ(GetSf32Tag(p.h, TAG_CHAD, m, 9), 1u);
    for (u32 k = 0; k < 9; ++k) EXPECT_EQ(m[k], (s32(k) - 4) * 65536);
    EXPECT_EQ(GetSf32Tag(p.h, TAG_CHAD, m, 10), 0u);
    EXPECT_EQ(ProfileLastError(), QV2_ERR_FILE_DATA);
}

// The tone curves of colord's profiles against Little CMS's evaluation of the same tags.
TEST(Version4Curves, ColordCurvesAgreeWithLittleCms) {
#if !defined(QV2_HAVE_LCMS2)
    GTEST_SKIP() << NO_LITTLE_CMS;
#else
    for (const char *name : {"colord-sRGB.icc", "colord-AdobeRGB1998.icc", "colord-Bluish.icc"}) {
        SCOPED_TRACE(name);
        const std::string path = DataPath(name);
        ProfileHandle p = QV2OpenICCProfile(QV2_SOURCE_FILE, path.c_str(), 0);
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(ProfileLoadTags(p, TAGS_MATRIX), 1u);
        cmsHPROFILE reference = cmsOpenProfileFromFile(path.c_str(), "r");
        ASSERT_NE(reference, nullptr);
        const auto *curve =
            static_cast<const cmsToneCurve *>(cmsReadTag(reference, cmsSigRedTRCTag));
        ASSERT_NE(curve, nullptr);
        CurveView view{};
        ASSERT_EQ(GetCurveTag(p, Sig("rTRC"), &view), 1u);
        for (u32 k = 0; k < 4096; k += 3) {
            const double x = k / 4095.0;
            const double expected = cmsEvalToneCurveFloat(curve, cmsFloat32Number(x)) * 65535.0;
            // A single entry is a gamma in 256ths and is evaluated directly. Otherwise entry k
            // matches x = k / 4095 for a curve of 4096 entries, which a profile added to the list
            // has to have.
            const double got = view.count == 1 ? std::pow(x, view.entries[0] / 256.0) * 65535.0
                                               : double(view.entries[k]);
            ASSERT_NEAR(got, expected, 1.0) << k;
        }
        // The curve belongs to the reference profile, which therefore stays open until the
        // comparison is done.
        cmsCloseProfile(reference);
        QV2CloseProfile(p);
    }
#endif
}

}  // namespace

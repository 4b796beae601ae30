/*
 * Checks the conversion of colours between two profile connection spaces, XYZ or Lab, by relative,
 * absolute and cone-adapted links, in 16-bit and in double form. Point and Link build the records,
 * and Adapt runs one 16-bit triple through AdaptLink16; the expected values are fixed codes, the
 * double form decoded to the same scale, or a Little CMS result. Refusals are read from the global
 * lastError, which the tests clear before the calls they examine. The last test covers
 * MovePerceptualBlack16, which takes a space and a direction instead of a link record.
 */
#include "colour/pcs_adaptation.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "colour/matrix3.h"
#include "colour/pcs_encoding.h"
#include "core/signatures.h"
#include "core/status.h"
#include "support/reference_tools.h"

using namespace qv2;

namespace {

using Triple = std::array<u16, 3>;
constexpr u32 XYZ = SPACE_XYZ;
constexpr u32 LAB = SPACE_LAB;
// XYZ codes count 32768 as 1.0, so D50's X of 31595 is 0.9642. Codes go on above 1.0: the Z of
// D65, 35688, is about 1.089.
constexpr Triple D50 = {31595, 32768, 27030};
constexpr Triple EQUAL_ENERGY = {32768, 32768, 32768};
constexpr Triple D65 = {31146, 32768, 35688};

// The illuminant is D50 whatever media white is passed, so a test that needs another illuminant
// must change the record afterwards.
PcsPointRecord Point(u32 pcs, Triple white = D50) {
    PcsPointRecord r{};
    r.pcs = pcs;
    for (int c = 0; c < 3; ++c) {
        r.mediaWhite[c] = white[c];
        r.illuminant[c] = D50[c];
    }
    return r;
}

LinkRecord Link(u32 code, PcsPointRecord first, PcsPointRecord second) {
    return LinkRecord{code, first, second};
}

// A spread of 16-bit triples: every component over its range, mixed.
std::vector<u16> Samples() {
    std::vector<u16> v;
    // Gives 4096 triples. The first component climbs evenly from 0 to 65520; the other two
    // multiply i by an odd number modulo 65536, which scatters them without repeating a value.
    for (u32 i = 0; i < 4096; ++i) {
        v.push_back(u16(i * 16));
        v.push_back(u16((i * 7919u) & 0xFFFF));
        v.push_back(u16((i * 104729u + 12345u) & 0xFFFF));
    }
    return v;
}

Triple Adapt(const LinkRecord &link, Triple in) {
    Triple out{};
    // EXPECT is used because gtest's ASSERT macros return without a value and so cannot stand in a
    // function that returns a Triple. After a failure the caller still gets a triple to compare.
    EXPECT_EQ(AdaptLink16(&link, in.data(), out.data(), 1), 1u);
    return out;
}

TEST(ConvertPcs16, SameSpaceAndIlluminantCopies) {
    // The second media white differs on purpose: a relative link must ignore it and still copy
    // every code unchanged, those above 1.0 included.
    const LinkRecord link = Link(LINK_RELATIVE, Point(XYZ), Point(XYZ, EQUAL_ENERGY));
    const std::vector<u16> in = Samples();
    std::vector<u16> out(in.size());
    ASSERT_EQ(AdaptLink16(&link, in.data(), out.data(), u32(in.size() / 3)), 1u);
    EXPECT_EQ(out, in);
    // The same buffer as input and output must give the same copy.
    std::vector<u16> same = in;
    ASSERT_EQ(AdaptLink16(&link, same.data(), same.data(), u32(same.size() / 3)), 1u);
    EXPECT_EQ(same, in);
}

TEST(ConvertPcs16, WhitesBetweenXyzAndLab) {
    // L* is coded at 652.8 per unit, so 100 is 65280, and a* and b* are offset by 128 at 256 per
    // unit, so 0 is 32768. The exact codes pin the 16-bit arithmetic: white arrives as 65281, one
    // code above L* 100.
    EXPECT_EQ(Adapt(Link(LINK_RELATIVE, Point(XYZ), Point(LAB)), D50),
              (Triple{65281, 32768, 32768}));
    // In this direction white lands one code below D50 in each component, so the two conversions
    // are not exact inverses in 16 bits.
    EXPECT_EQ(Adapt(Link(LINK_RELATIVE, Point(LAB), Point(XYZ)), {65280, 32768, 32768}),
              (Triple{31594, 32767, 27029}));
    // Lab to Lab copies whatever the whites.
    EXPECT_EQ(Adapt(Link(LINK_RELATIVE, Point(LAB), Point(LAB, D65)), {1, 2, 3}),
              (Triple{1, 2, 3}));
}

// An unresolved or unknown code is the relative link; equal whites make the absolute link one too.
TEST(AdaptLink16, CodesThatRunTheRelativeLink) {
    const std::vector<u16> in = Samples();
    const u32 n = u32(in.size() / 3);
    for (u32 first : {XYZ, LAB})
        for (u32 second : {XYZ, LAB}) {
            // Both points carry D65, so the whites are equal and the absolute link among the codes
            // below has nothing to scale.
            const LinkRecord relative = Link(LINK_RELATIVE, Point(first, D65), Point(second, D65));
            std::vector<u16> want(in.size());
            // The expected values come from ConvertPcs16 called directly, so the loop checks which
            // route AdaptLink16 chooses and not the arithmetic of that route.
            ASSERT_EQ(ConvertPcs16(&relative, in.data(), want.data(), n), 1u);
            for (u32 code : {LINK_AUTO, LINK_ABSOLUTE, 0u, 0x60007u}) {
                LinkRecord link = relative;
                link.code = code;
                std::vector<u16> got(in.size());
                ASSERT_EQ(AdaptLink16(&link, in.data(), got.data(), n), 1u);
                EXPECT_EQ(got, want) << std::hex << code << " " << first << " " << second;
            }
        }
}

TEST(AbsoluteLink16, MediaWhiteScaling) {
    // The absolute link multiplies by the first media white over the second: X is 31595 x 32768 /
    // 31595 = 32768, and Y and Z reach 32768 likewise.
    const LinkRecord link = Link(LINK_ABSOLUTE, Point(XYZ, EQUAL_ENERGY), Point(XYZ, D50));
    EXPECT_EQ(Adapt(link, D50), EQUAL_ENERGY);
    // Back the other way, and through Lab on both sides: the first white lands on the second.
    const LinkRecord back = Link(LINK_ABSOLUTE, Point(XYZ, D50), Point(XYZ, EQUAL_ENERGY));
    const Triple d50Back = Adapt(back, EQUAL_ENERGY);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(d50Back[c], D50[c], 1) << c;
    // Lab white becomes D50 in XYZ, is scaled there by D65 over equal energy, and is encoded as
    // Lab again. Each 16-bit stage may round, hence the tolerance of 2 codes.
    const LinkRecord lab = Link(LINK_ABSOLUTE, Point(LAB, D65), Point(LAB, EQUAL_ENERGY));
    const Triple white = Adapt(lab, {65280, 32768, 32768});
    // The D65 white, seen against an equal-energy white, is the Lab of D65's codes.
    Triple wantLab{};
    ASSERT_EQ(XyzToLab16(D65.data(), wantLab.data()), 1u);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(white[c], wantLab[c], 2) << c;
}

TEST(AbsoluteLink, SixteenBitAndDoubleAgree) {
    const LinkRecord link = Link(LINK_ABSOLUTE, Point(LAB, D65), Point(XYZ, {30000, 31000, 26000}));
    const double colours[][3] = {{50, 10, -20}, {90, -5, 40}, {20, 30, 30}};
    for (const auto &lab : colours) {
        const Triple in16 = {u16(std::lround(lab[0] * 652.8)),
                             u16(std::lround((lab[1] + 128) * 256)),
                             u16(std::lround((lab[2] + 128) * 256))};
        // The double input is decoded from the 16-bit codes, so both forms start from the same
        // colour. For the first colour the codes are 32640, 35328 and 27648, which decode to 50,
        // 10 and -20.
        const double in[3] = {in16[0] / 652.8, in16[1] / 256.0 - 128, in16[2] / 256.0 - 128};
        double out[3];
        ASSERT_EQ(AdaptLinkReal(&link, in, out, 1), 1u);
        const Triple got = Adapt(link, in16);
        // The link ends in XYZ, where the double 1.0 matches code 32768; the results may differ by
        // 3 codes.
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], out[c] * 32768, 3) << c;
    }
}

// Absolute scaling there and back again returns the input, in double form exactly enough.
TEST(AbsoluteLinkReal, RoundTripAndInPlace) {
    const LinkRecord there = Link(LINK_ABSOLUTE, Point(LAB, D65), Point(XYZ, D50));
    const LinkRecord back = Link(LINK_ABSOLUTE, Point(XYZ, D50), Point(LAB, D65));
    double v[6] = {50, 10, -20, 95, 1, 2};
    // Two triples are converted in one buffer, so a result written before its own triple had been
    // read completely would spoil the values.
    ASSERT_EQ(AdaptLinkReal(&there, v, v, 2), 1u);
    ASSERT_EQ(AdaptLinkReal(&back, v, v, 2), 1u);
    const double want[6] = {50, 10, -20, 95, 1, 2};
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(v[i], want[i], 1e-3) << i;
}

TEST(ConeMatrix, TablesAndIdentity) {
    double a[9], b[9];
    ASSERT_EQ(ConeMatrix(a, LINK_ADAPT_BRADFORD), 1u);
    ASSERT_EQ(InverseConeMatrix(b, LINK_ADAPT_VON_KRIES), 1u);
    // Exact comparison of doubles is right here because the numbers are tabulated. An inverse
    // computed at run time would miss these rounded decimals in its last digits.
    EXPECT_EQ(a[0], 0.8951);
    EXPECT_EQ(a[8], 1.0296);
    EXPECT_EQ(b[0], 1.859936);
    EXPECT_EQ(b[5], -0.000006);
    ASSERT_EQ(ConeMatrix(a, LINK_ADAPT_PERCEPTUAL), 1u);
    EXPECT_EQ(a[1], 3.237);
    // A code without a cone set gives the identity and still returns 1; it is not treated as an
    // error.
    ASSERT_EQ(InverseConeMatrix(b, LINK_RELATIVE), 1u);
    const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(b[i], identity[i]);
}

// The adaptation matrix maps the first media white onto the second; the perceptual set only
// roughly, its inverse being tabulated to three places.
TEST(AdaptationMatrix, MapsFirstWhiteOntoSecond) {
    struct Case {
        u32 code;
        double tol;
    };
    // On the 16-bit scale a tolerance of 2e-5 is under one code (about 0.66), while 2e-3 is about
    // 66 codes.
    for (const Case k : {Case{LINK_ADAPT_BRADFORD, 2e-5}, Case{LINK_ADAPT_VON_KRIES, 2e-5},
                         Case{LINK_ADAPT_PERCEPTUAL, 2e-3}}) {
        const LinkRecord link = Link(k.code, Point(XYZ, D65), Point(XYZ, D50));
        double m[9];
        ASSERT_EQ(AdaptationMatrix(m, &link), 1u);
        double w1[3], w2[3];
        for (int c = 0; c < 3; ++c) w1[c] = DecodeXyz16(D65[c]);
        ASSERT_EQ(MatVec3(m, w1, w2), 1u);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(w2[c], DecodeXyz16(D50[c]), k.tol) << k.code << c;
    }
}

// Bradford adaptation agrees with an independent CMM's on ordinary colours.
TEST(ChromaticLinkReal, BradfordMatchesAReference) {
#if !defined(QV2_HAVE_LCMS2)
    // Without Little CMS in the build there is no independent result to compare with, so the test
    // reports itself as skipped instead of passing.
    GTEST_SKIP() << NO_LITTLE_CMS;
#else
    const LinkRecord link = Link(LINK_ADAPT_BRADFORD, Point(XYZ, D65), Point(XYZ, D50));
    const cmsCIEXYZ from = {DecodeXyz16(D65[0]), DecodeXyz16(D65[1]), DecodeXyz16(D65[2])};
    const cmsCIEXYZ to = {DecodeXyz16(D50[0]), DecodeXyz16(D50[1]), DecodeXyz16(D50[2])};
    const double colours[][3] = {{0.4, 0.2, 0.03}, {0.35, 0.7, 0.1}, {0.18, 0.07, 0.95}};
    for (const auto &c : colours) {
        // Relative input: the absolute step scales by D65 / D50 first.
        double in[3], out[3];
        // Dividing by D65 / D50 beforehand cancels that step, so the cone matrix sees c itself,
        // the value given to the reference. An X of 0.4 goes in as 0.4 x 0.9642 / 0.9505 = 0.4058.
        for (int k = 0; k < 3; ++k) in[k] = c[k] * DecodeXyz16(D50[k]) / DecodeXyz16(D65[k]);
        ASSERT_EQ(AdaptLinkReal(&link, in, out, 1), 1u);
        cmsCIEXYZ ref;
        const cmsCIEXYZ value = {c[0], c[1], c[2]};
        ASSERT_TRUE(cmsAdaptToIlluminant(&ref, &from, &to, &value));
        EXPECT_NEAR(out[0], ref.X, 1e-4);
        EXPECT_NEAR(out[1], ref.Y, 1e-4);
        EXPECT_NEAR(out[2], ref.Z, 1e-4);
    }
#endif
}

TEST(ChromaticLink, SixteenBitFollowsDoubleAndHasNoShortcut) {
    // Colours inside the white's cube, as XYZ and as Lab (away from its faces, where the double
    // form goes negative and the 16-bit form stops at 0).
    std::vector<u16> xyz, lab;
    for (u32 x = 4096; x <= 32768; x += 4096)
        for (u32 y = 4096; y <= 32768; y += 4096)
            for (u32 z = 4096; z <= 32768; z += 4096) {
                // t is the grid scaled to D50's white, while the Lab entry is converted from the
                // unscaled n. The same index in the two lists is therefore not the same colour,
                // and the loops below use one list at a time.
                const Triple t = {u16(x * 0.9642), u16(y), u16(z * 0.8249)};
                Triple l{}, n = {u16(x), u16(y), u16(z)};
                ASSERT_EQ(XyzToLab16(n.data(), l.data()), 1u);
                xyz.insert(xyz.end(), t.begin(), t.end());
                lab.insert(lab.end(), l.begin(), l.end());
            }
    const u32 n = u32(xyz.size() / 3);
    // The largest difference is collected over all codes, space pairs and 512 colours, and is
    // judged once after the loops.
    int worst = 0;
    for (u32 code : {LINK_ADAPT_BRADFORD, LINK_ADAPT_VON_KRIES, LINK_ADAPT_PERCEPTUAL})
        for (u32 first : {XYZ, LAB})
            for (u32 second : {XYZ, LAB}) {
                const LinkRecord link = Link(code, Point(first, D65), Point(second, D50));
                const std::vector<u16> &in = first == XYZ ? xyz : lab;
                // Works on a copy, because the call overwrites it and the untouched input is still
                // needed to feed the double form.
                std::vector<u16> got = in;
                ASSERT_EQ(AdaptLink16(&link, got.data(), got.data(), n), 1u);  // in place
                for (u32 i = 0; i < n; ++i) {
                    double v[3];
                    for (int c = 0; c < 3; ++c)
                        v[c] = first == XYZ ? DecodeXyz16(in[3 * i + c])
                               : c == 0     ? in[3 * i] / 652.8
                                            : in[3 * i + c] / 256.0 - 128;
                    double out[3];
                    ASSERT_EQ(AdaptLinkReal(&link, v, out, 1), 1u);
                    for (int c = 0; c < 3; ++c) {
                        // Brings the double result to the scale of the second space's 16-bit
                        // codes, so that differences are counted in codes.
                        const double want = second == XYZ ? out[c] * 32768
                                            : c == 0      ? out[0] * 652.8
                                                          : (out[c] + 128) * 256;
                        // The 16-bit form cannot leave 0 to 65535, so the double value is limited
                        // to that range first; otherwise a slightly negative component would count
                        // as a difference.
                        const double clamped = std::fmin(std::fmax(want, 0.0), 65535.0);
                        // The cast drops the fraction, so a difference of 12.9 codes counts as 12.
                        worst = std::max(worst, int(std::fabs(got[3 * i + c] - clamped)));
                    }
                }
            }
    // A code of a dark XYZ component is several codes of a* or b* (12 codes are 0.05 a*).
    EXPECT_LE(worst, 12);
    // Equal whites still pass through the matrix: the values change slightly, never by much.
    const LinkRecord same = Link(LINK_ADAPT_PERCEPTUAL, Point(XYZ), Point(XYZ));
    const Triple out = Adapt(same, D50);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(out[c], D50[c], 40) << c;
}

TEST(AdaptLink, RefusedRecordsAndArguments) {
    u16 buf[6] = {1, 2, 3, 4, 5, 6};
    double dbuf[6] = {1, 2, 3, 4, 5, 6};
    // Puts the unsupported space on the first side; the loop below also tries it on the second,
    // since either end must be refused.
    const LinkRecord rgbFirst = Link(LINK_RELATIVE, Point(Sig("RGB ")), Point(XYZ));
    for (u32 code : {LINK_RELATIVE, LINK_ABSOLUTE, LINK_ADAPT_BRADFORD}) {
        for (bool firstBad : {true, false}) {
            LinkRecord link = firstBad ? rgbFirst : Link(code, Point(LAB), Point(Sig("RGB "), D65));
            link.code = code;
            if (firstBad) link.first.mediaWhite[0] = 30000;  // not the shortcut of equal whites
            // Cleared before each form is called, so the error found afterwards belongs to that
            // call and not to an earlier one.
            lastError = 0;
            EXPECT_EQ(AdaptLink16(&link, buf, buf, 2), 0u) << code;
            EXPECT_EQ(lastError, QV2_ERR_INVALID_ARG);
            EXPECT_EQ(buf[0], 1);  // nothing written
            EXPECT_EQ(buf[5], 6);
            lastError = 0;
            EXPECT_EQ(AdaptLinkReal(&link, dbuf, dbuf, 2), 0u) << code;
            EXPECT_EQ(lastError, QV2_ERR_INVALID_ARG);
            EXPECT_EQ(dbuf[0], 1.0);
            // With a count of 0 even a record with an unsupported space succeeds, as the spaces
            // matter only once there is a triple to convert.
            EXPECT_EQ(AdaptLink16(&link, buf, buf, 0), 1u) << code;  // no triple, no check
            EXPECT_EQ(AdaptLinkReal(&link, dbuf, dbuf, 0), 1u) << code;
        }
    }
    const LinkRecord ok = Link(LINK_ADAPT_BRADFORD, Point(XYZ), Point(LAB));
    lastError = 0;
    EXPECT_EQ(AdaptLink16(nullptr, buf, buf, 1), 0u);
    EXPECT_EQ(AdaptLink16(&ok, nullptr, buf, 1), 0u);
    EXPECT_EQ(AdaptLinkReal(&ok, dbuf, nullptr, 1), 0u);
    // Null pointers are refused before the count is considered: this call has a count of 0 and
    // still returns 0.
    EXPECT_EQ(ChromaticLink16(&ok, buf, nullptr, 0), 0u);
    EXPECT_EQ(AbsoluteLink16(nullptr, buf, buf, 1), 0u);
    EXPECT_EQ(AbsoluteLinkReal(&ok, nullptr, dbuf, 1), 0u);
    EXPECT_EQ(AdaptationMatrix(nullptr, &ok), 0u);
    EXPECT_EQ(ConeMatrix(nullptr, LINK_ADAPT_BRADFORD), 0u);
    EXPECT_EQ(lastError, QV2_ERR_INVALID_ARG);
    EXPECT_EQ(buf[0], 1);
}

// A media-white component of 0 is taken as 1 (what a 'wtpt' component of 2/65536 gives), so the
// absolute and chromatic links divide by nothing smaller; an illuminant of 0 is refused.
TEST(AdaptLink, ZeroWhiteAndZeroIlluminant) {
    const std::vector<u16> in = Samples();
    const u32 n = u32(in.size() / 3);
    for (u32 code : {LINK_ABSOLUTE, LINK_ADAPT_BRADFORD, LINK_ADAPT_VON_KRIES})
        for (u32 pcs : {XYZ, LAB}) {
            // Zeros stand in both whites, X of the first and Y of the second, so both the
            // multiplying and the dividing side of the scale are covered. The second Z is already
            // 1, the smallest divisor left after the substitution.
            const LinkRecord zero =
                Link(code, Point(pcs, {0, 32768, 27030}), Point(pcs, {31595, 0, 1}));
            const LinkRecord one =
                Link(code, Point(pcs, {1, 32768, 27030}), Point(pcs, {31595, 1, 1}));
            std::vector<u16> a(in.size()), b(in.size());
            const u32 ra = AdaptLink16(&zero, in.data(), a.data(), n);
            const u32 rb = AdaptLink16(&one, in.data(), b.data(), n);
            // Only agreement is required, in status and in every value; the huge scales, such as
            // 27030 / 1 in Z, make the colours themselves meaningless.
            EXPECT_EQ(ra, rb) << code;
            EXPECT_EQ(a, b) << code;
            double d[3] = {0.5, 0.5, 0.5}, e[3] = {0.5, 0.5, 0.5};
            EXPECT_EQ(AdaptLinkReal(&zero, d, d, 1), AdaptLinkReal(&one, e, e, 1));
            for (int c = 0; c < 3; ++c) EXPECT_EQ(d[c], e[c]);
        }
    // The media whites differ, so the absolute link does not fall back to the relative one and has
    // to deal with the zero illuminant.
    LinkRecord dark = Link(LINK_ABSOLUTE, Point(XYZ), Point(LAB, D65));
    dark.second.illuminant[2] = 0;
    u16 t[3] = {100, 200, 300};
    lastError = 0;
    EXPECT_EQ(AdaptLink16(&dark, t, t, 1), 0u);
    EXPECT_EQ(lastError, QV2_ERR_INVALID_ARG);
    EXPECT_EQ(t[0], 100);
}

}  // namespace

namespace {

// Version 2 perceptual black (zero) to the perceptual reference medium's and back; white stays.
TEST(PerceptualBlack, MovesBetweenZeroAndTheReferenceMediumsBlack) {
    // One black and one D50 white triple. With the last argument true, zero moves up to the
    // reference black; with false, the reference black moves down to zero.
    u16 xyz[6] = {0, 0, 0, 31595, 32768, 27030};
    ASSERT_EQ(MovePerceptualBlack16(SPACE_XYZ, xyz, 2, true), 1u);
    // The comment's values times 32768, rounded: 0.00336 gives 110.1, 0.0034731 gives 113.8 and
    // 0.00287 gives 94.04.
    const u16 black[3] = {110, 114, 94};  // 0.00336, 0.0034731, 0.00287
    for (u32 k = 0; k < 3; ++k) {
        EXPECT_EQ(xyz[k], black[k]) << k;
        EXPECT_EQ(xyz[3 + k], D50_XYZ16[k]) << k;
    }
    // Starts from the rounded codes left by the first call, so it shows that 110, 114 and 94
    // return to exactly 0.
    ASSERT_EQ(MovePerceptualBlack16(SPACE_XYZ, xyz, 2, false), 1u);
    for (u32 k = 0; k < 3; ++k) {
        EXPECT_EQ(xyz[k], 0) << k;
        EXPECT_EQ(xyz[3 + k], D50_XYZ16[k]) << k;
    }
    // Lab: black reaches L* 3.137 (903.29 x 0.0034731) and stays nearly neutral (the reference
    // black sits a* 0.05 off D50's axis); white stays put.
    u16 lab[9] = {0, 32768, 32768, 65280, 32768, 32768, 32640, 30000, 36000};
    ASSERT_EQ(MovePerceptualBlack16(SPACE_LAB, lab, 3, true), 1u);
    // 3.137 x 652.8 is about 2048. The 16 codes allowed on a* and b* are 0.0625 units, just enough
    // for the 0.05 the reference black lies off the axis.
    EXPECT_NEAR(lab[0], 3.137 * 652.8, 2);
    EXPECT_NEAR(lab[1], 32768, 16);
    EXPECT_NEAR(lab[2], 32768, 16);
    EXPECT_EQ(lab[3], 65280);
    EXPECT_GT(lab[6], 32640);  // every lightness rises a little
    ASSERT_EQ(MovePerceptualBlack16(SPACE_LAB, lab, 3, false), 1u);
    const u16 back[9] = {0, 32768, 32768, 65280, 32768, 32768, 32640, 30000, 36000};
    // The way back through Lab is rounded in both directions, so 2 codes are allowed here, where
    // the XYZ values had to return exactly.
    for (u32 k = 0; k < 9; ++k) EXPECT_NEAR(lab[k], back[k], 2) << k;

    lastError = 0;
    // A space other than XYZ or Lab is refused, as is a null buffer.
    EXPECT_EQ(MovePerceptualBlack16(SPACE_RGB, xyz, 1, true), 0u);
    EXPECT_EQ(lastError, QV2_ERR_INVALID_ARG);
    EXPECT_EQ(MovePerceptualBlack16(SPACE_LAB, nullptr, 1, true), 0u);
}

}  // namespace

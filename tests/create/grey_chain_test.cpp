// Grey profiles first or last in a chain, through the classic interface: three equal channels
// in and out, colours as an independent CMM gives them for the same grey profile.
#include "create/grey_chain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "profile/profile.h"
#include "qv2/extensions.h"
#include "support/profile_fixtures.h"

#if defined(QV2_HAVE_LCMS2)
#include <lcms2.h>
#endif

using namespace fixture;

namespace {

// A grey profile of the class and connection space given, with a gamma or a table curve.
Bytes GreyProfile(u32 deviceClass, u32 pcs, const Bytes &curve, bool white = true) {
    std::vector<Tag> tags = {{Sig("kTRC"), curve}};
    if (white) tags.push_back({Sig("wtpt"), Xyz(0xF6D6, 0x10000, 0xD32D)});
    Header h;
    h.deviceClass = deviceClass;
    h.colorSpace = Sig("GRAY");
    h.pcs = pcs;
    return Image(tags, h);
}

Bytes Gamma(double g) { return Curve({u16(std::lround(g * 256))}); }

// A table curve rising as x^1.6, in n entries.
Bytes Table(u32 n) {
    std::vector<u16> e(n);
    for (u32 i = 0; i < n; ++i) e[i] = u16(std::lround(std::pow(i / double(n - 1), 1.6) * 65535));
    return Curve(e);
}

struct Profile {
    Bytes bytes;
    ProfileHandle handle;
    explicit Profile(Bytes b) : bytes(std::move(b)) {
        handle = QV2OpenICCProfile(QV2_SOURCE_MEMORY, bytes.data(), u32(bytes.size()));
    }
    explicit Profile(const char *file)
        : handle(QV2OpenICCProfile(QV2_SOURCE_FILE, DataPath(file).c_str(), 0)) {}
    ~Profile() { QV2CloseProfile(handle); }
};

TransformHandle Create(ProfileHandle a, ProfileHandle b, int32_t mode) {
    ProfileHandle chain[2] = {a, b};
    const uint32_t intents[2] = {QV2_INTENT_RELATIVE, QV2_INTENT_RELATIVE};
    return QV2CreateTransform(chain, 2, intents, 2, nullptr, 0, mode);
}

// Every 8-bit value as three equal channels, or every colour of a coarse cube.
std::vector<u8> Greys() {
    std::vector<u8> v;
    for (u32 i = 0; i < 256; ++i) v.insert(v.end(), {u8(i), u8(i), u8(i)});
    return v;
}
std::vector<u8> Colours() {
    std::vector<u8> v;
    for (u32 r = 0; r < 256; r += 51)
        for (u32 g = 0; g < 256; g += 51)
            for (u32 b = 0; b < 256; b += 51) v.insert(v.end(), {u8(r), u8(g), u8(b)});
    return v;
}

#if defined(QV2_HAVE_LCMS2)
// Little CMS's colours for the same profiles (grey as one channel).
std::vector<u8> Reference(const Bytes &from, bool fromGrey, const Bytes &to, bool toGrey,
                          const std::vector<u8> &in) {
    cmsHPROFILE a = cmsOpenProfileFromMem(from.data(), cmsUInt32Number(from.size()));
    cmsHPROFILE b = cmsOpenProfileFromMem(to.data(), cmsUInt32Number(to.size()));
    cmsHTRANSFORM t = cmsCreateTransform(a, fromGrey ? TYPE_GRAY_8 : TYPE_RGB_8, b,
                                         toGrey ? TYPE_GRAY_8 : TYPE_RGB_8,
                                         INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
    const std::size_t n = in.size() / 3;
    std::vector<u8> source, out(n * (toGrey ? 1 : 3));
    for (std::size_t i = 0; i < n; ++i) {
        if (fromGrey)
            source.push_back(in[3 * i]);
        else
            source.insert(source.end(), in.begin() + long(3 * i), in.begin() + long(3 * i + 3));
    }
    cmsDoTransform(t, source.data(), out.data(), cmsUInt32Number(n));
    cmsDeleteTransform(t);
    cmsCloseProfile(a);
    cmsCloseProfile(b);
    return out;
}
#endif

Bytes FileBytes(const char *name) {
    std::FILE *f = std::fopen(DataPath(name).c_str(), "rb");
    Bytes b;
    if (f == nullptr) return b;
    int c;
    while ((c = std::fgetc(f)) != EOF) b.push_back(u8(c));
    std::fclose(f);
    return b;
}

}  // namespace

// Grey to RGB and RGB to grey for grey profiles of each class, connection space and curve form,
// at both depths and on both routes.
TEST(GreyChain, GreyFirstOrLastGivesTheGreyCurvesColours) {
    const Bytes srgb = FileBytes("sRGB.icm");
    struct Grey {
        u32 deviceClass, pcs;
        Bytes curve;
    };
    const Grey greys[] = {{Sig("mntr"), Sig("XYZ "), Gamma(2.2)},
                          {Sig("scnr"), Sig("XYZ "), Table(1024)},
                          {Sig("prtr"), Sig("Lab "), Gamma(1.0)},
                          {Sig("mntr"), Sig("Lab "), Table(256)}};
    for (const Grey &g : greys) {
        Profile grey(GreyProfile(g.deviceClass, g.pcs, g.curve)), rgb("sRGB.icm");
        ASSERT_NE(grey.handle, nullptr);
        for (int32_t mode : {QV2_BUILD_AUTO8, QV2_BUILD_LUT8, QV2_BUILD_AUTO16}) {
            SCOPED_TRACE("class " + std::to_string(g.deviceClass) + " pcs " +
                         std::to_string(g.pcs) + " mode " + std::to_string(mode));
            TransformHandle in = Create(grey.handle, rgb.handle, mode);
            TransformHandle out = Create(rgb.handle, grey.handle, mode);
            ASSERT_NE(in, nullptr);
            ASSERT_NE(out, nullptr);
            EXPECT_EQ(QV2GetInputChannels(in), 3);
            EXPECT_EQ(QV2GetOutputChannels(out), 3);
            const std::vector<u8> greyIn = Greys(), colours = Colours();
            std::vector<u8> a(greyIn.size()), b(colours.size());
            if (mode == QV2_BUILD_AUTO16) {
                std::vector<u16> wide(colours.size()), back(colours.size());
                for (std::size_t i = 0; i < colours.size(); ++i) wide[i] = u16(colours[i] * 257);
                ASSERT_EQ(
                    QV2TranslateColors16(out, wide.data(), u32(colours.size() / 3), back.data()),
                    1u);
                for (std::size_t i = 0; i < colours.size(); ++i) b[i] = u8((back[i] + 128) / 257);
                std::vector<u16> g16(greyIn.size()), r16(greyIn.size());
                for (std::size_t i = 0; i < greyIn.size(); ++i) g16[i] = u16(greyIn[i] * 257);
                ASSERT_EQ(QV2TranslateColors16(in, g16.data(), 256, r16.data()), 1u);
                for (std::size_t i = 0; i < greyIn.size(); ++i) a[i] = u8((r16[i] + 128) / 257);
            } else {
                ASSERT_EQ(QV2TranslateColors8(in, greyIn.data(), 256, a.data()), 1u);
                ASSERT_EQ(
                    QV2TranslateColors8(out, colours.data(), u32(colours.size() / 3), b.data()),
                    1u);
            }
            // A grey destination gives three equal channels, for every colour.
            for (std::size_t i = 0; i < b.size(); i += 3) {
                ASSERT_EQ(b[i], b[i + 1]) << i / 3;
                ASSERT_EQ(b[i + 2], b[i + 1]) << i / 3;
            }
#if defined(QV2_HAVE_LCMS2)
            const std::vector<u8> refIn = Reference(grey.bytes, true, srgb, false, greyIn);
            const std::vector<u8> refOut = Reference(srgb, false, grey.bytes, true, colours);
            int worstIn = 0, worstOut = 0;
            for (std::size_t i = 0; i < a.size(); ++i)
                worstIn = std::max(worstIn, std::abs(int(a[i]) - int(refIn[i])));
            for (std::size_t i = 0; i < refOut.size(); ++i)
                worstOut = std::max(worstOut, std::abs(int(b[3 * i + 1]) - int(refOut[i])));
            EXPECT_LE(worstIn, 3);
            EXPECT_LE(worstOut, 3);
#endif
            QV2DeleteTransform(in);
            QV2DeleteTransform(out);
        }
    }
}

// Grey to grey, and a lookup-table source into grey; the images of grey formats.
TEST(GreyChain, GreyToGreyAndCmykToGrey) {
    Profile dark(GreyProfile(Sig("mntr"), Sig("XYZ "), Gamma(2.2)));
    Profile light(GreyProfile(Sig("prtr"), Sig("XYZ "), Gamma(1.0), false));
    Profile cmyk("default_cmyk.icc");
    TransformHandle greyToGrey = Create(dark.handle, light.handle, QV2_BUILD_AUTO16);
    TransformHandle cmykToGrey = Create(cmyk.handle, dark.handle, QV2_BUILD_AUTO8);
    ASSERT_NE(greyToGrey, nullptr);
    ASSERT_NE(cmykToGrey, nullptr);
    // Gamma 2.2 to linear: v^2.2 in 16 bits, within the kernels' rounding.
    std::vector<u16> g(65536);
    for (u32 i = 0; i < 65536; ++i) g[i] = u16(i);
    std::vector<u16> out(65536);
    ASSERT_EQ(QV2TranslateImage(greyToGrey, g.data(), QV2_PIXEL_GREY16, 0, out.data(),
                                QV2_PIXEL_GREY16, 0, 65536, 1, 1),
              1u);
    double worst = 0;
    for (u32 i = 0; i < 65536; i += 97)
        worst = std::max(worst, std::fabs(out[i] - std::pow(i / 65535.0, 2.2) * 65535.0));
    EXPECT_LT(worst, 64.0);  // about 1 in 8 bits
    EXPECT_EQ(out[0], 0);
    EXPECT_GE(out[65535], 65534);
    // CMYK to grey: three equal channels out of the lookup table.
    std::vector<u8> ink(4 * 625), rgb(3 * 625);
    for (u32 i = 0; i < 625; ++i)
        for (u32 c = 0; c < 4; ++c)
            ink[4 * i + c] = u8((i / (c == 0 ? 1 : c == 1 ? 5 : c == 2 ? 25 : 125)) % 5 * 63);
    ASSERT_EQ(QV2TranslateColors8(cmykToGrey, ink.data(), 625, rgb.data()), 1u);
    for (u32 i = 0; i < 625; ++i) {
        EXPECT_EQ(rgb[3 * i], rgb[3 * i + 1]);
        EXPECT_EQ(rgb[3 * i + 2], rgb[3 * i + 1]);
    }
    std::vector<u8> grey(625);
    ASSERT_EQ(QV2TranslateImage(cmykToGrey, ink.data(), QV2_PIXEL_CMYK8, 0, grey.data(),
                                QV2_PIXEL_GREY8, 0, 625, 1, 1),
              1u);
    for (u32 i = 0; i < 625; ++i) EXPECT_EQ(grey[i], rgb[3 * i + 1]);
    EXPECT_GE(grey[0], 254);  // no ink is (nearly) white
    QV2DeleteTransform(greyToGrey);
    QV2DeleteTransform(cmykToGrey);
}

// What is not a usable grey profile fails as before, and the equivalents are not left open.
TEST(GreyChain, UnusableGreyProfilesFailAndNothingStaysOpen) {
    const u32 open = OpenProfileCount();
    Profile rgb("sRGB.icm");
    Profile noCurve(Image({{Sig("wtpt"), Xyz(0xF6D6, 0x10000, 0xD32D)}},
                          Header{Sig("mntr"), Sig("GRAY"), Sig("XYZ ")}));
    Profile textCurve(
        Image({{Sig("kTRC"), Text("not a curve")}}, Header{Sig("mntr"), Sig("GRAY"), Sig("XYZ ")}));
    for (ProfileHandle bad : {noCurve.handle, textCurve.handle}) {
        ASSERT_NE(bad, nullptr);
        QV2ResetErrorCode();
        EXPECT_EQ(Create(bad, rgb.handle, QV2_BUILD_AUTO8), nullptr);
        EXPECT_NE(QV2GetLastError(), 0u);
        EXPECT_EQ(Create(rgb.handle, bad, QV2_BUILD_AUTO16), nullptr);
    }
    Profile grey(GreyProfile(Sig("mntr"), Sig("XYZ "), Gamma(1.8)));
    TransformHandle t = Create(grey.handle, rgb.handle, QV2_BUILD_AUTO8);
    ASSERT_NE(t, nullptr);
    QV2DeleteTransform(t);
    EXPECT_EQ(OpenProfileCount(), open + 4);  // the four opened here, no equivalent
}

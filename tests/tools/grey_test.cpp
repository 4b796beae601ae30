// Grey images through grey profiles made by Little CMS: the tool's pixels equal the C
// interface's for the grey profile (as three equal channels), and agree with Little CMS on the grey
// profile itself, in and out, in PNG, TIFF and JPEG.
#include <tiffio.h>

#include "embedded_profile.h"
#include "pixel_pipeline.h"
#include "support/tool_fixture.h"

namespace tooltest {
namespace {

// Adds nothing to the shared fixture; it gives these tests a suite name of their own.
class GreyTool : public ToolFixture {};

// A grey ramp with a second ramp folded in, every pixel different where the depth allows.
std::vector<uint8_t> GreyPixels(const ImageInfo &info) {
    // Sample 0 climbs from 0 to full scale over the image, and any further sample, such as alpha,
    // gets a faster ramp that wraps. For 1024 pixels at 8 bits, pixel 512 gets 512 * 255 / 1023 =
    // 127 in the first and 512 * 37 % 255 = 74 in the second. The image needs at least two pixels,
    // because the ramp divides by count - 1.
    std::vector<uint8_t> pixels(info.rowBytes() * info.height);
    const uint32_t full = info.bits == 16 ? 65535 : 255;
    const size_t count = size_t(info.width) * info.height;
    for (size_t p = 0; p < count; ++p)
        for (uint32_t c = 0; c < info.samples(); ++c) {
            const uint32_t v = c == 0 ? uint32_t(p * full / (count - 1)) : uint32_t(p * 37 % full);
            const size_t i = p * info.samples() + c;
            if (info.bits == 16) {
                const uint16_t s = uint16_t(v);
                // Copied bytewise in the machine's own byte order, since the buffer is an array of
                // bytes and not of 16-bit values.
                std::memcpy(&pixels[2 * i], &s, 2);
            } else {
                pixels[i] = uint8_t(v);
            }
        }
    return pixels;
}

// The fields after the name are the arguments of LcmsGreyProfile, in its order. The last has a
// default, so most rows leave it out.
struct GreyProfileCase {
    const char *name;
    double gamma;
    bool tabulated;
    double version;
    bool labPcs = false;
};
// The tests choose rows by their index, so changing the order changes what their cases cover; add
// new rows at the end.
const GreyProfileCase kProfiles[] = {
    {"gamma 2.2", 2.2, false, 2.1},
    {"tabulated", 2.4, true, 2.1},
    {"version 4, parametric", 1.8, false, 4.3},
    {"lightness curve, Lab connection", 1.0, false, 2.1, true},
};

// Each result is held against two references: the C interface, which must match exactly, and
// Little CMS, which may differ slightly.
TEST_F(GreyTool, GreyImagesConvertThroughTheirEmbeddedProfile) {
    struct Case {
        const char *file;
        uint32_t bits;
        size_t profile;
    };
    const Case cases[] = {{"a.png", 8, 0},  {"b.png", 8, 1}, {"c.png", 8, 2}, {"d.png", 16, 0},
                          {"e.tif", 16, 1}, {"f.jpg", 8, 2}, {"g.tif", 8, 3}, {"h.png", 16, 3}};
    const std::string srgb = kData + "/sRGB.icm";
    for (const Case &c : cases) {
        const GreyProfileCase &p = kProfiles[c.profile];
        const auto profile = LcmsGreyProfile(p.gamma, p.tabulated, p.version, p.labPcs);
        ImageInfo info;
        info.width = 64, info.height = 16, info.colourChannels = 1, info.bits = c.bits;
        // The command below has no --from, so the profile stored in the image is the only thing
        // that tells the tool what the grey values mean.
        info.icc = profile;
        std::vector<uint8_t> grey = GreyPixels(info);
        if (std::string(c.file).ends_with(".jpg")) {
            JpegOptions options;
            options.icc = profile;
            WriteJpeg(path(c.file), info.width, info.height, 1, grey, options);
            // JPEG is lossy, so the values the tool will see are those decoded from the file. Both
            // references must start from them and not from the original ramp.
            grey = ReadJpeg(path(c.file)).pixels;
        } else {
            WriteImage(path(c.file), info, grey);
        }
        // The extension is appended to the input name, giving for instance f.jpg.png or h.png.tif,
        // so an output never overwrites its input. Both types are lossless, which the exact
        // comparison below needs even for the JPEG input.
        const std::string out = path(std::string(c.file) + (c.bits == 16 ? ".tif" : ".png"));
        const ToolRun run =
            tool("convert " + path(c.file) + " " + out + " --to " + srgb + " --intent relative");
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "") << c.file;
        EXPECT_TRUE(ReadersAccept(out)) << out;
        ImageInfo written;
        const auto rgb = ReadImage(out, written);
        ASSERT_EQ(written.colourChannels, 3u);
        const size_t pixels = size_t(info.width) * info.height;
        // The C interface is given the three-channel equivalent of the profile, with each grey
        // value repeated three times, while the tool read a one-channel image.
        EXPECT_EQ(rgb, ApiConvert({GreyEquivalent(profile), srgb},
                                  c.bits == 16 ? QV2_BUILD_AUTO16 : QV2_BUILD_AUTO8, c.bits,
                                  RepeatedGrey(grey, c.bits), pixels, QV2_INTENT_RELATIVE))
            << c.file << ", " << p.name;
        // Little CMS takes the grey profile as it is, with one channel. Allowed are 1 step of 255
        // at 8 bits and 40 of 65535, about 0.06 percent, at 16 bits.
        const auto lcms = LcmsConvert(profile, 1, FileBytes(srgb), 3, c.bits, grey, pixels,
                                      INTENT_RELATIVE_COLORIMETRIC);
        for (uint32_t channel = 0; channel < 3; ++channel)
            EXPECT_LE(LargestDifference(Channel(rgb, 3, channel, c.bits),
                                        Channel(lcms, 3, channel, c.bits)),
                      c.bits == 16 ? 40u : 1u)
                << c.file << ", " << p.name << ", channel " << channel;
    }
}

// The opposite direction: one 16-bit RGB image goes to each grey profile, and the file written
// must have one channel, the requested depth and the profile embedded byte for byte.
TEST_F(GreyTool, GreyDestinationGivesGreyImages) {
    const std::string srgb = kData + "/sRGB.icm";
    ImageInfo info;
    info.width = 48, info.height = 32, info.colourChannels = 3, info.bits = 16;
    const auto rgb16 = Chart(info);
    WriteImage(path("in.png"), info, rgb16);
    const size_t pixels = size_t(info.width) * info.height;
    struct Case {
        const char *out;
        uint32_t bits;
        size_t profile;
        const char *checker;
    };
    const Case cases[] = {{"g.png", 16, 0, "pngcheck -q"},
                          {"g.tif", 16, 1, "tiffinfo"},
                          {"g8.png", 8, 2, "pngcheck -q"},
                          {"g.jpg", 8, 0, "djpeg"},
                          {"lab.tif", 16, 3, "tiffinfo"}};
    for (const Case &c : cases) {
        const GreyProfileCase &p = kProfiles[c.profile];
        const auto profile = LcmsGreyProfile(p.gamma, p.tabulated, p.version, p.labPcs);
        // Written again for each case, so the path always holds the profile that this case asks
        // for.
        PutFile(path("grey.icc"), profile);
        const ToolRun run =
            tool("convert " + path("in.png") + " " + path(c.out) + " --from " + srgb + " --to " +
                 path("grey.icc") + " --intent relative" + (c.bits == 8 ? " --bits 8" : ""));
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(Accepted(c.checker, path(c.out))) << c.out;
        ImageInfo written;
        const auto grey = ReadImage(path(c.out), written);
        EXPECT_EQ(written.colourChannels, 1u) << c.out;
        EXPECT_EQ(written.bits, c.bits) << c.out;
        EXPECT_EQ(written.icc, profile) << "the grey profile is embedded";

        std::vector<uint8_t> in = rgb16;
        // For 8-bit output the reference input is reduced with the tool's own Narrow before the
        // conversion, so both sides start from the same bytes. Reading the RGB data as one channel
        // yields every sample in order, not just every third.
        if (c.bits == 8) {
            in.clear();
            for (uint32_t v : Channel(rgb16, 1, 0, 16)) in.push_back(qv2tool::Narrow(uint16_t(v)));
        }
        const auto api = ApiConvert({srgb, GreyEquivalent(profile)},
                                    c.bits == 16 ? QV2_BUILD_AUTO16 : QV2_BUILD_AUTO8, c.bits, in,
                                    pixels, QV2_INTENT_RELATIVE);
        const auto lcms = LcmsConvert(FileBytes(srgb), 3, profile, 1, c.bits, in, pixels,
                                      INTENT_RELATIVE_COLORIMETRIC);
        const auto values = Channel(grey, 1, 0, c.bits);
        if (std::string(c.out).ends_with(".jpg")) {
            // Lossy: near the exact values on average.
            const auto exact = Channel(api, 3, 1, 8);
            double total = 0;
            for (size_t i = 0; i < values.size(); ++i)
                total += std::abs(double(values[i]) - double(exact[i]));
            // A mean error below 1.5 steps is enough here, and the continue then passes over the
            // exact comparisons, which a lossy file could not meet.
            EXPECT_LT(total / double(values.size()), 1.5);
            continue;
        }
        EXPECT_EQ(values, Channel(api, 3, 1, c.bits)) << c.out << ": the green channel";
        EXPECT_LE(LargestDifference(values, Channel(lcms, 1, 0, c.bits)), c.bits == 16 ? 40u : 1u)
            << c.out << ", " << p.name;
    }
}

// Two grey profiles with different curves, so the grey values have to change while the alpha
// beside them must not.
TEST_F(GreyTool, GreyToGreyAndAlpha) {
    const auto from = LcmsGreyProfile(2.2, false), to = LcmsGreyProfile(1.8, true);
    PutFile(path("to.icc"), to);
    ImageInfo info;
    info.width = 40, info.height = 10, info.colourChannels = 1, info.bits = 8, info.alpha = true;
    info.icc = from;
    const auto pixels = GreyPixels(info);
    WriteImage(path("in.png"), info, pixels);
    const ToolRun run = tool("convert " + path("in.png") + " " + path("out.png") + " --to " +
                             path("to.icc") + " --intent relative");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(ReadersAccept(path("out.png")));
    ImageInfo written;
    const auto out = ReadImage(path("out.png"), written);
    ASSERT_EQ(written.colourChannels, 1u);
    ASSERT_TRUE(written.alpha);
    // Both images hold two samples per pixel, grey then alpha, so index 1 picks the alpha.
    EXPECT_EQ(Channel(out, 2, 1, 8), Channel(pixels, 2, 1, 8)) << "alpha carried over";
    std::vector<uint8_t> grey;
    // Alpha is dropped here because Little CMS is given plain one-channel pixels.
    for (uint32_t v : Channel(pixels, 2, 0, 8)) grey.push_back(uint8_t(v));
    const auto lcms =
        LcmsConvert(from, 1, to, 1, 8, grey, grey.size(), INTENT_RELATIVE_COLORIMETRIC);
    EXPECT_LE(LargestDifference(Channel(out, 2, 0, 8), Channel(lcms, 1, 0, 8)), 1u);
}

TEST_F(GreyTool, UntaggedGreyIsGreyWithTheBuiltInSrgbCurve) {
    // A white-is-zero TIFF, as scanners write them, and a plain grey PNG without profiles.
    const uint32_t w = 256, h = 2;
    std::vector<uint8_t> ramp(size_t(w) * h);
    // The width is 256, so each of the two rows runs through all 8-bit values once.
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = uint8_t(i % 256);
    TIFF *tiff = TIFFOpen(path("white.tif").c_str(), "w");
    ASSERT_TRUE(tiff);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, h);
    for (uint32_t y = 0; y < h; ++y) {
        std::vector<uint8_t> row(ramp.begin() + long(y * w), ramp.begin() + long((y + 1) * w));
        // In this photometric mode 0 is white, so the values are stored inverted: grey 200 is
        // written as 55. The tool must turn them back for the file to match the plain PNG.
        for (uint8_t &v : row) v = uint8_t(255 - v);
        ASSERT_EQ(TIFFWriteScanline(tiff, row.data(), y), 1);
    }
    // Closing writes the TIFF directory, without which the tool could not read the file.
    TIFFClose(tiff);
    ImageInfo info;
    info.width = w, info.height = h, info.colourChannels = 1, info.bits = 8;
    WriteImage(path("plain.png"), info, ramp);

    // The same as neutral RGB through builtin:srgb, within the rounding of the two matrices.
    const auto neutral = ApiConvert({"builtin:srgb", "builtin:srgb"}, QV2_BUILD_AUTO8, 8,
                                    RepeatedGrey(ramp, 8), ramp.size());
    for (const char *file : {"white.tif", "plain.png"}) {
        // Neither a source nor a destination is named, so this runs on the defaults, and the grey
        // input comes out with three channels.
        const ToolRun run = tool("convert " + path(file) + " " + path("out.png"));
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "") << "no profile is nothing to warn about";
        ImageInfo written;
        const auto out = ReadImage(path("out.png"), written);
        for (uint32_t c = 0; c < 3; ++c)
            EXPECT_LE(LargestDifference(Channel(out, 3, c, 8), Channel(neutral, 3, c, 8)), 1u)
                << file << " channel " << c;
    }
    // builtin:grey is that profile, for grey output too; the proof takes grey images.
    ToolRun run =
        tool("convert " + path("plain.png") + " " + path("same.png") + " --to builtin:grey");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(ReadersAccept(path("same.png")));
    ImageInfo same;
    const auto back = ReadImage(path("same.png"), same);
    EXPECT_LE(LargestDifference(Channel(back, 1, 0, 8), Channel(ramp, 1, 0, 8)), 1u);
    EXPECT_EQ(same.icc, qv2tool::BuiltinGreyProfile());
    EXPECT_NE(tool("info builtin:grey").out.find("'kTRC'  256 entries"), std::string::npos);
    // Only the exit status is checked for the proof, not its pixels.
    run = tool("proof " + path("plain.png") + " " + path("proof.png") + " --printer " + kData +
               "/default_cmyk.icc");
    EXPECT_EQ(run.status, 0) << run.err;
}

// These command lines are well formed and the files exist, but profile and image do not go
// together. That is why status 1 is expected and not the 2 of a usage error.
TEST_F(GreyTool, GreyProfilesWhereTheyCannotServe) {
    PutFile(path("grey.icc"), LcmsGreyProfile(2.2, false));
    ImageInfo info;
    info.width = 8, info.height = 8, info.colourChannels = 3, info.bits = 8;
    WriteImage(path("rgb.png"), info, Chart(info));
    info.colourChannels = 1;
    WriteImage(path("grey.png"), info, GreyPixels(info));
    // Each pair holds the arguments and a piece of text the message must contain: a grey profile
    // for an RGB image, an RGB profile for a grey image, and a grey profile between two others.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"convert " + path("rgb.png") + " " + path("o.png") + " --from " + path("grey.icc"),
         "grey profile"},
        {"convert " + path("grey.png") + " " + path("o.png") + " --from " + kData + "/sRGB.icm",
         "grey image"},
        {"convert " + path("rgb.png") + " " + path("o.png") + " --via " + path("grey.icc"),
         "middle"},
    };
    for (const auto &[arguments, mention] : cases) {
        const ToolRun run = tool(arguments);
        EXPECT_EQ(run.status, 1) << arguments;
        EXPECT_EQ(run.lines(), 1) << run.err;
        EXPECT_NE(run.err.find(mention), std::string::npos) << arguments << "\n" << run.err;
    }  // At an end of a link's chain the library takes a grey profile as three equal channels.
    const ToolRun link =
        tool("link " + path("l.icc") + " --from " + path("grey.icc") + " --to builtin:srgb");
    EXPECT_EQ(link.status, 0) << link.err;
}

}  // namespace
}  // namespace tooltest

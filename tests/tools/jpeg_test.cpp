// JPEG in and out: files written by libjpeg-turbo itself come in with their pixels and their
// (multi-segment) profiles; what the tool writes decodes in libjpeg-turbo and djpeg with the
// C interface's colours, CMYK inverted under an Adobe marker as such files carry it.
#include "support/tool_fixture.h"

namespace tooltest {
namespace {

// Test images are written with the fixture's JPEG writer, converted by the tool and decoded again.
// Because JPEG is lossy, the reference for a conversion from JPEG is what ReadJpeg decodes, passed
// through ApiConvert, and never the original chart. Only where the tool writes JPEG itself are
// colours compared with a tolerance. CMYK samples are turned back into ink amounts before any
// comparison.
class JpegTool : public ToolFixture {};

// Gives the bare samples of an 8-bit chart without alpha or profile, in the form WriteJpeg takes.
std::vector<uint8_t> ChartPixels(uint32_t width, uint32_t height, uint32_t channels) {
    ImageInfo info;
    info.width = width, info.height = height, info.colourChannels = channels, info.bits = 8;
    return Chart(info);
}

// Mean and largest difference between two sample lists (lossy JPEG against the exact colours).
void ExpectClose(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b, double mean,
                 int largest) {
    // Guards the indexing of b below. A failed ASSERT leaves only this helper, and the calling
    // test goes on.
    ASSERT_EQ(a.size(), b.size());
    double total = 0;
    int worst = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        // Widening to int first keeps the sign: 10 against 250 gives 240, where a difference cut
        // to 8 bits would give 16.
        const int d = std::abs(int(a[i]) - int(b[i]));
        total += d;
        worst = std::max(worst, d);
    }
    // Two empty lists would divide 0 by 0, and the comparison with that NaN fails, so nothing
    // decoded cannot pass as a match.
    EXPECT_LE(total / double(a.size()), mean);
    EXPECT_LE(worst, largest);
}

TEST_F(JpegTool, ReadsRgbJpegsWithMultiSegmentProfilesBaselineAndProgressive) {
    // Neither side is a multiple of 8 or 16, so the last blocks are partly padding that must not
    // reach the pixels: 67 is 4 x 16 + 3 and 41 is 2 x 16 + 9.
    const uint32_t w = 67, h = 41;
    const auto pixels = ChartPixels(w, h, 3);
    const std::string rgbLut = kData + "/test-rgb-lut.icc";  // ~100 KB: two APP2 segments
    const std::string cmyk = kData + "/default_cmyk.icc";
    for (const bool progressive : {false, true}) {
        JpegOptions options;
        options.progressive = progressive;
        options.icc = FileBytes(rgbLut);
        WriteJpeg(path("in.jpg"), w, h, 3, pixels, options);
        const DecodedJpeg decoded = ReadJpeg(path("in.jpg"));
        // Checks the test's own file first. If the profile were not in it whole, the checks of the
        // tool's reader would mean nothing.
        ASSERT_EQ(decoded.icc, options.icc);

        ImageInfo info;
        const auto read = ReadImage(path("in.jpg"), info);
        EXPECT_EQ(info.colourChannels, 3u);
        EXPECT_EQ(info.icc, options.icc) << "the profile is put together from its segments";
        EXPECT_EQ(read, decoded.pixels) << "the pixels libjpeg-turbo decodes";

        // No --from is given, so the source has to come from the embedded profile. The expected
        // pixels name that profile outright.
        const ToolRun run =
            tool("convert " + path("in.jpg") + " " + path("out.tif") + " --to " + cmyk);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        ImageInfo written;
        EXPECT_TRUE(ReadersAccept(path("out.tif")));
        const auto out = ReadImage(path("out.tif"), written);
        EXPECT_EQ(out,
                  ApiConvert({rgbLut, cmyk}, QV2_BUILD_AUTO8, 8, decoded.pixels, size_t(w) * h))
            << (progressive ? "progressive" : "baseline");
    }
}

TEST_F(JpegTool, ReadsAdobeInvertedCmyk) {
    const uint32_t w = 33, h = 29;
    auto cmyk = ChartPixels(w, h, 4);                         // 0 = no ink
    // Zero ink in a known place gives the brightness check at the end a pixel whose result can be
    // foretold.
    std::fill(cmyk.begin(), cmyk.begin() + 4, 0);             // paper in the first pixel
    const std::string printer = kData + "/default_cmyk.icc";  // ~187 KB: three segments
    for (const bool adobe : {true, false}) {
        JpegOptions options;
        options.icc = FileBytes(printer);
        // Low loss keeps the paper pixel near zero ink although it shares its block with other
        // colours.
        options.quality = 100;
        options.adobeInverted = adobe;
        WriteJpeg(path("cmyk.jpg"), w, h, 4, cmyk, options);
        DecodedJpeg decoded = ReadJpeg(path("cmyk.jpg"));
        ASSERT_EQ(decoded.adobe, adobe);
        // Under the marker, paper is stored as 255 and comes back as 255 - 255 = 0. Without this
        // step the reference conversion would start from the opposite ink amounts.
        if (adobe)
            for (uint8_t &v : decoded.pixels) v = uint8_t(255 - v);  // ink amounts again

        const ToolRun run = tool("convert " + path("cmyk.jpg") + " " + path("out.png"));
        ASSERT_EQ(run.status, 0) << run.err;
        ImageInfo written;
        EXPECT_TRUE(ReadersAccept(path("out.png")));
        const auto out = ReadImage(path("out.png"), written);
        EXPECT_EQ(out, ApiConvert({printer, "builtin:srgb"}, QV2_BUILD_AUTO8, 8, decoded.pixels,
                                  size_t(w) * h));
        // The ink amounts themselves, not their inverse: paper comes out near white.
        EXPECT_GT(out[0] + out[1] + out[2], 3 * 200) << (adobe ? "Adobe" : "plain");
    }

    // Without a profile a CMYK JPEG cannot be converted, and says so.
    WriteJpeg(path("bare.jpg"), w, h, 4, cmyk);
    const ToolRun bare = tool("convert " + path("bare.jpg") + " " + path("o.png"));
    EXPECT_EQ(bare.status, 1);
    // The message has to name the option that supplies the missing profile.
    EXPECT_NE(bare.err.find("--from"), std::string::npos) << bare.err;
}

TEST_F(JpegTool, WritesRgbAndCmykJpegsThatDecodeToTheApiColours) {
    const uint32_t w = 64, h = 48;
    ImageInfo info;
    info.width = w, info.height = h, info.colourChannels = 3, info.bits = 8;
    const auto pixels = Chart(info);
    WriteImage(path("in.png"), info, pixels);
    const std::string printer = kData + "/default_cmyk.icc", srgb = kData + "/sRGB.icm";

    // `stored` is the colour space inside the file, not the one decoded to: RGB goes in as YCbCr,
    // while CMYK is kept as it is.
    struct Case {
        std::string to;
        uint32_t components;
        J_COLOR_SPACE stored;
    };
    for (const Case &c : {Case{srgb, 3, JCS_YCbCr}, Case{printer, 4, JCS_CMYK}}) {
        // The PNG carries no profile and no --from is given, so the source is taken as sRGB, which
        // is why the expected chain starts with builtin:srgb.
        const ToolRun run = tool("convert " + path("in.png") + " " + path("out.jpg") + " --to " +
                                 c.to + " --quality 100");
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(ReadersAccept(path("out.jpg")));
        DecodedJpeg decoded = ReadJpeg(path("out.jpg"));
        EXPECT_EQ(decoded.components, c.components);
        EXPECT_EQ(decoded.stored, c.stored);
        EXPECT_EQ(decoded.icc, FileBytes(c.to)) << "embedded whole, over several segments";
        if (c.components == 4) {
            EXPECT_TRUE(decoded.adobe);
            // Done in place because both comparisons below work on ink amounts: the one with the
            // API's colours and the one with the tool's own reader.
            for (uint8_t &v : decoded.pixels) v = uint8_t(255 - v);
        }
        const auto expected =
            ApiConvert({"builtin:srgb", c.to}, QV2_BUILD_AUTO8, 8, pixels, size_t(w) * h);
        // Even at quality 100 the coefficients are rounded, so equality cannot be asked for. The
        // mean catches a general shift of the colours, the largest difference a local fault.
        ExpectClose(decoded.pixels, expected, 1.5, 24);
        // The tool reads back what it wrote, inversion undone.
        ImageInfo back;
        EXPECT_EQ(ReadImage(path("out.jpg"), back), decoded.pixels);
    }
}

TEST_F(JpegTool, QualityDepthAndAlpha) {
    ImageInfo info;
    info.width = 96, info.height = 64, info.colourChannels = 3, info.bits = 16, info.alpha = true;
    WriteImage(path("in.png"), info, Chart(info));

    // 16 bits and alpha do not fit JPEG: 8 bits and a warning about the alpha.
    ToolRun run = tool("convert " + path("in.png") + " " + path("q95.jpg") + " --quality 95");
    ASSERT_EQ(run.status, 0) << run.err;
    // The run succeeds, so this one line is the warning and not an error.
    EXPECT_EQ(run.lines(), 1);
    EXPECT_NE(run.err.find("alpha"), std::string::npos) << run.err;
    ImageInfo written;
    ReadImage(path("q95.jpg"), written);
    EXPECT_EQ(written.bits, 8u);
    EXPECT_FALSE(written.alpha);

    ASSERT_EQ(tool("convert " + path("in.png") + " " + path("q20.jpg") + " --quality 20").status,
              0);
    // File size stands in for the quality, as the same picture takes fewer bytes at a lower
    // setting.
    EXPECT_LT(fs::file_size(path("q20.jpg")), fs::file_size(path("q95.jpg")));
    ASSERT_EQ(tool("convert " + path("in.png") + " " + path("q90.jpg")).status, 0);
    EXPECT_LT(fs::file_size(path("q90.jpg")), fs::file_size(path("q95.jpg"))) << "default 90";

    // 0 and 101 are the nearest values outside the range of 1 to 100. The last one asks for a
    // depth that JPEG output does not have.
    for (const char *bad : {"--quality 0", "--quality 101", "--out-bits 16"}) {
        run = tool("convert " + path("in.png") + " " + path("bad.jpg") + " " + bad);
        EXPECT_NE(run.status, 0) << bad;
        EXPECT_EQ(run.lines(), 1) << bad << ": " << run.err;
    }
}

TEST_F(JpegTool, DamagedJpegsFailWithOneLine) {
    const auto pixels = ChartPixels(40, 40, 3);
    WriteJpeg(path("in.jpg"), 40, 40, 3, pixels);
    const std::string whole = Slurp(path("in.jpg"));
    std::ofstream(path("cut.jpg"), std::ios::binary) << whole.substr(0, whole.size() / 2);
    // 40 bytes start like a JPEG but end before any image data, whereas the half file breaks off
    // after decoding could begin.
    std::ofstream(path("head.jpg"), std::ios::binary) << whole.substr(0, 40);
    for (const char *name : {"cut.jpg", "head.jpg"}) {
        const ToolRun run = tool("convert " + path(name) + " " + path("o.png"));
        EXPECT_EQ(run.status, 1) << name;
        EXPECT_EQ(run.lines(), 1) << run.err;
        EXPECT_NE(run.err.find(name), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("JPEG"), std::string::npos) << run.err;
    }
}

// A progressive JPEG is decoded whole: it must fit in --memory-limit before libjpeg allocates it.
TEST_F(JpegTool, ProgressiveJpegsStayWithinTheMemoryLimit) {
    // 2400 x 1800 x 3 coefficients of 2 bytes are 25,920,000 bytes, about 24.7 MiB, which lies
    // between the two limits tried below.
    const uint32_t w = 2400, h = 1800;  // 25 MiB of coefficients
    JpegOptions options;
    options.progressive = true;
    WriteJpeg(path("big.jpg"), w, h, 3, ChartPixels(w, h, 3), options);
    const std::string convert = "convert " + path("big.jpg") + " " + path("o.tif");
    ToolRun run = tool(convert + " --memory-limit 16M");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.lines(), 1) << run.err;
    EXPECT_NE(run.err.find("progressive JPEG of 2400 x 1800"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("--memory-limit"), std::string::npos) << run.err;
    // This has to be checked before the second run, which writes the same path.
    EXPECT_FALSE(fs::exists(path("o.tif")));
    run = tool(convert + " --memory-limit 64M");
    EXPECT_EQ(run.status, 0) << run.err;
}

}  // namespace
}  // namespace tooltest

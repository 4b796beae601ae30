// WebP in and out: lossless pictures keep every pixel, lossy ones follow --quality, Pillow's
// WebP files convert as their pixels do through the C interface, and the metadata travels in
// the EXIF and XMP chunks.
#include <sstream>

#include "support/tool_fixture.h"

using namespace tooltest;

namespace {

class WebpTest : public ToolFixture {
  protected:
    // Runs a Python snippet (with `path` meaning the file) and returns what it prints.
    std::string pillow(const std::string &code) {
        const std::string script = path("script.py"), out = path("script.txt");
        std::ofstream(script) << "from PIL import Image\n" << code << "\n";
        if (std::system((python + " " + script + " >" + out + " 2>&1").c_str()) != 0)
            ADD_FAILURE() << Slurp(out);
        return Slurp(out);
    }
    std::string python = PythonWithPillow("webp");
};

}  // namespace

TEST_F(WebpTest, LosslessKeepsEveryPixelAndLossyFollowsTheQuality) {
    ImageInfo info;
    info.width = 64, info.height = 48, info.colourChannels = 3, info.alpha = true, info.bits = 8;
    WriteImage(path("in.png"), info, Chart(info));
    const std::string to = " -t builtin:wide-gamut";
    ASSERT_EQ(tool("convert " + path("in.png") + " " + path("ref.png") + to).status, 0);
    const ToolRun run =
        tool("convert " + path("in.png") + " " + path("a.webp") + to + " --lossless");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    ImageInfo ref, back;
    const auto expected = ReadImage(path("ref.png"), ref);
    EXPECT_EQ(ReadImage(path("a.webp"), back), expected);
    EXPECT_TRUE(back.alpha);
    EXPECT_EQ(back.icc, ref.icc) << "the destination profile in the ICCP chunk";
    EXPECT_TRUE(Accepted("webpinfo -quiet", path("a.webp")));

    // A 16-bit input is written at 8 bits, a smaller quality gives a smaller file.
    info.bits = 16, info.alpha = false;
    WriteImage(path("in16.png"), info, Chart(info));
    for (const char *quality : {"30", "95"})
        ASSERT_EQ(tool("convert " + path("in16.png") + " " +
                       path(std::string("q") + quality + ".webp") + " --quality " + quality)
                      .status,
                  0);
    EXPECT_LT(fs::file_size(path("q30.webp")), fs::file_size(path("q95.webp")));
    ReadImage(path("q95.webp"), back);
    EXPECT_EQ(back.bits, 8u);
    EXPECT_FALSE(back.alpha);
    if (!python.empty()) {
        EXPECT_EQ(pillow("im = Image.open('" + path("q95.webp") + "'); print(im.mode, im.size)"),
                  "RGB (64, 48)\n");
    }

    // CMYK has no place in WebP.
    const ToolRun cmyk = tool("convert " + path("in.png") + " " + path("c.webp") + " -t " + kData +
                              "/default_cmyk.icc");
    EXPECT_EQ(cmyk.status, 1);
    EXPECT_NE(cmyk.err.find("WebP holds RGB images only"), std::string::npos) << cmyk.err;
    EXPECT_FALSE(fs::exists(path("c.webp")));
}

TEST_F(WebpTest, PillowsWebpConvertsAsItsPixelsDo) {
    if (python.empty()) GTEST_SKIP() << "needs Pillow with WebP";
    // A lossy WebP from Pillow, and the pixels Pillow decodes from it (libwebp's, as the tool's).
    pillow(
        "im = Image.radial_gradient('L').convert('RGB').resize((40, 30))\n"
        "im.save('" +
        path("p.webp") +
        "', quality=80)\n"
        "open('" +
        path("p.raw") + "', 'wb').write(Image.open('" + path("p.webp") +
        "').convert('RGB').tobytes())");
    const ToolRun run = tool("convert " + path("p.webp") + " " + path("p.png") + " -t " + kData +
                             "/ProPhoto.icm --precision spec");
    ASSERT_EQ(run.status, 0) << run.err;
    ImageInfo out;
    const auto pixels = ReadImage(path("p.png"), out);
    EXPECT_EQ(pixels, ApiConvert({"builtin:srgb", kData + "/ProPhoto.icm"}, QV2_BUILD_AUTO8, 8,
                                 FileBytes(path("p.raw")), 40 * 30));
}

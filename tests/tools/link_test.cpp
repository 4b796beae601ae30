// `convert --link`: a device link alone converts the image as the C interface's one-profile
// chain does, and a link that does not fit the image is refused before any pixel is written.
#include "support/tool_fixture.h"

namespace tooltest {
namespace {

// Each test first builds its links with the tool's own `link` command and then hands them to
// `convert`. Accepted links are compared with ApiConvert given the link as its only profile, and
// refused ones by exit status, message and the absence of an output. A failed `link` stops the
// test at once, since the later commands need its file.
class LinkTool : public ToolFixture {};

TEST_F(LinkTool, ConvertsThroughTheLinkAlone) {
    const std::string press = kData + "/test-cmyk-press.icc";
    ASSERT_EQ(tool("link " + path("rgb-cmyk.icc") + " --from builtin:srgb --to " + press).status,
              0);
    // The reverse link lets the CMYK result of the first conversion serve as input of the second.
    ASSERT_EQ(
        tool("link " + path("cmyk-rgb.icc") + " --from " + press + " --to builtin:srgb").status, 0);
    ImageInfo info;
    info.width = 45, info.height = 21, info.colourChannels = 3, info.bits = 16;
    info.icc = FileBytes(kData + "/ProPhoto.icm");  // a link ignores embedded profiles
    const auto rgb = Chart(info);
    WriteImage(path("in.png"), info, rgb);
    const size_t pixels = size_t(info.width) * info.height;

    ToolRun run = tool("convert " + path("in.png") + " " + path("cmyk.tif") + " --link " +
                       path("rgb-cmyk.icc"));
    ASSERT_EQ(run.status, 0) << run.err;
    // The profile in the PNG is passed over without even a warning.
    EXPECT_EQ(run.err, "");
    ImageInfo written;
    const auto cmyk = ReadImage(path("cmyk.tif"), written);
    EXPECT_EQ(written.colourChannels, 4u);
    EXPECT_TRUE(written.icc.empty()) << "a link has no destination profile to embed";
    // The chain has one entry because a link holds both source and destination. The rows stay at
    // 16 bits on both sides, so the match can be exact.
    EXPECT_EQ(cmyk, ApiConvert({path("rgb-cmyk.icc")}, QV2_BUILD_AUTO16, 16, rgb, pixels));
    EXPECT_TRUE(Accepted("tiffinfo", path("cmyk.tif")));

    // Back through the other link, at 8 bits.
    run = tool("convert " + path("cmyk.tif") + " " + path("back.png") + " --bits 8 --link " +
               path("cmyk-rgb.icc"));
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<uint8_t> cmyk8;
    // Rounds 16 bits to the nearest 8-bit value, as the input of an 8-bit conversion. 128 gives
    // 65535 >> 16 = 0, 129 gives 65790 >> 16 = 1, and 65535 gives 255, so the range is kept at
    // both ends.
    for (uint32_t v : Channel(cmyk, 1, 0, 16)) cmyk8.push_back(uint8_t((v * 255 + 32895) >> 16));
    EXPECT_TRUE(ReadersAccept(path("back.png")));
    ImageInfo back;
    EXPECT_EQ(ReadImage(path("back.png"), back),
              ApiConvert({path("cmyk-rgb.icc")}, QV2_BUILD_AUTO8, 8, cmyk8, pixels));
}

TEST_F(LinkTool, LinksThatDoNotFitAreRefused) {
    const std::string press = kData + "/test-cmyk-press.icc";
    ASSERT_EQ(tool("link " + path("rgb-cmyk.icc") + " --from builtin:srgb --to " + press).status,
              0);
    // This link fits the RGB image on its input side and can only be refused for what it gives.
    ASSERT_EQ(tool("link " + path("rgb-lab.icc") + " --from builtin:srgb --to builtin:lab").status,
              0);
    ImageInfo info;
    info.width = 8, info.height = 8, info.colourChannels = 4, info.bits = 8;
    WriteImage(path("cmyk.tif"), info, Chart(info));
    // One description is changed from image to image, leaving three files that differ in their
    // channel count: 4, 1 and 3.
    info.colourChannels = 1;
    WriteImage(path("grey.png"), info, Chart(info));
    info.colourChannels = 3;
    WriteImage(path("rgb.png"), info, Chart(info));

    // A link that does not fit fails (1); one given with the profiles it replaces is a command
    // line that makes no sense (2).
    struct Case {
        std::string arguments;
        std::vector<std::string> mentions;
        // The default covers the links that do not fit, so only the command-line error has to
        // state its status.
        int status = 1;
    };
    // The third case passes an ordinary profile as a link and the last a link as an ordinary
    // profile, so the mix-up is caught both ways, each message pointing to the right option.
    const std::vector<Case> cases = {
        {"convert " + path("cmyk.tif") + " " + path("o.tif") + " --link " + path("rgb-cmyk.icc"),
         {"rgb-cmyk.icc", "a link from RGB, for a CMYK image"}},
        {"convert " + path("grey.png") + " " + path("o.tif") + " --link " + path("rgb-cmyk.icc"),
         {"a link from RGB, for a grey image"}},
        {"convert " + path("rgb.png") + " " + path("o.tif") + " --link " + kData + "/sRGB.icm",
         {"sRGB.icm", "not a device link", "--from and --to"}},
        {"convert " + path("rgb.png") + " " + path("o.tif") + " --link " + path("rgb-lab.icc"),
         {"gives Lab"}},
        {"convert " + path("rgb.png") + " " + path("o.tif") + " --link " + path("rgb-cmyk.icc") +
             " --to " + press,
         {"--link takes the place of", "--help"},
         2},
        {"convert " + path("rgb.png") + " " + path("o.tif") + " --from " + path("rgb-cmyk.icc"),
         {"device link", "--link"}},
    };
    for (const auto &[arguments, mentions, status] : cases) {
        const ToolRun run = tool(arguments);
        EXPECT_EQ(run.status, status) << arguments;
        EXPECT_EQ(run.lines(), 1) << run.err;
        for (const std::string &mention : mentions)
            EXPECT_NE(run.err.find(mention), std::string::npos) << arguments << "\n" << run.err;
        // All cases share one output path and none may create it, so a file left by one would also
        // show in those after it.
        EXPECT_FALSE(fs::exists(path("o.tif"))) << arguments;
    }
}

}  // namespace
}  // namespace tooltest

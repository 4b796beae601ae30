// The soft proof: panels shrunk to --max-size by averaging, a title over each panel and a
// legend that can be read.
#include "pixel_pipeline.h"
#include "support/tool_fixture.h"

using namespace tooltest;

namespace {

constexpr uint8_t kBackground = 235;

// 8-bit RGB, blocks of `block` x `block` pixels each of one colour (never grey, so never the
// proof's background).
std::vector<uint8_t> Blocks(const ImageInfo &info, uint32_t block) {
    std::vector<uint8_t> pixels(info.rowBytes() * info.height);
    for (uint32_t y = 0; y < info.height; ++y)
        for (uint32_t x = 0; x < info.width; ++x) {
            uint8_t *p = &pixels[(size_t(y) * info.width + x) * 3];
            const uint32_t bx = x / block, by = y / block;
            p[0] = 0, p[1] = uint8_t(40 + bx * 37 % 200), p[2] = uint8_t(30 + by * 53 % 220);
        }
    return pixels;
}

bool IsBackground(const uint8_t *p) {
    return p[0] == kBackground && p[1] == kBackground && p[2] == kBackground;
}

}  // namespace

TEST_F(ToolTest, ProofShrinksToMaxSizeByAveraging) {
    ImageInfo info;
    info.width = 600, info.height = 300, info.colourChannels = 3, info.bits = 8;
    const auto pixels = Blocks(info, 4);
    WriteImage(path("in.png"), info, pixels);
    const std::string cmyk = kData + "/default_cmyk.icc";
    const ToolRun run = tool("proof " + path("in.png") + " " + path("proof.png") + " -p " + cmyk +
                             " --max-size 150 -i relative");
    ASSERT_EQ(run.status, 0) << run.err;
    ImageInfo proof;
    const auto image = ReadImage(path("proof.png"), proof);
    const uint32_t panel = 150, panelHeight = 75;
    ASSERT_EQ(proof.width, 3 * panel + 16);

    // The panels begin below the titles: the first row whose left pixel is not background.
    uint32_t top = 0;
    while (top < proof.height && IsBackground(&image[size_t(top) * proof.width * 3])) ++top;
    ASSERT_GT(top, 7u) << "a title strip";
    ASSERT_GE(proof.height, top + panelHeight + 30) << "a legend below";

    // Each panel pixel averages one 4 x 4 block of one colour: the screen's rendering of it.
    std::vector<uint16_t> colours;
    for (uint32_t y = 0; y < panelHeight; ++y)
        for (uint32_t x = 0; x < panel; ++x) {
            const uint8_t *p = &pixels[(size_t(y) * 4 * info.width + x * 4) * 3];
            for (int c = 0; c < 3; ++c) colours.push_back(uint16_t(p[c] * 257));
        }
    std::vector<uint8_t> bytes(colours.size() * 2);
    std::memcpy(bytes.data(), colours.data(), bytes.size());
    const auto screen = ApiConvert({"builtin:srgb", "builtin:srgb"}, QV2_BUILD_AUTO16, 16, bytes,
                                   size_t(panel) * panelHeight, QV2_INTENT_RELATIVE);
    for (uint32_t y = 0; y < panelHeight; ++y)
        for (uint32_t x = 0; x < panel; ++x)
            for (int c = 0; c < 3; ++c) {
                uint16_t expected;
                std::memcpy(&expected, &screen[((size_t(y) * panel + x) * 3 + size_t(c)) * 2], 2);
                ASSERT_EQ(image[((size_t(top) + y) * proof.width + x) * 3 + size_t(c)],
                          qv2tool::Narrow(expected))
                    << x << "," << y;
            }

    // Already small enough, or taller than wide: the panels keep the proportions.
    for (const auto &[size, width] : std::vector<std::pair<const char *, uint32_t>>{
             {"600", 600}, {"5000", 600}, {"300", 300}, {"16", 16}}) {
        ASSERT_EQ(tool("proof " + path("in.png") + " " + path("p.png") + " -p " + cmyk +
                       " --max-size=" + size)
                      .status,
                  0);
        ReadImage(path("p.png"), proof);
        EXPECT_EQ(proof.width, 3 * width + 16) << size;
    }
    EXPECT_EQ(
        tool("proof " + path("in.png") + " " + path("p.png") + " -p " + cmyk + " --max-size 8")
            .status,
        2);
}

TEST_F(ToolTest, ProofPanelsHaveTitlesAndTheLegendIsReadable) {
    ImageInfo info;
    info.width = 240, info.height = 60, info.colourChannels = 3, info.bits = 8;
    WriteImage(path("in.png"), info, Blocks(info, 8));
    ASSERT_EQ(tool("proof " + path("in.png") + " " + path("proof.png") + " -p " + kData +
                   "/default_cmyk.icc")
                  .status,
              0);
    ImageInfo proof;
    const auto image = ReadImage(path("proof.png"), proof);
    uint32_t top = 0;
    while (top < proof.height && IsBackground(&image[size_t(top) * proof.width * 3])) ++top;
    auto black = [&](uint32_t x, uint32_t y) {
        const uint8_t *p = &image[(size_t(y) * proof.width + x) * 3];
        return p[0] == 0 && p[1] == 0 && p[2] == 0;
    };
    // Text over each of the three panels.
    for (uint32_t panel = 0; panel < 3; ++panel) {
        bool text = false;
        for (uint32_t y = 0; y < top && !text; ++y)
            for (uint32_t x = panel * (240 + 8); x < panel * (240 + 8) + 240 && !text; ++x)
                text = black(x, y);
        EXPECT_TRUE(text) << "title of panel " << panel;
    }
    // The legend's lettering is drawn at twice the font's size when there is room: runs of
    // text rows at least 14 pixels tall.
    uint32_t run = 0, longest = 0;
    for (uint32_t y = top + 60; y < proof.height; ++y) {
        bool text = false;
        for (uint32_t x = 0; x < proof.width && !text; ++x) text = black(x, y);
        run = text ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    EXPECT_GE(longest, 14u);
}

TEST_F(ToolTest, ProofTakesCmykImages) {
    // A CMYK image proofed on the printer it was made for: printed, it looks as it does.
    ImageInfo info;
    info.width = 60, info.height = 40, info.colourChannels = 3, info.bits = 8;
    WriteImage(path("in.png"), info, Chart(info));
    const std::string cmyk = kData + "/default_cmyk.icc";
    ASSERT_EQ(tool("convert " + path("in.png") + " " + path("cmyk.tif") + " -t " + cmyk).status, 0);
    const ToolRun run = tool("proof " + path("cmyk.tif") + " " + path("proof.png") + " -p " + cmyk);
    ASSERT_EQ(run.status, 0) << run.err;
    double mean = 99, largest = 99;
    ASSERT_EQ(std::sscanf(run.out.c_str() + run.out.find("mean"), "mean CIEDE2000 %lf, largest %lf",
                          &mean, &largest),
              2)
        << run.out;
    EXPECT_LT(mean, 0.5);
    ImageInfo proof;
    ReadImage(path("proof.png"), proof);
    EXPECT_EQ(proof.width, 3 * info.width + 16);
}

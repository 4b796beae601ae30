// The qv2 tool, run as a user runs it: images and numbers it writes must equal what the C
// interface gives for the same chain, its files must open in independent readers, and bad
// input must end in one line on stderr and a non-zero exit.
#include <sstream>

#include "support/tool_fixture.h"

using namespace tooltest;

// The odd width gives rows of 61 * 3 = 183 bytes, so code that assumed rows padded to a multiple
// of four would shift the pixels.
TEST_F(ToolTest, ConvertsRgbPngToCmykTiffLikeTheApi) {
    ImageInfo info;
    info.width = 61, info.height = 37, info.colourChannels = 3, info.bits = 8;
    const auto pixels = Chart(info);
    WriteImage(path("in.png"), info, pixels);
    const std::string cmyk = kData + "/default_cmyk.icc";

    // Both runs are compared with the same API result, so the split of work between threads must
    // not change a single byte.
    for (const char *threads : {"1", "3"}) {
        const ToolRun run = tool("convert " + path("in.png") + " " + path("out.tif") + " --to " +
                                 cmyk + " --threads " + threads);
        ASSERT_EQ(run.status, 0) << run.err;
        ImageInfo written;
        const auto out = ReadImage(path("out.tif"), written);
        EXPECT_EQ(written.colourChannels, 4u);
        EXPECT_EQ(written.bits, 8u);
        EXPECT_EQ(written.icc, FileBytes(cmyk)) << "the destination profile is embedded";
        EXPECT_EQ(out, ApiConvert({"builtin:srgb", cmyk}, QV2_BUILD_AUTO8, 8, pixels,
                                  size_t(info.width) * info.height, QV2_INTENT_PERCEPTUAL));
    }
    // An outside reader is consulted only where it is installed; the checks above do not depend on
    // it.
    if (HaveCommand("tiffinfo")) {
        EXPECT_EQ(std::system(("tiffinfo " + path("out.tif") + " >/dev/null 2>&1").c_str()), 0);
    }
}

TEST_F(ToolTest, Converts16BitPngAndReadsTheEmbeddedProfile) {
    ImageInfo info;
    info.width = 40, info.height = 9, info.colourChannels = 3, info.bits = 16, info.alpha = true;
    info.icc = FileBytes(kData + "/ClayRGB1998.icm");
    const auto pixels = Chart(info);
    WriteImage(path("in.png"), info, pixels);
    const std::string srgb = kData + "/sRGB.icm";

    // No source profile is named on the command line, so the result can match the API only if the
    // tool takes the one embedded in the PNG.
    const ToolRun run = tool("convert " + path("in.png") + " " + path("out.png") + " --to " + srgb +
                             " --intent relative --quiet");
    ASSERT_EQ(run.status, 0) << run.err;
    ImageInfo written;
    const auto out = ReadImage(path("out.png"), written);
    EXPECT_EQ(written.bits, 16u);
    EXPECT_TRUE(written.alpha);
    EXPECT_EQ(written.icc, FileBytes(srgb));

    // Colour channels as the API gives them for the embedded source; alpha carried over.
    std::vector<uint8_t> colour;
    // A pixel is 8 bytes, 6 of colour and 2 of alpha, and the API chain takes colour alone. Pixel
    // 3 gives bytes 24 to 29 here and leaves out 30 and 31.
    for (size_t p = 0; p < size_t(info.width) * info.height; ++p)
        colour.insert(colour.end(), pixels.begin() + long(p * 8), pixels.begin() + long(p * 8 + 6));
    const auto expected = ApiConvert({kData + "/ClayRGB1998.icm", srgb}, QV2_BUILD_AUTO16, 16,
                                     colour, size_t(info.width) * info.height, QV2_INTENT_RELATIVE);
    // Equal sizes are established first because the loop below indexes both arrays by pixel.
    ASSERT_EQ(expected.size(), colour.size());
    for (size_t p = 0; p < size_t(info.width) * info.height; ++p) {
        // The strides differ: the file keeps alpha at 8 bytes per pixel, the API result has 6.
        ASSERT_EQ(0, std::memcmp(&out[p * 8], &expected[p * 6], 6)) << "pixel " << p;
        // Alpha is compared with the input, since it must pass through without colour conversion.
        ASSERT_EQ(0, std::memcmp(&out[p * 8 + 6], &pixels[p * 8 + 6], 2)) << "alpha of pixel " << p;
    }
    if (HaveCommand("pngcheck")) {
        EXPECT_EQ(std::system(("pngcheck -q " + path("out.png") + " >/dev/null 2>&1").c_str()), 0);
    }
}

TEST_F(ToolTest, SavedTransformAppliedGivesTheSamePixels) {
    ImageInfo info;
    info.width = 20, info.height = 20, info.colourChannels = 3, info.bits = 8;
    WriteImage(path("in.png"), info, Chart(info));
    const std::string cmyk = kData + "/test-cmyk-press.icc";
    ASSERT_EQ(tool("save " + path("t.qv2") + " --from builtin:srgb --to " + cmyk).status, 0);
    // At this point a.tif does not exist yet, so the input cannot be opened. This step has to stay
    // ahead of the next one, which creates the file.
    const ToolRun applied =
        tool("apply " + path("t.qv2") + " " + path("a.tif") + " " + path("a.tif"));
    EXPECT_NE(applied.status, 0) << "an input that is not an image is refused";
    ASSERT_EQ(tool("apply " + path("t.qv2") + " " + path("in.png") + " " + path("a.tif")).status,
              0);
    // The direct conversion is pinned to 8 bits so that it can be compared byte for byte with what
    // the saved transform wrote.
    ASSERT_EQ(
        tool("convert " + path("in.png") + " " + path("c.tif") + " --bits 8 --to " + cmyk).status,
        0);
    ImageInfo a, c;
    EXPECT_EQ(ReadImage(path("a.tif"), a), ReadImage(path("c.tif"), c));
}

TEST_F(ToolTest, WritesLinkHardwareTableAndProof) {
    const std::string cmyk = kData + "/default_cmyk.icc";
    ToolRun run = tool("link " + path("link.icc") + " --from builtin:srgb --to " + cmyk);
    ASSERT_EQ(run.status, 0) << run.err;
    run = tool("info " + path("link.icc"));
    EXPECT_EQ(run.status, 0) << run.err;
    // The search text includes the column spacing, so a change to the layout of the info report
    // needs a change here as well.
    EXPECT_NE(run.out.find("device class    'link'"), std::string::npos) << run.out;

    run = tool("hlut " + path("table.hlut") + " --from builtin:srgb --to " + cmyk);
    ASSERT_EQ(run.status, 0) << run.err;
    // The exact byte count pins the size of the table written with default options.
    EXPECT_EQ(fs::file_size(path("table.hlut")), 21492u);

    ImageInfo info;
    info.width = 32, info.height = 16, info.colourChannels = 3, info.bits = 8;
    WriteImage(path("in.png"), info, Chart(info));
    run = tool("proof " + path("in.png") + " " + path("proof.png") + " --printer " + cmyk);
    ASSERT_EQ(run.status, 0) << run.err;
    ImageInfo proof;
    ReadImage(path("proof.png"), proof);
    // Three image widths and 16 further pixels: 3 * 32 + 16 = 112.
    EXPECT_EQ(proof.width, 3 * 32u + 16);
    EXPECT_GT(proof.height, 16u + 40) << "titles above, a legend below";
}

TEST_F(ToolTest, ColorsAndInfo) {
    ToolRun run =
        tool("colors --from builtin:srgb --to builtin:lab --intent relative 255 255 255 0 0 0");
    ASSERT_EQ(run.status, 0) << run.err;
    double L = 0, a = 0, b = 0;
    // The literal part must match the echoed input before any number is read, so a result of 3
    // confirms both the echo and the three Lab values. Only the first line, for white, is parsed;
    // white is L* 100 with a* and b* at 0.
    ASSERT_EQ(std::sscanf(run.out.c_str(), "255 255 255 -> %lf %lf %lf", &L, &a, &b), 3) << run.out;
    EXPECT_NEAR(L, 100, 0.5);
    EXPECT_NEAR(a, 0, 0.5);
    EXPECT_NEAR(b, 0, 0.5);

    // With no values among the arguments the command reads stdin, given here as the second
    // parameter. The blank line in the middle is skipped, so three lines in give two lines out.
    run = tool("colors --from builtin:srgb --to " + kData + "/sRGB.icm --bits 8",
               "10 20 30\n\n200 100 50\n");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 2);

    run = tool("info " + kData + "/sRGB.icm");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("matrix/TRC set  present"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("verdict         usable"), std::string::npos) << run.out;
}

TEST_F(ToolTest, BadInputGivesOneLineAndFailure) {
    // The temporary stream closes at the end of its statement, so the file is complete before the
    // tool runs.
    std::ofstream(path("junk.png")) << "this is not an image";
    std::ofstream(path("junk.icc")) << std::string(300, 'x');
    ImageInfo info;
    info.width = 8, info.height = 8, info.colourChannels = 3, info.bits = 8;
    WriteImage(path("in.png"), info, Chart(info));
    // The first half of a real PNG has a valid signature, so this case fails during decoding,
    // unlike junk.png, which is no image from its first byte.
    std::string truncated = Slurp(path("in.png"));
    std::ofstream(path("cut.png"), std::ios::binary) << truncated.substr(0, truncated.size() / 2);

    // Each pair holds the arguments and a word the error must contain, so that the message points
    // at the file, option or value at fault. The CMYK case uses a valid profile that a PNG has no
    // way to hold.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"convert " + path("junk.png") + " " + path("o.png"), "junk.png"},
        {"convert " + path("cut.png") + " " + path("o.png"), "cut.png"},
        {"convert " + path("missing.png") + " " + path("o.png"), "missing.png"},
        {"convert " + path("in.png") + " " + path("o.png") + " --to " + path("junk.icc"),
         "junk.icc"},
        {"convert " + path("in.png") + " " + path("o.png") + " --to " + kData + "/default_cmyk.icc",
         "CMYK"},
        {"convert " + path("in.png") + " " + path("o.bmp"), "o.bmp"},
        {"info " + path("junk.icc"), "junk.icc"},
        {"colors --from builtin:nothing --to builtin:lab 1 2 3", "nothing"},
        {"convert " + path("in.png") + " " + path("o.png") + " --intent sideways", "sideways"},
        {"frobnicate", "frobnicate"},
    };
    for (const auto &[arguments, mention] : cases) {
        const ToolRun run = tool(arguments);
        EXPECT_NE(run.status, 0) << arguments;
        // Counting newlines rejects both a silent failure and a message that runs over several
        // lines.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << arguments << "\n"
                                                                       << run.err;
        EXPECT_NE(run.err.find(mention), std::string::npos) << arguments << "\n" << run.err;
    }
}

TEST_F(ToolTest, EverySubcommandHasHelp) {
    for (const char *command : {"convert", "proof", "colors", "info", "extract", "link", "hlut",
                                "save", "apply", "builtin", "chart"}) {
        const ToolRun run = tool(std::string(command) + " --help");
        EXPECT_EQ(run.status, 0) << command;
        EXPECT_NE(run.out.find("usage: qv2"), std::string::npos) << command;
    }
}

TEST_F(ToolTest, BuiltinListKeepsOneColumnForLongNames) {
    const ToolRun run = tool("builtin");
    ASSERT_EQ(run.status, 0) << run.err;
    std::istringstream lines(run.out);
    std::string line;
    size_t rows = 0, column = std::string::npos;
    while (std::getline(lines, line)) {
        ++rows;
        // The first 25 rows are found by the start of their hexadecimal code and the last by its
        // (tool) mark. A new builtin name therefore changes this bound and the total checked at
        // the end.
        const size_t at = line.find(rows <= 25 ? " 0x4" : " (tool)");
        ASSERT_NE(at, std::string::npos) << line;
        // The first row sets the column that the rest must share, however long their names are.
        if (column == std::string::npos) column = at;
        EXPECT_EQ(at, column) << line;
    }
    EXPECT_EQ(rows, 26u);
}

// Batches: `convert --out-dir DIR [--format F] IN...` writes each input's output under its own
// name in DIR; a failing input is named and the others still run.
#include "support/tool_fixture.h"

using namespace tooltest;

// The five inputs mix good and bad ones, so the test shows that a failure neither stops the inputs
// after it nor hides their results.
TEST_F(ToolTest, BatchWritesEveryInputItCanAndNamesEachFailure) {
    ImageInfo rgb8;
    // Chart divides by width - 1 and height - 1, so both sides must be at least 2.
    rgb8.width = 30, rgb8.height = 20, rgb8.colourChannels = 3, rgb8.bits = 8;
    ImageInfo rgb16 = rgb8;
    rgb16.bits = 16, rgb16.width = 17;
    const auto pixels8 = Chart(rgb8), pixels16 = Chart(rgb16);
    fs::create_directories(dir / "x");
    fs::create_directories(dir / "y");
    fs::create_directories(dir / "out");
    WriteImage(path("x/a.png"), rgb8, pixels8);
    WriteImage(path("x/b.tiff"), rgb16, pixels16);
    WriteImage(path("y/a.png"), rgb8, pixels8);
    std::ofstream(path("x/junk.png")) << "not an image";
    const std::string cmyk = kData + "/default_cmyk.icc";

    // The bad inputs stand between good ones: x/b.tiff must still be converted after junk.png
    // fails. y/a.png is readable, but with one format for the whole batch its output would be
    // out/a.tif, the name x/a.png has already taken, so it counts as the third failure.
    const ToolRun run =
        tool("convert --to " + cmyk + " --out-dir " + path("out") + " --format tif " +
             path("x/a.png") + " " + path("x/junk.png") + " " + path("x/b.tiff") + " " +
             path("x/missing.png") + " " + path("y/a.png"));
    // The status is 1 although two of the five outputs were written.
    EXPECT_EQ(run.status, 1);
    // One line per failure and one for the count.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 4) << run.err;
    for (const char *mention : {"junk.png", "missing.png", "y/a.png", "3 of 5 images failed"})
        EXPECT_NE(run.err.find(mention), std::string::npos) << mention << "\n" << run.err;

    ImageInfo written;
    // The expected samples come from the C interface on the same chart, 30 x 20 = 600 pixels, so
    // the batch must give exactly the library's result.
    EXPECT_EQ(ReadImage(path("out/a.tif"), written),
              ApiConvert({"builtin:srgb", cmyk}, QV2_BUILD_AUTO8, 8, pixels8,
                         size_t(rgb8.width) * rgb8.height, QV2_INTENT_PERCEPTUAL));
    // The 16-bit input is compared at 16 bits with the 16-bit build mode: one batch handles both
    // depths, each at its own.
    EXPECT_EQ(ReadImage(path("out/b.tif"), written),
              ApiConvert({"builtin:srgb", cmyk}, QV2_BUILD_AUTO16, 16, pixels16,
                         size_t(rgb16.width) * rgb16.height, QV2_INTENT_PERCEPTUAL));
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir / "out"))
        names.push_back(entry.path().filename().string());
    // directory_iterator lists entries in no specified order, so the names are sorted before the
    // comparison. An exact list also catches a partial or stray file left by a failed input.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.tif", "b.tif"}));
}

TEST_F(ToolTest, BatchKeepsEachExtensionAndNeverWritesOverAnInput) {
    ImageInfo info;
    info.width = 12, info.height = 8, info.colourChannels = 3, info.bits = 8;
    WriteImage(path("a.png"), info, Chart(info));
    WriteImage(path("b.tif"), info, Chart(info));
    fs::create_directories(dir / "out");
    // Taken before the tool runs, so that the refused conversion below can be shown to leave the
    // input's bytes unchanged.
    const auto original = FileBytes(path("a.png"));

    // Without --format each output keeps its input's extension.
    ToolRun run = tool("convert --to builtin:wide-rgb --out-dir " + path("out") + " " +
                       path("a.png") + " " + path("b.tif"));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fs::exists(path("out/a.png")));
    EXPECT_TRUE(fs::exists(path("out/b.tif")));

    // The input's own folder with its own format: the output would be the input.
    run = tool("convert --out-dir " + dir.string() + " --format png " + path("a.png"));
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("same file as the input"), std::string::npos) << run.err;
    EXPECT_EQ(FileBytes(path("a.png")), original);

    // Four unusable command lines: an output directory beneath a regular file, no inputs, --format
    // without --out-dir, and a format the tool does not write. Each must fail with a single line
    // of explanation.
    for (const std::string &arguments : {
             "convert --out-dir " + path("a.png") + "/sub " + path("a.png"),
             "convert --out-dir " + path("out"),
             "convert --format png " + path("a.png") + " " + path("o.png"),
             "convert --out-dir " + path("out") + " --format gif " + path("a.png"),
         }) {
        run = tool(arguments);
        EXPECT_NE(run.status, 0) << arguments;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
}

TEST_F(ToolTest, BatchWritesJpegsAsSingleConversionsDo) {
    // Grey, RGB with alpha, 16-bit TIFF and JPEG inputs, all to JPEG: 8 bits, alpha dropped with
    // a warning, the quality given in either spelling, each file as its own conversion writes it.
    ImageInfo grey;
    grey.width = 20, grey.height = 12, grey.colourChannels = 1, grey.bits = 8;
    ImageInfo alpha = grey;
    alpha.colourChannels = 3, alpha.alpha = true;
    ImageInfo deep = grey;
    deep.colourChannels = 3, deep.bits = 16;
    ImageInfo rgb = grey;
    rgb.colourChannels = 3;
    fs::create_directories(dir / "in");
    fs::create_directories(dir / "out");
    WriteImage(path("in/grey.png"), grey, Chart(grey));
    WriteImage(path("in/alpha.png"), alpha, Chart(alpha));
    WriteImage(path("in/deep.tif"), deep, Chart(deep));
    WriteJpeg(path("in/photo.jpeg"), rgb.width, rgb.height, 3, Chart(rgb));
    const std::vector<std::string> names = {"grey.png", "alpha.png", "deep.tif", "photo.jpeg"};

    std::string inputs;
    for (const std::string &name : names) inputs += " " + path("in/" + name);
    // The batch uses the short options and --quality=75, the single conversions below the long
    // ones and --quality 75; equal files show that the spellings agree.
    const ToolRun run =
        tool("convert -t builtin:wide-rgb --quality=75 -o " + path("out") + " -F jpg" + inputs);
    ASSERT_EQ(run.status, 0) << run.err;
    // The single line is the alpha warning, so reducing deep.tif to 8 bits is silent, and a
    // warning leaves the status at 0.
    EXPECT_EQ(run.lines(), 1) << run.err;
    EXPECT_NE(run.err.find("alpha.jpg: the alpha channel is dropped"), std::string::npos)
        << run.err;
    for (const std::string &name : names) {
        const std::string stem = name.substr(0, name.find('.'));
        // The single conversion writes to the test's directory, not to out, so neither file
        // replaces the other.
        const std::string batch = path("out/" + stem + ".jpg"), one = path(stem + ".jpg");
        ASSERT_EQ(tool("convert " + path("in/" + name) + " " + one +
                       " --to builtin:wide-rgb --quality 75")
                      .status,
                  0)
            << name;
        // Whole files are compared, so the markers and the embedded profile must match as well as
        // the pixels.
        EXPECT_EQ(FileBytes(batch), FileBytes(one)) << name;
        EXPECT_TRUE(ReadersAccept(batch)) << name;
        const DecodedJpeg decoded = ReadJpeg(batch);
        EXPECT_EQ(decoded.width, grey.width) << name;
        // Grey input also gives three components, because the destination profile is RGB.
        EXPECT_EQ(decoded.components, 3u) << name;
        EXPECT_NE(decoded.icc.size(), 0u) << name;
    }
    ASSERT_EQ(tool("convert " + path("in/grey.png") + " " + path("q.jpg") +
                   " --to builtin:wide-rgb --quality 20")
                  .status,
              0);
    // Equal files above would also result if both paths ignored the quality. grey.jpg was made in
    // the loop at 75, so a run at 20 has to differ from it.
    EXPECT_NE(FileBytes(path("grey.jpg")), FileBytes(path("q.jpg"))) << "the quality is used";
}

// Output compression: TIFF strips compressed on the worker threads and stored in order, PNG at a
// chosen zlib level. Whatever the scheme, the pixels are those of the C interface and independent
// readers accept the files.
#include <thread>

#include "support/tool_fixture.h"
#include "worker_pool.h"

using namespace tooltest;
using qv2tool::TiffCompression;

namespace {

// Writes the whole image in one writeRows call. The ASSERT macros return from this helper only, so
// a failure here is recorded but the calling test goes on; they also require the void return type.
void WriteTiff(const std::string &file, const ImageInfo &info, const std::vector<uint8_t> &pixels,
               TiffCompression compression) {
    std::string error;
    qv2tool::WriteOptions options;
    options.tiffCompression = compression;
    auto writer = qv2tool::OpenImageWriter(file, qv2tool::ImageFormat::Tiff, info, error, options);
    ASSERT_TRUE(writer) << error;
    ASSERT_TRUE(writer->writeRows(pixels.data(), info.height, error)) << error;
    ASSERT_TRUE(writer->finish(error)) << error;
}

// Every strip decodes in libtiff's own tools.
void ExpectTiffToolsAccept(const std::string &file) {
    // Without tiffinfo on the machine the check is left out and the test can still pass.
    if (!HaveCommand("tiffinfo")) return;
    const std::string err = file + ".err";
    // The -D option makes tiffinfo read and decode the image data, not just the tags. Its stderr
    // goes to a file beside the image, so a warning that leaves the exit status at zero still
    // fails the next check.
    EXPECT_EQ(std::system(("tiffinfo -D " + file + " >/dev/null 2>" + err).c_str()), 0) << file;
    EXPECT_EQ(Slurp(err), "") << file;
}

// The results serve as parts of file names as well as labels: the table in the first test spells
// out in-none.tif, in-lzw.tif and in-deflate.tif, so a changed string here must be changed there
// too.
const char *Name(TiffCompression c) {
    switch (c) {
        case TiffCompression::None:
            return "none";
        case TiffCompression::Lzw:
            return "lzw";
        case TiffCompression::Deflate:
            return "deflate";
        default:
            return "same";
    }
}

}  // namespace

// The expected pixels are computed once through the C interface and compared with the output of
// every case, because the scheme may change the stored bytes but not the decoded image.
TEST_F(ToolTest, TiffCompressionFollowsTheOptionOrTheInput) {
    // Wide enough for several bands under the smallest memory limit, each of several strips.
    ImageInfo info;
    info.width = 1000, info.height = 800, info.colourChannels = 3, info.bits = 8;
    const auto pixels = Chart(info);
    const std::string cmyk = kData + "/default_cmyk.icc";
    const auto expected = ApiConvert({"builtin:srgb", cmyk}, QV2_BUILD_AUTO8, 8, pixels,
                                     size_t(info.width) * info.height, QV2_INTENT_PERCEPTUAL);
    WriteImage(path("in.png"), info, pixels);
    for (TiffCompression c :
         {TiffCompression::None, TiffCompression::Lzw, TiffCompression::Deflate})
        WriteTiff(path(std::string("in-") + Name(c) + ".tif"), info, pixels, c);

    // With no option a TIFF input passes its own scheme on, while a PNG, which has no TIFF scheme,
    // gives Deflate. An explicit "same" acts like no option for the LZW input, and a named scheme
    // wins over the input's.
    const struct {
        std::string input, option;
        TiffCompression written;
    } cases[] = {
        {"in.png", "", TiffCompression::Deflate},
        {"in-none.tif", "", TiffCompression::None},
        {"in-lzw.tif", "", TiffCompression::Lzw},
        {"in-deflate.tif", "", TiffCompression::Deflate},
        {"in-lzw.tif", "--compression same", TiffCompression::Lzw},
        {"in-lzw.tif", "--compression deflate", TiffCompression::Deflate},
        {"in-none.tif", "--compression lzw", TiffCompression::Lzw},
        {"in-deflate.tif", "--compression none", TiffCompression::None},
        {"in.png", "--compression none", TiffCompression::None},
    };
    for (const auto &c : cases) {
        const std::string label = c.input + " " + c.option;
        const ToolRun run = tool("convert " + path(c.input) + " " + path("out.tif") + " --to " +
                                 cmyk + " --memory-limit 16M " + c.option);
        // This has to stop the test: all cases write to the same out.tif with the same pixels, so
        // after a failed run the file left by the case before would still match the expected
        // image.
        ASSERT_EQ(run.status, 0) << label << "\n" << run.err;
        ImageInfo written;
        EXPECT_EQ(ReadImage(path("out.tif"), written), expected) << label;
        EXPECT_EQ(written.tiffCompression, c.written) << label;
        ExpectTiffToolsAccept(path("out.tif"));
    }
    const ToolRun bad =
        tool("convert " + path("in.png") + " " + path("out.tif") + " --compression jpeg");
    EXPECT_NE(bad.status, 0);
    EXPECT_NE(bad.err.find("--compression"), std::string::npos) << bad.err;
}

// Colour and alpha are checked apart: the colour against the C interface, which is given the
// pixels without alpha, and the alpha against the input bytes.
TEST_F(ToolTest, SixteenBitStripsWithAlphaRoundTrip) {
    ImageInfo info;
    info.width = 333, info.height = 251, info.colourChannels = 3, info.bits = 16, info.alpha = true;
    const auto pixels = Chart(info);
    WriteImage(path("in.tif"), info, pixels);
    const std::string cmyk = kData + "/test-cmyk-press.icc";
    // One thread and seven must both give the expected pixels, so the result cannot depend on how
    // the work is divided.
    for (const char *threads : {"1", "7"}) {
        const ToolRun run = tool("convert " + path("in.tif") + " " + path("out.tif") + " --to " +
                                 cmyk + " --threads " + threads + " --memory-limit 16M");
        ASSERT_EQ(run.status, 0) << run.err;
        ImageInfo written;
        const auto out = ReadImage(path("out.tif"), written);
        // Four inks and alpha, two bytes each, make the 10-byte output pixel that the offsets
        // below rely on.
        ASSERT_EQ(written.samples(), 5u);
        std::vector<uint8_t> colour;
        const size_t count = size_t(info.width) * info.height;
        // An input pixel takes 8 bytes: three 16-bit colours, then alpha. Only the first 6 are
        // copied.
        for (size_t p = 0; p < count; ++p)
            colour.insert(colour.end(), pixels.begin() + long(p * 8),
                          pixels.begin() + long(p * 8 + 6));
        const auto expected = ApiConvert({"builtin:srgb", cmyk}, QV2_BUILD_AUTO16, 16, colour,
                                         count, QV2_INTENT_PERCEPTUAL);
        ASSERT_EQ(expected.size(), count * 8);
        for (size_t p = 0; p < count; ++p) {
            // For pixel 2, output bytes 20 to 27 are compared with expected bytes 16 to 23, and
            // output bytes 28 and 29 with input bytes 22 and 23. ASSERT ends the test at the first
            // difference instead of reporting up to 83583 pixels.
            ASSERT_EQ(0, std::memcmp(&out[p * 10], &expected[p * 8], 8)) << "pixel " << p;
            ASSERT_EQ(0, std::memcmp(&out[p * 10 + 8], &pixels[p * 8 + 6], 2)) << "alpha " << p;
        }
        ExpectTiffToolsAccept(path("out.tif"));
    }
}

TEST_F(ToolTest, PngLevelTradesSizeForTime) {
    ImageInfo info;
    info.width = 300, info.height = 200, info.colourChannels = 3, info.bits = 8;
    WriteImage(path("in.png"), info, Chart(info));
    std::vector<uint8_t> first;
    std::vector<uintmax_t> sizes;
    for (const char *level : {"0", "3", "9"}) {
        const ToolRun run = tool("convert " + path("in.png") + " " + path("out.png") +
                                 " --to builtin:wide-rgb --png-level " + level);
        ASSERT_EQ(run.status, 0) << run.err;
        ImageInfo written;
        const auto out = ReadImage(path("out.png"), written);
        // The level 0 image becomes the reference for the other levels, so this compares the runs
        // with one another and not with the C interface.
        if (first.empty()) first = out;
        EXPECT_EQ(out, first) << "level " << level;
        sizes.push_back(fs::file_size(path("out.png")));
        if (HaveCommand("pngcheck")) {
            EXPECT_EQ(std::system(("pngcheck -q " + path("out.png") + " >/dev/null").c_str()), 0);
        }
    }
    // Level 0 stores without compressing, so it must be strictly larger. Levels 3 and 9 may come
    // out equal.
    EXPECT_GT(sizes[0], sizes[1]);
    EXPECT_GE(sizes[1], sizes[2]);
    // zlib levels end at 9, so 10 is the first value above the range.
    EXPECT_NE(tool("convert " + path("in.png") + " " + path("o.png") + " --png-level 10").status,
              0);
}

// Drives the writer's chunk calls directly instead of running the tool: encodeChunk from many
// threads at once, then writeChunk in ascending order from this thread, then finish.
TEST(TiffStrips, EncodedOnAnyThreadAndDecodedByLibtiff) {
    // Noise (many full tables), flat colour (long strings), a single pixel, 16 bits with alpha.
    const fs::path dir = fs::temp_directory_path() / ("qv2_strips_" + std::to_string(getpid()));
    fs::create_directories(dir);
    struct Case {
        uint32_t width, height, bits;
        bool alpha;
        int content;  // 0 noise, 1 flat, 2 chart
    };
    const Case cases[] = {{700, 400, 8, false, 0},
                          {300, 200, 8, false, 1},
                          {1, 1, 8, false, 0},
                          {123, 77, 16, true, 0},
                          {500, 90, 16, false, 2}};
    for (TiffCompression compression :
         {TiffCompression::Lzw, TiffCompression::Deflate, TiffCompression::None}) {
        for (const Case &c : cases) {
            ImageInfo info;
            info.width = c.width, info.height = c.height, info.colourChannels = 3;
            info.bits = c.bits, info.alpha = c.alpha;
            std::vector<uint8_t> pixels =
                c.content == 2 ? Chart(info) : std::vector<uint8_t>(info.rowBytes() * info.height);
            uint32_t seed = 12345;
            // The generator has a fixed seed, so each run sees the same noise. It relies on
            // unsigned wrap-around, and takes bits 16 to 23 because the low bits of such a
            // generator repeat after short periods. Chart pixels pass through unchanged.
            for (uint8_t &p : pixels) {
                seed = seed * 1103515245 + 12345;
                if (c.content == 0) p = uint8_t(seed >> 16);
                if (c.content == 1) p = 0x5A;
            }
            const std::string file = (dir / "strips.tif").string();
            std::string error;
            qv2tool::WriteOptions options;
            options.tiffCompression = compression;
            auto writer =
                qv2tool::OpenImageWriter(file, qv2tool::ImageFormat::Tiff, info, error, options);
            ASSERT_TRUE(writer) << error;
            const uint32_t rows = writer->chunkRows();
            // The chunk count below divides by this value.
            ASSERT_GT(rows, 0u);
            // Encoded out of order on several threads, written in order.
            std::vector<std::vector<uint8_t>> encoded((info.height + rows - 1) / rows);
            std::vector<std::thread> threads;
            // The test comes before the decrement, so the body sees the last index down to 0
            // without unsigned wrap trouble. The index is captured by value because it changes
            // while threads run. Each thread fills only its own element of a vector that is
            // already at full size.
            for (size_t chunk = encoded.size(); chunk-- > 0;)
                threads.emplace_back([&, chunk] {
                    std::string chunkError;
                    // The last chunk may be short: with 400 rows in chunks of 64 there are 7
                    // chunks, and the last starts at row 384 and holds min(64, 16) = 16 rows.
                    const uint32_t first = uint32_t(chunk) * rows;
                    EXPECT_TRUE(writer->encodeChunk(pixels.data() + info.rowBytes() * first,
                                                    std::min(rows, info.height - first),
                                                    encoded[chunk], chunkError))
                        << chunkError;
                    // The bound must hold for noise as well, which hardly compresses.
                    EXPECT_LE(encoded[chunk].size(),
                              writer->chunkBound(std::min(rows, info.height - first)));
                    qv2tool::ReleaseThreadScratch();  // as the tool's workers do
                });
            // All encoders must have ended before the buffers are read below and before the
            // captured locals go out of scope.
            for (std::thread &t : threads) t.join();
            for (size_t chunk = 0; chunk < encoded.size(); ++chunk)
                ASSERT_TRUE(writer->writeChunk(
                    encoded[chunk], std::min(rows, info.height - uint32_t(chunk) * rows), error))
                    << error;
            ASSERT_TRUE(writer->finish(error)) << error;
            writer.reset();
            ImageInfo read;
            EXPECT_EQ(ReadImage(file, read), pixels)
                << Name(compression) << " " << c.width << "x" << c.height << " " << c.bits;
            EXPECT_EQ(read.tiffCompression, compression);
            ExpectTiffToolsAccept(file);
        }
    }
    fs::remove_all(dir);
}

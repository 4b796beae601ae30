// TIFF as other programs write it: tiles, planar samples, JPEG compression, 32-bit floats and
// several pages. Each layout, written here through libtiff, converts to the pixels of the plain
// contiguous strips of the same image.
#include <tiffio.h>

#include "support/tool_fixture.h"

using namespace tooltest;

namespace {

// The tests fill these flags by position, as in Layout{"float", false, false, true}, so the order
// tiled, planar, floats, jpeg must stay as it is or the cases would quietly write other layouts.
// With every flag false, WriteLayout gives deflated 16-bit contiguous strips.
struct Layout {
    const char *name;
    bool tiled = false, planar = false, floats = false, jpeg = false;
};

// Writes 16-bit (or, with `floats`, 32-bit float) RGB samples of `pixels` in the layout; JPEG
// takes the high bytes, as 8-bit YCbCr.
void WriteLayout(const std::string &file, const ImageInfo &info, const std::vector<uint8_t> &pixels,
                 const Layout &layout) {
    TIFF *tiff = TIFFOpen(file.c_str(), "w");
    // A fatal assertion returns from this helper only, which is why the helper returns void; the
    // calling test goes on to its next statement.
    ASSERT_TRUE(tiff);
    const uint32_t width = info.width, height = info.height, samples = 3;
    // JPEG wins over floats. The type matters too: TIFFSetField is variadic, and libtiff reads
    // this tag back as a 16-bit value.
    const uint16_t bits = layout.jpeg ? 8 : layout.floats ? 32 : 16;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, uint16_t(samples));
    TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT,
                 layout.floats ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG,
                 layout.planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    if (layout.jpeg) {
        // The compression has to be set before the quality and colour mode, because those two tags
        // belong to the JPEG codec and are unknown to libtiff until it is chosen.
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
        TIFFSetField(tiff, TIFFTAG_JPEGQUALITY, 95);
        // In this mode libtiff takes RGB samples from the caller and does the conversion to YCbCr
        // itself, so the code below fills pieces the same way for every layout.
        TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    } else {
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    }
    // The sample at x, y of plane c, as the file stores it.
    const size_t size = bits / 8;
    // The source is always contiguous 16-bit RGB. With a width of 100, the green sample at x = 2,
    // y = 1 starts at byte ((100 + 2) * 3 + 1) * 2 = 614. Copying with memcpy avoids unaligned
    // access on either side.
    auto sample = [&](uint32_t x, uint32_t y, uint32_t c, uint8_t *to) {
        uint16_t v;
        std::memcpy(&v, &pixels[((size_t(y) * width + x) * samples + c) * 2], 2);
        if (bits == 8) {
            *to = uint8_t(v >> 8);
        } else if (bits == 16) {
            std::memcpy(to, &v, 2);
        } else {
            // Full scale 65535 becomes 1.0. A float has 24 significant bits, so each 16-bit code
            // stays distinct and can be recovered by rounding.
            const float f = float(v) / 65535.0f;
            std::memcpy(to, &f, 4);
        }
    };
    // TIFF requires tile sides to be multiples of 16. A 100 x 70 image then takes 4 x 5 tiles,
    // with padding on the right and at the bottom, while a strip spans the whole width.
    const uint32_t pieceWidth = layout.tiled ? 32 : width, pieceHeight = 16;
    // Separate planes are written in three passes with one sample per pixel; contiguous data takes
    // one pass with three.
    const uint32_t planes = layout.planar ? samples : 1, perPixel = layout.planar ? 1 : samples;
    if (layout.tiled) {
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, pieceWidth);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, pieceHeight);
    } else {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, pieceHeight);
    }
    std::vector<uint8_t> piece(size_t(pieceWidth) * pieceHeight * perPixel * size);
    for (uint32_t plane = 0; plane < planes; ++plane)
        for (uint32_t top = 0; top < height; top += pieceHeight)
            for (uint32_t left = 0; left < width; left += pieceWidth) {
                // Edge tiles reach past the image, and the loops below skip those positions.
                // Clearing the buffer keeps samples of the previous piece out of the padding.
                std::fill(piece.begin(), piece.end(), 0);
                // The last piece is short: for 70 rows it starts at 64 and holds 6.
                const uint32_t rows = std::min(pieceHeight, height - top);
                for (uint32_t y = 0; y < rows; ++y)
                    for (uint32_t x = 0; x < pieceWidth && left + x < width; ++x)
                        for (uint32_t c = 0; c < perPixel; ++c)
                            sample(left + x, top + y, layout.planar ? plane : c,
                                   &piece[((size_t(y) * pieceWidth + x) * perPixel + c) * size]);
                // A strip's length covers only the rows it has, so the last 16-bit contiguous
                // strip of a 100-pixel-wide image is 100 * 6 * 3 * 2 = 3600 bytes.
                const tmsize_t bytes = tmsize_t(
                    size_t(pieceWidth) * (layout.tiled ? pieceHeight : rows) * perPixel * size);
                // A tile is addressed by its pixel position and plane, a strip by its number. With
                // separate planes the strips of each plane follow those of the one before: at 5
                // strips per plane, the top of plane 1 is strip 5.
                if (layout.tiled)
                    ASSERT_GE(TIFFWriteTile(tiff, piece.data(), left, top, 0, uint16_t(plane)), 0);
                else
                    ASSERT_GE(
                        TIFFWriteEncodedStrip(tiff, TIFFComputeStrip(tiff, top, uint16_t(plane)),
                                              piece.data(), bytes),
                        0);
            }
    // Closing writes the directory, without which the tool could not read the file.
    TIFFClose(tiff);
}

// Mean absolute difference per byte over the common length, divided by the size of a: {10, 20}
// against {13, 19} gives (3 + 1) / 2 = 2. An empty a gives 0.
double MeanDifference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
    double total = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) total += std::abs(int(a[i]) - int(b[i]));
    return a.empty() ? 0 : total / double(a.size());
}

}  // namespace

TEST_F(ToolTest, TiffTilesPlanesJpegAndFloatsConvertAsPlainStrips) {
    ImageInfo info;
    info.width = 100, info.height = 70, info.colourChannels = 3, info.bits = 16;
    const auto pixels = Chart(info);
    WriteImage(path("plain.tif"), info, pixels);
    // Output at 16 bits keeps the low bytes in the comparison, where a small error in unpacking
    // floats would show.
    const std::string to = " -t builtin:wide-gamut --out-bits 16";
    ASSERT_EQ(tool("convert " + path("plain.tif") + " " + path("plain.png") + to).status, 0);
    ImageInfo out;
    const auto expected = ReadImage(path("plain.png"), out);
    for (const Layout &layout :
         {Layout{"tiled", true}, Layout{"planar", false, true}, Layout{"tiled-planar", true, true},
          Layout{"float", false, false, true}, Layout{"tiled-float", true, false, true}}) {
        const std::string file = path(std::string(layout.name) + ".tif");
        WriteLayout(file, info, pixels, layout);
        const ToolRun run = tool("convert " + file + " " + path("out.png") + to);
        ASSERT_EQ(run.status, 0) << layout.name << ": " << run.err;
        EXPECT_EQ(ReadImage(path("out.png"), out), expected) << layout.name;
    }
    // JPEG in TIFF (YCbCr, as cameras and scanners write it) comes out of libtiff as RGB.
    WriteLayout(path("jpeg.tif"), info, pixels, Layout{"jpeg", false, false, false, true});
    const ToolRun run =
        tool("convert " + path("jpeg.tif") + " " + path("jpeg.png") + " -t builtin:wide-gamut");
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(tool("convert " + path("plain.tif") + " " + path("plain8.png") +
                   " -t builtin:wide-gamut --out-bits 8")
                  .status,
              0);
    ImageInfo eight;
    // JPEG is lossy, so the pixels are held to an average error below 3 levels instead of
    // equality.
    EXPECT_LT(
        MeanDifference(ReadImage(path("jpeg.png"), out), ReadImage(path("plain8.png"), eight)),
        3.0);
}

// The two pages differ in size, so a converter that kept the first page's dimensions for the
// second would fail.
TEST_F(ToolTest, EveryPageOfATiffIsConvertedOrTheCountIsNamed) {
    ImageInfo first, second;
    first.width = 40, first.height = 30, first.colourChannels = 3, first.bits = 8;
    second = first;
    second.width = 24, second.height = 20;
    WriteImage(path("a.tif"), first, Chart(first));
    WriteImage(path("b.tif"), second, Chart(second));
    // Two pages, as tiffcp would join them.
    TIFF *out = TIFFOpen(path("two.tif").c_str(), "w");
    ASSERT_TRUE(out);
    for (const char *name : {"a.tif", "b.tif"}) {
        TIFF *in = TIFFOpen(path(name).c_str(), "r");
        ASSERT_TRUE(in);
        ImageInfo info;
        const auto pixels = ReadImage(path(name), info);
        // Each directory starts with its tags unset, so every page needs the full set again.
        TIFFSetField(out, TIFFTAG_IMAGEWIDTH, info.width);
        TIFFSetField(out, TIFFTAG_IMAGELENGTH, info.height);
        TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
        TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, uint16_t(3));
        TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(out, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        for (uint32_t y = 0; y < info.height; ++y)
            TIFFWriteScanline(out, const_cast<uint8_t *>(&pixels[info.rowBytes() * y]), y);
        // Ends this page; the fields set in the next round belong to a new directory.
        TIFFWriteDirectory(out);
        TIFFClose(in);
    }
    TIFFClose(out);

    const std::string cmyk = " -t " + kData + "/default_cmyk.icc";
    ToolRun run = tool("convert " + path("two.tif") + " " + path("two-cmyk.tif") + cmyk);
    ASSERT_EQ(run.status, 0) << run.err;
    for (const char *name : {"a", "b"})
        ASSERT_EQ(tool("convert " + path(std::string(name) + ".tif") + " " +
                       path(std::string(name) + "-cmyk.tif") + cmyk)
                      .status,
                  0);
    TIFF *both = TIFFOpen(path("two-cmyk.tif").c_str(), "r");
    ASSERT_TRUE(both);
    EXPECT_EQ(TIFFNumberOfDirectories(both), 2);
    TIFFClose(both);
    // Page by page, the pixels of each page converted alone.
    auto reader = qv2tool::OpenImageReader(path("two-cmyk.tif"), run.err);
    ASSERT_TRUE(reader) << run.err;
    for (const char *name : {"a", "b"}) {
        ImageInfo alone;
        const auto expected = ReadImage(path(std::string(name) + "-cmyk.tif"), alone);
        // The reader opens on the first page, so only the second needs a step forward, and the
        // pages must be read in file order.
        if (name[0] == 'b') {
            ASSERT_TRUE(reader->nextPage(run.err)) << run.err;
        }
        // The buffer below is sized from the page converted alone, so the widths must agree before
        // any rows are read into it.
        ASSERT_EQ(reader->info().width, alone.width);
        std::vector<uint8_t> page(alone.rowBytes() * alone.height);
        ASSERT_TRUE(reader->readRows(page.data(), alone.height, run.err)) << run.err;
        EXPECT_EQ(page, expected) << name;
    }

    // A format of one image refuses, naming the count.
    run = tool("convert " + path("two.tif") + " " + path("two.png"));
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("has 2 pages"), std::string::npos) << run.err;
    // The refusal must also leave no output file behind.
    EXPECT_FALSE(fs::exists(path("two.png")));
}

TEST_F(ToolTest, CutShortTilesPlanesFloatsAndWebpFailCleanly) {
    ImageInfo info;
    info.width = 100, info.height = 70, info.colourChannels = 3, info.bits = 16;
    const auto pixels = Chart(info);
    WriteLayout(path("tiled.tif"), info, pixels, Layout{"tiled", true});
    WriteLayout(path("planar.tif"), info, pixels, Layout{"planar", false, true});
    // Despite its name this layout is tiled as well, so the cuts fall in float tiles.
    WriteLayout(path("float.tif"), info, pixels, Layout{"float", true, false, true});
    ASSERT_EQ(tool("convert " + path("tiled.tif") + " " + path("whole.webp")).status, 0);
    for (const char *name : {"tiled.tif", "planar.tif", "float.tif", "whole.webp"}) {
        const auto whole = FileBytes(path(name));
        // Nine bytes leave one byte past the 8-byte TIFF header and end inside the 12-byte RIFF
        // header of WebP. The other lengths stop early, midway and just before the end: a
        // 7000-byte file is cut at 1400, 3500 and 6993.
        for (size_t cut : {size_t(9), whole.size() / 5, whole.size() / 2, whole.size() - 7}) {
            PutFile(path("cut") + fs::path(name).extension().string(),
                    std::vector<uint8_t>(whole.begin(), whole.begin() + long(cut)));
            const ToolRun run = tool("convert " + path("cut") +
                                     fs::path(name).extension().string() + " " + path("out.png"));
            // A cut may still leave a readable image, so success is allowed; a status other than 0
            // or 1 is not.
            EXPECT_TRUE(run.status == 0 || run.status == 1) << name << " cut at " << cut;
            if (run.status) {
                EXPECT_EQ(run.lines(), 1) << name << " cut at " << cut << run.err;
            }
        }
    }
}

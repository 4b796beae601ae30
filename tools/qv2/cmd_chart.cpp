/*
 * Paints a synthetic RGB chart and writes it as an image file tagged with the sRGB profile.
 * RunChart checks the command line, then asks ChartColour for the colour of each pixel in relative
 * coordinates and stores it as an 8- or 16-bit sample, holding a single row in memory. The image
 * goes to a path supplied by SafeOutput; the writer must finish and be destroyed before that
 * output is committed. Errors leave by exception ahead of the commit.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "commands.h"
#include "image_io.h"
#include "pixel_pipeline.h"
#include "safe_output.h"

namespace qv2tool {
namespace {

const char *const chartHelp =
    "usage: qv2 chart OUT [--size WxH] [-b|--bits 8|16]\n"
    "\n"
    "Writes an RGB test chart (PNG or TIFF by OUT's extension), tagged as builtin:srgb: a hue\n"
    "sweep from white through full colour to black, a grey ramp and the six primary and\n"
    "secondary ramps. Default size 1024x768, 8 bits.\n"
    "\n"
    "examples:\n"
    "  qv2 chart chart.png\n"
    "  qv2 chart big.tif --size 6000x4000 --bits 16\n";

// One chart pixel, each channel 0..1.
void ChartColour(double u, double v, double out[3]) {
    // The top 70 percent of the height is the hue sweep, the rest the ramps.
    if (v < 0.7) {
        // Hue across; from white (top) through the full colour (middle) to black (bottom).
        const double t = v / 0.7;
        const double h = u * 6.0;
        // At the right edge u = 1 gives h = 6, one past the table. The clamp keeps sector 5 with f
        // = 1, which is {1, 0, 0}, the same red as at the left edge.
        const int sector = std::min(int(h), 5);
        const double f = h - sector;
        double rgb[3];
        const double up = f, down = 1 - f;
        const double table[6][3] = {{1, up, 0},   {down, 1, 0}, {0, 1, up},
                                    {0, down, 1}, {up, 0, 1},   {1, 0, down}};
        std::memcpy(rgb, table[sector], sizeof rgb);
        // A channel that is 0 in the full colour is 0.5 at t = 0.25 and 0 from the middle down;
        // one that is 1 stays 1 to the middle and is 0.5 at t = 0.75.
        for (int c = 0; c < 3; ++c)
            out[c] = t < 0.5 ? 1 - (1 - rgb[c]) * (t * 2) : rgb[c] * (1 - (t - 0.5) * 2);
        return;
    }
    // Seven equal bands: v = 0.85 gives 3.5 and so band 3, blue. The bottom row, v = 1, would give
    // 7 and is clamped to 6.
    const int band = std::min(int((v - 0.7) / 0.3 * 7), 6);
    static const double tints[7][3] = {{1, 1, 1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1},
                                       {0, 1, 1}, {1, 0, 1}, {1, 1, 0}};
    // Dividing by 31 lets the last patch reach full colour. Only u = 1 goes beyond, to 32/31, and
    // is cut back to 1 below.
    const double step = std::floor(u * 32) / 31;  // 32 patches, easy to measure
    for (int c = 0; c < 3; ++c) out[c] = tints[band][c] * std::min(step, 1.0);
}

}  // namespace

int RunChart(Arguments &args) {
    if (WantsHelp(args, chartHelp)) return 0;
    uint32_t width = 1024, height = 768, bits = 8;
    const std::vector<std::string> operands =
        args.parse({{"--size", 0, true}, {"--bits", 'b', true}}, [&](const std::string &word) {
            if (word == "--size") {
                const std::string size = args.takeValue(word);
                // The lower limit of 2 also protects the division by width - 1 and height - 1 in
                // the pixel loop.
                if (std::sscanf(size.c_str(), "%ux%u", &width, &height) != 2 || width < 2 ||
                    height < 2 || width > 65536 || height > 65536)
                    throw UsageError{"option --size takes WxH, each from 2 to 65536"};
            } else {
                bits = args.takeNumber(word, 8, 16);
                if (bits != 8 && bits != 16) throw UsageError{"option --bits takes 8 or 16"};
            }
        });
    if (operands.size() > 1) throw UsageError{"unexpected argument " + operands[1]};
    const std::string output = operands.empty() ? std::string() : operands[0];
    if (output.empty()) throw UsageError{"expected OUT"};

    ImageFormat format;
    if (!FormatForPath(output, format))
        throw UsageError{output +
                         ": unknown image type: name the output .png, .tif, .tiff, .jpg or .jpeg"};
    SafeOutput target(output, {});
    OpenedProfile srgb;
    OpenProfile(ProfileName{"builtin:srgb"}, srgb);
    ImageInfo info;
    info.width = width;
    info.height = height;
    info.colourChannels = 3;
    info.bits = bits;
    info.icc = srgb.bytes;
    std::string error;
    auto writer = OpenImageWriter(target.path(), format, info, error);
    if (!writer) throw ToolError{output + ": " + error};
    std::vector<uint8_t> row(info.rowBytes());
    const double full = bits == 16 ? 65535.0 : 255.0;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            double rgb[3];
            ChartColour(double(x) / (width - 1), double(y) / (height - 1), rgb);
            // Adding 0.5 rounds to the nearest code: 0.5 at 8 bits is 127.5 + 0.5, stored as 128.
            for (int c = 0; c < 3; ++c)
                StoreSample(row.data(), size_t(x) * 3 + c, bits, uint32_t(rgb[c] * full + 0.5));
        }
        if (!writer->writeRows(row.data(), 1, error)) throw ToolError{output + ": " + error};
    }
    if (!writer->finish(error)) throw ToolError{output + ": " + error};
    writer.reset();
    target.commit();
    std::printf("wrote %s (%ux%u, %u bits)\n", output.c_str(), width, height, bits);
    return 0;
}

}  // namespace qv2tool

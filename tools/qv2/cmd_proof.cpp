#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "colour_difference.h"
#include "commands.h"
#include "image_io.h"
#include "memory_budget.h"
#include "pixel_pipeline.h"
#include "safe_output.h"

namespace qv2tool {
namespace {

const char *const proofHelp =
    "usage: qv2 proof IN OUT.png --printer PROFILE [options]\n"
    "\n"
    "Soft proof of an RGB image on a printer. OUT.png shows, side by side, the original as\n"
    "the screen shows it, the image as the printer would render it (source -> printer ->\n"
    "screen), and a heat map of the CIEDE2000 difference between the two, with a legend.\n"
    "\n"
    "  -p, --printer PROFILE the printer profile (required)\n"
    "  -f, --from PROFILE    source profile (default: embedded, else builtin:srgb)\n"
    "      --screen PROFILE  display profile (default: builtin:srgb)\n"
    "  -i, --intent NAME     rendering intent towards the printer (default relative)\n"
    "  -j, --threads N       worker threads (default: all cores)\n"
    "      --memory-limit S  memory for image buffers, e.g. 512M or 4G (default 1G)\n"
    "  -q, --quiet           no progress display\n"
    "      --progress        progress even when stderr is not a terminal\n"
    "\n"
    "example:\n"
    "  qv2 proof photo.png proof.png -p printer.icc -i perceptual\n";

constexpr uint32_t kGap = 8;
constexpr uint32_t kLegendHeight = 44;
constexpr double kScaleTop = 10.0;  // differences of 10 and more share the last colour

struct Rgb {
    uint8_t r, g, b;
};

Rgb HeatColour(double difference) {
    struct Stop {
        double at;
        Rgb colour;
    };
    static const Stop stops[] = {{0.0, {10, 10, 80}},
                                 {1.0, {0, 110, 230}},
                                 {2.3, {0, 190, 60}},
                                 {5.0, {250, 215, 0}},
                                 {10.0, {230, 20, 20}}};
    if (difference <= 0) return stops[0].colour;
    for (size_t i = 1; i < std::size(stops); ++i) {
        if (difference <= stops[i].at) {
            const double t = (difference - stops[i - 1].at) / (stops[i].at - stops[i - 1].at);
            const Rgb &a = stops[i - 1].colour, &b = stops[i].colour;
            return {uint8_t(a.r + t * (b.r - a.r) + 0.5), uint8_t(a.g + t * (b.g - a.g) + 0.5),
                    uint8_t(a.b + t * (b.b - a.b) + 0.5)};
        }
    }
    return stops[std::size(stops) - 1].colour;
}

// A 5 by 7 pixel font for the legend's labels.
struct Glyph {
    char c;
    uint8_t rows[7];
};
constexpr Glyph kFont[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
    {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
    {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'+', {0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
    {'d', {0x01, 0x01, 0x0D, 0x13, 0x11, 0x11, 0x0F}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {' ', {0, 0, 0, 0, 0, 0, 0}},
};

const Glyph *FindGlyph(char c) {
    for (const Glyph &g : kFont)
        if (g.c == c) return &g;
    return nullptr;
}

// Draws text at (x, y) of a legend strip `width` pixels wide, 8-bit RGB.
void DrawText(std::vector<uint8_t> &strip, uint32_t width, uint32_t x, uint32_t y,
              const char *text) {
    for (; *text; ++text, x += 6) {
        const Glyph *g = FindGlyph(*text);
        if (!g) continue;
        for (uint32_t row = 0; row < 7; ++row)
            for (uint32_t col = 0; col < 5; ++col)
                if (g->rows[row] & (0x10 >> col) && x + col < width && y + row < kLegendHeight) {
                    uint8_t *p = &strip[(size_t(y + row) * width + x + col) * 3];
                    p[0] = p[1] = p[2] = 0;
                }
    }
}

std::vector<uint8_t> MakeLegend(uint32_t width) {
    std::vector<uint8_t> strip(size_t(width) * kLegendHeight * 3, 235);
    const uint32_t left = 10, barTop = 6, barHeight = 14;
    const uint32_t barWidth = width > 2 * left + 40 ? width - 2 * left - 40 : 1;
    for (uint32_t x = 0; x < barWidth && left + x < width; ++x) {
        const Rgb c = HeatColour(kScaleTop * x / std::max(barWidth - 1, 1u));
        for (uint32_t y = barTop; y < barTop + barHeight; ++y) {
            uint8_t *p = &strip[(size_t(y) * width + left + x) * 3];
            p[0] = c.r, p[1] = c.g, p[2] = c.b;
        }
    }
    static const struct {
        double at;
        const char *label;
    } ticks[] = {{0, "0"}, {1, "1"}, {2.3, "2.3"}, {5, "5"}, {10, "10+"}};
    for (const auto &tick : ticks) {
        const uint32_t x = left + uint32_t(tick.at / kScaleTop * (barWidth - 1));
        for (uint32_t y = barTop + barHeight; y < barTop + barHeight + 4 && x < width; ++y) {
            uint8_t *p = &strip[(size_t(y) * width + x) * 3];
            p[0] = p[1] = p[2] = 0;
        }
        const uint32_t textWidth = uint32_t(std::strlen(tick.label)) * 6;
        DrawText(strip, width, x >= textWidth / 2 ? x - textWidth / 2 : 0, barTop + barHeight + 6,
                 tick.label);
    }
    if (left + barWidth + 4 < width) DrawText(strip, width, left + barWidth + 6, barTop + 4, "dE");
    return strip;
}

LabValue DecodeLab16(const uint16_t *codes) {
    return {DecodeNumber(codes[0], 0, kSignatureLab, 16),
            DecodeNumber(codes[1], 1, kSignatureLab, 16),
            DecodeNumber(codes[2], 2, kSignatureLab, 16)};
}

}  // namespace

int RunProof(Arguments &args) {
    if (WantsHelp(args, proofHelp)) return 0;
    ProfileName from, printer, screen{"builtin:srgb"};
    uint32_t intent = QV2_INTENT_RELATIVE;
    unsigned threads = DefaultThreadCount();
    ProgressMode progressMode = ProgressMode::Auto;
    std::vector<std::string> positional;
    while (!args.empty()) {
        if (!args.atOption()) {
            positional.push_back(args.take());
            continue;
        }
        const std::string word = args.take();
        if (word == "--from")
            from.text = args.takeValue(word);
        else if (word == "--printer")
            printer.text = args.takeValue(word);
        else if (word == "--screen")
            screen.text = args.takeValue(word);
        else if (word == "--intent")
            intent = ParseIntent(args.takeValue(word));
        else if (word == "--threads")
            threads = args.takeNumber(word, 1, 1024);
        else if (word == "--memory-limit")
            SetMemoryLimit(ParseMemorySize(args.takeValue(word), word));
        else if (word == "--quiet")
            progressMode = ProgressMode::Quiet;
        else if (word == "--progress")
            progressMode = ProgressMode::Always;
        else
            args.unknownOption();
    }
    if (positional.size() != 2) throw UsageError{"expected IN and OUT.png"};
    if (printer.text.empty()) throw UsageError{"--printer is required"};
    const std::string &input = positional[0], &output = positional[1];
    ImageFormat format;
    if (!FormatForPath(output, format))
        throw ToolError{output + ": unknown image type: name the output .png, .tif or .tiff"};
    std::vector<std::string> inputs{input};
    for (const ProfileName *name : {&from, &printer, &screen})
        if (!name->text.empty() && !name->builtin()) inputs.push_back(name->text);
    SafeOutput target(output, inputs);

    std::string error;
    auto reader = OpenImageReader(input, error);
    if (!reader) throw ToolError{input + ": " + error};
    const ImageInfo info = reader->info();
    if (info.colourChannels != 3) throw ToolError{input + ": the proof takes RGB images"};
    if (info.width > (1u << 28) / 3) throw ToolError{input + ": image too wide for a proof"};

    OpenedProfile source, press, display, lab;
    if (!from.text.empty())
        OpenProfile(from, source);
    else if (!info.icc.empty() && ProfileColourSpace(info.icc) == kSignatureRgb)
        OpenProfileBytes(info.icc, input + " (embedded profile)", source);
    else
        OpenProfile(ProfileName{"builtin:srgb"}, source);
    OpenProfile(printer, press);
    OpenProfile(screen, display);
    OpenProfile(ProfileName{"builtin:lab"}, lab);

    // Every transform runs at 16 bits; the picture is written at 8.
    TransformGuard toScreen(BuildTransform({&source, &display}, intent, QV2_BUILD_AUTO16));
    TransformGuard proofed(BuildTransform({&source, &press, &display}, intent, QV2_BUILD_AUTO16));
    TransformGuard toLab(BuildTransform({&source, &lab}, intent, QV2_BUILD_AUTO16));
    TransformGuard proofedLab(BuildTransform({&source, &press, &lab}, intent, QV2_BUILD_AUTO16));

    ImageInfo out;
    out.width = info.width * 3 + 2 * kGap;
    out.height = info.height + kLegendHeight;
    out.colourChannels = 3;
    out.bits = 8;
    out.icc = display.bytes;
    auto writer = OpenImageWriter(target.path(), format, out, error);
    if (!writer) throw ToolError{output + ": " + error};

    const uint32_t band = BandRows(info);
    const size_t width = info.width;
    const MemoryReservation reservation(
        SaturatingProduct(info.rowBytes(), band) + SaturatingProduct(width * band, 3 * 2, 5) +
            SaturatingProduct(out.width, 3, band),
        input + ": a proof of rows of " + std::to_string(info.width) + " pixels");

    const auto raw = RawBuffer(info.rowBytes() * band);
    const size_t samples16 = width * band * 3;
    const auto rgb = std::make_unique_for_overwrite<uint16_t[]>(samples16),
               a = std::make_unique_for_overwrite<uint16_t[]>(samples16),
               b = std::make_unique_for_overwrite<uint16_t[]>(samples16),
               labA = std::make_unique_for_overwrite<uint16_t[]>(samples16),
               labB = std::make_unique_for_overwrite<uint16_t[]>(samples16);
    const size_t rowsBytes = size_t(out.width) * 3 * band;
    const auto rows = RawBuffer(rowsBytes);
    WorkerPool pool(threads);  // after the buffers: when memory is short, they come first
    double worst = 0, total = 0;
    Progress progress(ShowProgress(progressMode, uint64_t(info.width) * info.height), output,
                      info.height, info.width);
    for (uint32_t row = 0; row < info.height; row += band) {
        const uint32_t count = std::min(band, info.height - row);
        const size_t pixels = width * count;
        if (!reader->readRows(raw.get(), count, error)) throw ToolError{input + ": " + error};
        const uint32_t samples = info.samples();
        for (size_t p = 0; p < pixels; ++p)
            for (uint32_t c = 0; c < 3; ++c)
                rgb[p * 3 + c] = uint16_t(
                    ChangeDepth(LoadSample(raw.get(), p * samples + c, info.bits), info.bits, 16));
        TranslateParallel(pool, toScreen.handle, rgb.get(), a.get(), pixels, 16);
        TranslateParallel(pool, proofed.handle, rgb.get(), b.get(), pixels, 16);
        TranslateParallel(pool, toLab.handle, rgb.get(), labA.get(), pixels, 16);
        TranslateParallel(pool, proofedLab.handle, rgb.get(), labB.get(), pixels, 16);
        std::fill_n(rows.get(), rowsBytes, uint8_t(235));
        for (uint32_t y = 0; y < count; ++y) {
            uint8_t *line = &rows[size_t(y) * out.width * 3];
            for (size_t x = 0; x < width; ++x) {
                const size_t p = size_t(y) * width + x;
                const double difference =
                    DeltaE2000(DecodeLab16(&labA[p * 3]), DecodeLab16(&labB[p * 3]));
                worst = std::max(worst, difference);
                total += difference;
                const Rgb heat = HeatColour(difference);
                for (uint32_t c = 0; c < 3; ++c) {
                    line[x * 3 + c] = Narrow(a[p * 3 + c]);
                    line[(width + kGap + x) * 3 + c] = Narrow(b[p * 3 + c]);
                }
                uint8_t *h = &line[(2 * (width + kGap) + x) * 3];
                h[0] = heat.r, h[1] = heat.g, h[2] = heat.b;
            }
        }
        if (!writer->writeRows(rows.get(), count, error)) throw ToolError{output + ": " + error};
        progress.update(row + count);
    }
    const std::vector<uint8_t> legend = MakeLegend(out.width);
    if (!writer->writeRows(legend.data(), kLegendHeight, error) || !writer->finish(error))
        throw ToolError{output + ": " + error};
    writer.reset();
    target.commit();
    std::printf("wrote %s: mean CIEDE2000 %.2f, largest %.2f\n", output.c_str(),
                total / (double(width) * info.height), worst);
    return 0;
}

}  // namespace qv2tool

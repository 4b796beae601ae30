#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "bitmap_font.h"
#include "colour_difference.h"
#include "commands.h"
#include "image_io.h"
#include "memory_budget.h"
#include "pixel_pipeline.h"
#include "profile_check.h"
#include "safe_output.h"

namespace qv2tool {
namespace {

const char *const proofHelp =
    "usage: qv2 proof IN OUT.png --printer PROFILE [options]\n"
    "\n"
    "Soft proof of a grey or RGB image on a printer. OUT.png shows, side by side, the original as\n"
    "the screen shows it, the image as the printer would render it (source -> printer ->\n"
    "screen), and a heat map of the CIEDE2000 difference between the two, each with its\n"
    "title, above a legend with the mean and largest difference.\n"
    "\n"
    "  -p, --printer PROFILE the printer profile (required)\n"
    "  -f, --from PROFILE    source profile (default: embedded, else builtin:srgb)\n"
    "      --screen PROFILE  display profile (default: builtin:srgb)\n"
    "  -i, --intent NAME     rendering intent towards the printer (default relative)\n"
    "  -j, --threads N       worker threads (default: all cores)\n"
    "      --max-size N      shrink the panels to at most N pixels wide and high\n"
    "                        (averaging; default: full size)\n"
    "      --memory-limit S  memory for image buffers, e.g. 512M or 4G (default 1G)\n"
    "  -q, --quiet           no progress display\n"
    "      --progress        progress even when stderr is not a terminal\n"
    "\n"
    "example:\n"
    "  qv2 proof photo.png proof.png -p printer.icc -i perceptual\n"
    "  qv2 proof big.tif preview.png -p printer.icc --max-size 800\n";

constexpr uint32_t kGap = 8;
constexpr uint8_t kBackground = 235;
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

// Text twice the font's size where it fits, else at its own.
uint32_t TextScale(uint32_t room, const std::string &widest) {
    return TextWidth(widest, 2) <= room ? 2 : 1;
}

// The strip above the panels: each panel's title, centred over it.
struct TitleStrip {
    static constexpr const char *kTitles[3] = {"ORIGINAL", "AS PRINTED", "DIFFERENCE"};
    uint32_t scale, height;
    explicit TitleStrip(uint32_t panelWidth)
        : scale(TextScale(panelWidth, "DIFFERENCE")), height(8 + kGlyphHeight * scale) {}

    std::vector<uint8_t> draw(uint32_t width, uint32_t panelWidth) const {
        std::vector<uint8_t> strip(size_t(width) * height * 3, kBackground);
        const Canvas canvas{strip.data(), width, height};
        for (uint32_t i = 0; i < 3; ++i) {
            const uint32_t left = i * (panelWidth + kGap);
            const uint32_t text = TextWidth(kTitles[i], scale);
            DrawText(canvas, left + (text < panelWidth ? (panelWidth - text) / 2 : 0), 4,
                     kTitles[i], scale);
        }
        return strip;
    }
};

// The strip below: the heat map's colour scale with its ticks, what it measures, and the mean
// and largest difference of this image.
struct Legend {
    uint32_t scale, barHeight, height;
    explicit Legend(uint32_t width)
        : scale(TextScale(width, "CIEDE2000 DIFFERENCE  MEAN 00.00  LARGEST 00.00")),
          barHeight(8 * scale),
          height(6 + barHeight + 4 + 3 + kGlyphHeight * scale + 6 + kGlyphHeight * scale + 6) {}

    std::vector<uint8_t> draw(uint32_t width, double mean, double largest) const {
        std::vector<uint8_t> strip(size_t(width) * height * 3, kBackground);
        const Canvas canvas{strip.data(), width, height};
        const uint32_t left = 10, barTop = 6;
        // Room on the right for the last tick's label to hang over the bar's end.
        const uint32_t margin = left + TextWidth("10+", scale) / 2 + 2;
        const uint32_t barWidth = width > left + margin + 10 ? width - left - margin : 1;
        auto paint = [&](uint32_t x, uint32_t y, Rgb c) {
            if (x >= width || y >= height) return;
            uint8_t *p = &strip[(size_t(y) * width + x) * 3];
            p[0] = c.r, p[1] = c.g, p[2] = c.b;
        };
        for (uint32_t x = 0; x < barWidth; ++x) {
            const Rgb c = HeatColour(kScaleTop * x / std::max(barWidth - 1, 1u));
            for (uint32_t y = barTop; y < barTop + barHeight; ++y) paint(left + x, y, c);
        }
        static const struct {
            double at;
            const char *label;
        } ticks[] = {{0, "0"}, {1, "1"}, {2.3, "2.3"}, {5, "5"}, {10, "10+"}};
        const uint32_t labelTop = barTop + barHeight + 4 + 3;
        for (const auto &tick : ticks) {
            const uint32_t x = left + uint32_t(tick.at / kScaleTop * (barWidth - 1));
            for (uint32_t y = barTop + barHeight; y < barTop + barHeight + 4; ++y)
                for (uint32_t dx = 0; dx < scale; ++dx) paint(x + dx, y, {0, 0, 0});
            const uint32_t text = TextWidth(tick.label, scale);
            DrawText(canvas, x >= text / 2 ? x - text / 2 : 0, labelTop, tick.label, scale);
        }
        char caption[96];
        std::snprintf(caption, sizeof caption, "CIEDE2000 DIFFERENCE  MEAN %.2f  LARGEST %.2f",
                      mean, largest);
        DrawText(canvas, left, labelTop + kGlyphHeight * scale + 6, caption, scale);
        return strip;
    }
};

LabValue DecodeLab16(const uint16_t *codes) {
    return {DecodeNumber(codes[0], 0, kSignatureLab, 16),
            DecodeNumber(codes[1], 1, kSignatureLab, 16),
            DecodeNumber(codes[2], 2, kSignatureLab, 16)};
}

// Shrinks rows of 16-bit RGB as they stream past by averaging boxes of source pixels: output
// row y takes source rows [y * H / h, (y + 1) * H / h), and likewise across.
class Shrinker {
  public:
    Shrinker(uint32_t sourceWidth, uint32_t sourceHeight, uint32_t width, uint32_t height)
        : sourceWidth_(sourceWidth),
          sourceHeight_(sourceHeight),
          width_(width),
          height_(height),
          sums_(size_t(width) * 3, 0),
          columns_(width, 0) {
        for (uint32_t x = 0; x < sourceWidth; ++x) ++columns_[Target(x, sourceWidth, width)];
    }

    // Adds source row `row`; true when it completes an output row, then written to `out`.
    bool add(const uint16_t *rgb, uint32_t row, uint16_t *out) {
        for (uint32_t x = 0; x < sourceWidth_; ++x) {
            uint64_t *sum = &sums_[size_t(Target(x, sourceWidth_, width_)) * 3];
            sum[0] += rgb[size_t(x) * 3], sum[1] += rgb[size_t(x) * 3 + 1];
            sum[2] += rgb[size_t(x) * 3 + 2];
        }
        ++rows_;
        const uint32_t y = Target(row, sourceHeight_, height_);
        const bool last = row + 1 == sourceHeight_ || Target(row + 1, sourceHeight_, height_) != y;
        if (!last) return false;
        for (uint32_t x = 0; x < width_; ++x) {
            const uint64_t count = uint64_t(columns_[x]) * rows_;
            for (uint32_t c = 0; c < 3; ++c)
                out[size_t(x) * 3 + c] = uint16_t((sums_[size_t(x) * 3 + c] + count / 2) / count);
        }
        std::fill(sums_.begin(), sums_.end(), 0);
        rows_ = 0;
        return true;
    }

  private:
    static uint32_t Target(uint32_t i, uint32_t from, uint32_t to) {
        return uint32_t(uint64_t(i) * to / from);
    }
    uint32_t sourceWidth_, sourceHeight_, width_, height_;
    std::vector<uint64_t> sums_;
    std::vector<uint32_t> columns_;
    uint32_t rows_ = 0;
};

}  // namespace

int RunProof(Arguments &args) {
    if (WantsHelp(args, proofHelp)) return 0;
    ProfileName from, printer, screen{"builtin:srgb"};
    uint32_t intent = QV2_INTENT_RELATIVE;
    unsigned threads = DefaultThreadCount();
    uint32_t maxSize = 0;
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
        else if (word == "--max-size")
            maxSize = args.takeNumber(word, 16, 1u << 20);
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
        throw UsageError{output +
                         ": unknown image type: name the output .png, .tif, .tiff, .jpg or .jpeg"};
    std::vector<std::string> inputs{input};
    for (const ProfileName *name : {&from, &printer, &screen})
        if (!name->text.empty() && !name->builtin()) inputs.push_back(name->text);
    SafeOutput target(output, inputs);

    std::string error;
    auto reader = OpenImageReader(input, error);
    if (!reader) throw ToolError{input + ": " + error};
    const ImageInfo info = reader->info();
    if (info.colourChannels != 3 && info.colourChannels != 1)
        throw ToolError{input + ": the proof takes grey and RGB images"};

    // The panels' size: the image's, or shrunk to fit --max-size with its proportions.
    uint32_t panelWidth = info.width, panelHeight = info.height;
    const uint32_t longest = std::max(info.width, info.height);
    const bool shrink = maxSize && longest > maxSize;
    if (shrink) {
        panelWidth = std::max<uint32_t>(1, uint32_t(uint64_t(info.width) * maxSize / longest));
        panelHeight = std::max<uint32_t>(1, uint32_t(uint64_t(info.height) * maxSize / longest));
    }
    if (panelWidth > (1u << 28) / 3) throw ToolError{input + ": image too wide for a proof"};

    OpenedProfile source, press, display, lab;
    OpenSourceProfile(info, input, from, true, source);
    OpenProfile(printer, press);
    OpenProfile(screen, display);
    OpenProfile(ProfileName{"builtin:lab"}, lab);

    // Every transform runs at 16 bits; the picture is written at 8.
    TransformGuard toScreen(BuildTransform({&source, &display}, intent, QV2_BUILD_AUTO16));
    TransformGuard proofed(BuildTransform({&source, &press, &display}, intent, QV2_BUILD_AUTO16));
    TransformGuard toLab(BuildTransform({&source, &lab}, intent, QV2_BUILD_AUTO16));
    TransformGuard proofedLab(BuildTransform({&source, &press, &lab}, intent, QV2_BUILD_AUTO16));

    ImageInfo out;
    out.width = panelWidth * 3 + 2 * kGap;
    const TitleStrip titles(panelWidth);
    const Legend legend(out.width);
    out.height = titles.height + panelHeight + legend.height;
    out.colourChannels = 3;
    out.bits = 8;
    out.icc = display.bytes;

    // Source rows come in bands; panel rows (shrunk or not) gather in a band of their own,
    // which goes through the four transforms and out when full.
    const uint32_t sourceBand = BandRows(info);
    ImageInfo panel = info;
    panel.width = panelWidth;
    panel.alpha = false;
    panel.bits = 16;
    const uint32_t band = BandRows(panel);
    const size_t width = panelWidth;
    const size_t samples16 = width * band * 3;
    // The title strip is drawn and written before the bands exist and the legend after them,
    // one strip at a time; for a very wide image a strip outweighs the bands.
    const MemoryReservation reservation(
        SaturatingProduct(info.rowBytes(), sourceBand) + SaturatingProduct(info.width, 3 * 2) +
            SaturatingProduct(samples16, 2, 5) + SaturatingProduct(out.width, 3, band) +
            SaturatingProduct(width, 3 * 8) +
            SaturatingProduct(out.width, 3, std::max(titles.height, legend.height)),
        input + ": a proof of rows of " + std::to_string(info.width) + " pixels");
    auto writer = OpenImageWriter(target.path(), format, out, error);
    if (!writer) throw ToolError{output + ": " + error};
    {
        const std::vector<uint8_t> titleRows = titles.draw(out.width, panelWidth);
        if (!writer->writeRows(titleRows.data(), titles.height, error))
            throw ToolError{output + ": " + error};
    }
    const auto raw = RawBuffer(info.rowBytes() * sourceBand);
    std::vector<uint16_t> sourceRow(size_t(info.width) * 3);
    const auto rgb = std::make_unique_for_overwrite<uint16_t[]>(samples16),
               a = std::make_unique_for_overwrite<uint16_t[]>(samples16),
               b = std::make_unique_for_overwrite<uint16_t[]>(samples16),
               labA = std::make_unique_for_overwrite<uint16_t[]>(samples16),
               labB = std::make_unique_for_overwrite<uint16_t[]>(samples16);
    const size_t rowsBytes = size_t(out.width) * 3 * band;
    const auto rows = RawBuffer(rowsBytes);
    std::unique_ptr<Shrinker> shrinker;
    if (shrink)
        shrinker = std::make_unique<Shrinker>(info.width, info.height, panelWidth, panelHeight);
    WorkerPool pool(threads);  // after the buffers: when memory is short, they come first

    double worst = 0, total = 0;
    uint32_t pending = 0;  // panel rows gathered in `rgb`
    auto flush = [&] {
        if (!pending) return;
        const size_t pixels = width * pending;
        TranslateParallel(pool, toScreen.handle, rgb.get(), a.get(), pixels, 16);
        TranslateParallel(pool, proofed.handle, rgb.get(), b.get(), pixels, 16);
        TranslateParallel(pool, toLab.handle, rgb.get(), labA.get(), pixels, 16);
        TranslateParallel(pool, proofedLab.handle, rgb.get(), labB.get(), pixels, 16);
        std::fill_n(rows.get(), rowsBytes, kBackground);
        for (uint32_t y = 0; y < pending; ++y) {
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
        if (!writer->writeRows(rows.get(), pending, error)) throw ToolError{output + ": " + error};
        pending = 0;
    };

    Progress progress(ShowProgress(progressMode, uint64_t(info.width) * info.height), output,
                      info.height, info.width);
    const uint32_t inSamples = info.samples();
    const bool grey = info.colourChannels == 1;  // repeated into R, G and B
    for (uint32_t row = 0; row < info.height; row += sourceBand) {
        const uint32_t count = std::min(sourceBand, info.height - row);
        if (!reader->readRows(raw.get(), count, error)) throw ToolError{input + ": " + error};
        for (uint32_t r = 0; r < count; ++r) {
            const uint8_t *line = raw.get() + info.rowBytes() * r;
            uint16_t *target16 = shrinker ? sourceRow.data() : &rgb[size_t(pending) * width * 3];
            for (size_t x = 0; x < info.width; ++x)
                for (uint32_t c = 0; c < 3; ++c)
                    target16[x * 3 + c] = uint16_t(
                        ChangeDepth(LoadSample(line, x * inSamples + (grey ? 0 : c), info.bits),
                                    info.bits, 16));
            if (!shrinker ||
                shrinker->add(sourceRow.data(), row + r, &rgb[size_t(pending) * width * 3]))
                if (++pending == band) flush();
        }
        progress.update(row + count);
    }
    flush();
    const double mean = total / (double(width) * panelHeight);
    const std::vector<uint8_t> legendRows = legend.draw(out.width, mean, worst);
    if (!writer->writeRows(legendRows.data(), legend.height, error) || !writer->finish(error))
        throw ToolError{output + ": " + error};
    writer.reset();
    target.commit();
    std::printf("wrote %s: mean CIEDE2000 %.2f, largest %.2f\n", output.c_str(), mean, worst);
    return 0;
}

}  // namespace qv2tool

/*
 * Builds a picture that sets an image as the screen shows it beside its simulated print and a map
 * of their colour difference. RunProof reads the source in bands: WidenRow makes 16-bit rows, a
 * Shrinker averages them when the panels are smaller, and a ProofBand gathers, transforms and
 * draws them. Output rows are written from top to bottom, so the titles go first and the legend
 * last, once the mean and largest difference are known. Commit follows the writer's finish, so an
 * earlier exception leaves it uncalled.
 */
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
    "Soft proof of a grey, RGB or CMYK image on a printer. OUT.png shows, side by side, the\n"
    "original as the screen shows it, the image as the printer would render it (source ->\n"
    "printer -> screen), and a heat map of the CIEDE2000 difference between the two, each\n"
    "with its title, above a legend with the mean and largest difference.\n"
    "\n"
    "  -p, --printer PROFILE the printer profile (required)\n"
    "  -f, --from PROFILE    source profile (default: embedded, else builtin:srgb for RGB\n"
    "                        and builtin:grey for grey; a CMYK image needs one of the two)\n"
    "      --screen PROFILE  display profile (default: builtin:srgb)\n"
    "  -i, --intent NAME     perceptual (default), relative, saturation, absolute\n"
    "      --precision P     " QV2_TOOL_PRECISION_WORDS
    "\n"
    "      --bpc             black-point compensation\n"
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

// Pixels between panels. TitleStrip::draw, ProofBand::flush and out.width in RunProof must agree
// on it: with panels of 800 the picture is 2416 wide and the panels start at 0, 808 and 1616.
constexpr uint32_t kGap = 8;
constexpr uint8_t kBackground = 235;
constexpr double kScaleTop = 10.0;  // differences of 10 and more share the last colour

struct Rgb {
    uint8_t r, g, b;
};

// Blends linearly between the two stops around the difference. For 0.5, t is 0.5 between the first
// two stops, and {10, 10, 80} and {0, 110, 230} give {5, 60, 155}. Zero or less takes the first
// colour, more than 10 the last. The search relies on the stops being in ascending order.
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
            // The cast truncates, so adding 0.5 rounds to the nearest value. With t between 0 and
            // 1 the result stays between the two stops and fits a byte.
            return {uint8_t(a.r + t * (b.r - a.r) + 0.5), uint8_t(a.g + t * (b.g - a.g) + 0.5),
                    uint8_t(a.b + t * (b.b - a.b) + 0.5)};
        }
    }
    return stops[std::size(stops) - 1].colour;
}

// Text twice the font's size where it fits, else at its own.
uint32_t TextScale(uint32_t room, const std::string &widest) {
    // Scale 1 comes back without a check that it fits, so callers must cope with text wider than
    // the room.
    return TextWidth(widest, 2) <= room ? 2 : 1;
}

// The strip above the panels: each panel's title, centred over it.
struct TitleStrip {
    static constexpr const char *kTitles[3] = {"ORIGINAL", "AS PRINTED", "DIFFERENCE"};
    // Members are initialised in the order declared here, and height is computed from scale, so
    // scale must stay first.
    uint32_t scale, height;
    // One title is measured for all three, so they share a scale. The 8 extra rows are 4 above the
    // text, where draw places it, and 4 below.
    explicit TitleStrip(uint32_t panelWidth)
        : scale(TextScale(panelWidth, "DIFFERENCE")), height(8 + kGlyphHeight * scale) {}

    std::vector<uint8_t> draw(uint32_t width, uint32_t panelWidth) const {
        std::vector<uint8_t> strip(size_t(width) * height * 3, kBackground);
        const Canvas canvas{strip.data(), width, height};
        for (uint32_t i = 0; i < 3; ++i) {
            const uint32_t left = i * (panelWidth + kGap);
            const uint32_t text = TextWidth(kTitles[i], scale);
            // The comparison guards an unsigned subtraction: a title wider than its panel starts
            // at the panel's left edge instead of at a huge wrapped offset.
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
    // The sample caption with two-digit numbers picks the scale. The height adds up what draw lays
    // out: 6 rows, the bar, 4 for ticks, 3 of space, the labels, 6, the caption and 6. At scale 2
    // that is 41 rows plus four glyph heights. A change to the layout in draw must be made here
    // too.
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
        // On a narrow picture the bar shrinks to one column, since the plain subtraction could
        // wrap around.
        const uint32_t barWidth = width > left + margin + 10 ? width - left - margin : 1;
        auto paint = [&](uint32_t x, uint32_t y, Rgb c) {
            // Drops pixels outside the strip. On a narrow picture a thick tick could otherwise
            // write past the row's end into the next row, or past the buffer.
            if (x >= width || y >= height) return;
            uint8_t *p = &strip[(size_t(y) * width + x) * 3];
            p[0] = c.r, p[1] = c.g, p[2] = c.b;
        };
        for (uint32_t x = 0; x < barWidth; ++x) {
            // Spreads 0 to 10 over the bar so that its last column lands on the top of the scale.
            // The max avoids dividing by zero when the bar is one column wide.
            const Rgb c = HeatColour(kScaleTop * x / std::max(barWidth - 1, 1u));
            for (uint32_t y = barTop; y < barTop + barHeight; ++y) paint(left + x, y, c);
        }
        static const struct {
            double at;
            const char *label;
        } ticks[] = {{0, "0"}, {1, "1"}, {2.3, "2.3"}, {5, "5"}, {10, "10+"}};
        const uint32_t labelTop = barTop + barHeight + 4 + 3;
        for (const auto &tick : ticks) {
            // Uses the same scale as the bar's colours, so a tick stands under the colour it
            // names. With a bar of 401 columns, tick 5 falls on column 200, which was painted with
            // HeatColour(5.0).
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

// Shrinks rows of 16-bit pixels of `channels` samples as they stream past by averaging boxes of
// source pixels: output row y takes source rows [y * H / h, (y + 1) * H / h), and likewise across.
class Shrinker {
  public:
    Shrinker(uint32_t sourceWidth, uint32_t sourceHeight, uint32_t width, uint32_t height,
             uint32_t channels)
        : sourceWidth_(sourceWidth),
          sourceHeight_(sourceHeight),
          width_(width),
          height_(height),
          channels_(channels),
          sums_(size_t(width) * channels, 0),
          columns_(width, 0) {
        // Counts how many source columns fall into each output column, as boxes can differ by one.
        // Shrinking 5 columns to 2 sends 0, 1 and 2 to the first and 3 and 4 to the second, giving
        // counts of 3 and 2. The output must not be larger than the source, or some count would be
        // zero and add would divide by it.
        for (uint32_t x = 0; x < sourceWidth; ++x) ++columns_[Target(x, sourceWidth, width)];
    }

    // Adds source row `row`; true when it completes an output row, then written to `out`.
    bool add(const uint16_t *pixels, uint32_t row, uint16_t *out) {
        for (uint32_t x = 0; x < sourceWidth_; ++x) {
            uint64_t *sum = &sums_[size_t(Target(x, sourceWidth_, width_)) * channels_];
            for (uint32_t c = 0; c < channels_; ++c) sum[c] += pixels[size_t(x) * channels_ + c];
        }
        ++rows_;
        const uint32_t y = Target(row, sourceHeight_, height_);
        // A box ends at the last source row, or when the next row maps to another output row. Rows
        // must therefore arrive in order from 0. Until the box ends, out is left untouched and the
        // sums are carried over to the next call.
        const bool last = row + 1 == sourceHeight_ || Target(row + 1, sourceHeight_, height_) != y;
        if (!last) return false;
        for (uint32_t x = 0; x < width_; ++x) {
            // The box's area in source pixels. Adding half of it before dividing rounds to
            // nearest: samples 10, 10 and 12 sum to 32, and (32 + 1) / 3 gives 11 where plain
            // division would give 10.
            const uint64_t count = uint64_t(columns_[x]) * rows_;
            for (uint32_t c = 0; c < channels_; ++c)
                out[size_t(x) * channels_ + c] =
                    uint16_t((sums_[size_t(x) * channels_ + c] + count / 2) / count);
        }
        // Sums and row count start afresh for the next box, while columns_ stays, being the same
        // for all rows.
        std::fill(sums_.begin(), sums_.end(), 0);
        rows_ = 0;
        return true;
    }

  private:
    static uint32_t Target(uint32_t i, uint32_t from, uint32_t to) {
        // Multiplies in 64 bits, because the product of a position and a size can exceed 32.
        return uint32_t(uint64_t(i) * to / from);
    }
    uint32_t sourceWidth_, sourceHeight_, width_, height_, channels_;
    std::vector<uint64_t> sums_;
    std::vector<uint32_t> columns_;
    uint32_t rows_ = 0;
};

// What the command line asks of a proof.
struct ProofOptions {
    std::string input, output;
    // An empty from means that no source profile was given, and an empty printer is refused after
    // parsing.
    ProfileName from, printer, screen{"builtin:srgb"};
    ChainOptions chain;  // --intent, --precision and --bpc
    unsigned threads = DefaultThreadCount();
    uint32_t maxSize = 0;
    ProgressMode progress = ProgressMode::Auto;
};

ProofOptions ParseProofOptions(Arguments &args) {
    static const OptionList proofOptions = {
        {"--from", 'f', true},       {"--printer", 'p', true}, {"--screen", 0, true},
        {"--intent", 'i', true},     {"--threads", 'j', true}, {"--max-size", 0, true},
        {"--memory-limit", 0, true}, {"--quiet", 'q', false},  {"--progress", 0, false},
        {"--precision", 0, true},    {"--bpc", 0, false},
    };
    ProofOptions options;
    const std::vector<std::string> positional =
        args.parse(proofOptions, [&](const std::string &word) {
            // The callback takes an option's value from args itself. --memory-limit is not stored
            // in options but applied at once, which puts it ahead of the reservation in RunProof.
            // Of --quiet and --progress, the later one wins.
            if (word == "--from")
                options.from.text = args.takeValue(word);
            else if (word == "--printer")
                options.printer.text = args.takeValue(word);
            else if (word == "--screen")
                options.screen.text = args.takeValue(word);
            else if (word == "--threads")
                options.threads = args.takeNumber(word, 1, 1024);
            else if (word == "--max-size")
                options.maxSize = args.takeNumber(word, 16, 1u << 20);
            else if (word == "--memory-limit")
                SetMemoryLimit(ParseMemorySize(args.takeValue(word), word));
            else if (word == "--quiet")
                options.progress = ProgressMode::Quiet;
            else if (word == "--progress")
                options.progress = ProgressMode::Always;
            else
                TakeChainOption(args, word, options.chain);
        });
    if (positional.size() != 2) throw UsageError{"expected IN and OUT.png"};
    if (options.printer.text.empty()) throw UsageError{"--printer is required"};
    options.input = positional[0];
    options.output = positional[1];
    return options;
}

// The panels' size: the image's, or shrunk to fit --max-size with its proportions.
struct PanelSize {
    uint32_t width, height;
    bool shrunk;
};

// Scales both sides by maxSize over the longer one, in 64 bits. A 6000 x 4000 image with a maximum
// of 800 becomes 800 x 533. A very thin image would round down to nothing, so a side is at least
// 1: 10000 x 5 becomes 800 x 1. A maxSize of 0 means no limit, and images are not enlarged.
PanelSize PanelSizeFor(const ImageInfo &info, uint32_t maxSize) {
    const uint32_t longest = std::max(info.width, info.height);
    if (!maxSize || longest <= maxSize) return {info.width, info.height, false};
    return {std::max<uint32_t>(1, uint32_t(uint64_t(info.width) * maxSize / longest)),
            std::max<uint32_t>(1, uint32_t(uint64_t(info.height) * maxSize / longest)), true};
}

// The four views of each pixel: on the screen, printed then on the screen, and both in Lab for
// the difference. All run at 16 bits; the picture is written at 8.
struct ProofTransforms {
    // Declared before the transforms, so that the transforms are destroyed before the profiles
    // they were built from.
    OpenedProfile source, press, display, lab;
    std::unique_ptr<TransformGuard> toScreen, proofed, toLab, proofedLab;

    ProofTransforms(const ProofOptions &options, const ImageInfo &info) {
        OpenSourceProfile(info, options.input, options.from, true, source);
        OpenProfile(options.printer, press);
        OpenProfile(options.screen, display);
        OpenProfile(ProfileName{"builtin:lab"}, lab);
        const uint32_t intent = options.chain.intent;
        const int32_t mode = QV2_BUILD_AUTO16 | PrecisionFlags(options.chain);
        auto build = [&](std::vector<OpenedProfile *> chain) {
            return std::make_unique<TransformGuard>(BuildTransform(chain, intent, mode));
        };
        toScreen = build({&source, &display});
        proofed = build({&source, &press, &display});
        // Both Lab chains leave out the display profile, so the measured difference does not
        // depend on --screen; that choice affects the first two panels and the profile written
        // with the picture.
        toLab = build({&source, &lab});
        proofedLab = build({&source, &press, &lab});
        // The band buffers hold three samples per output pixel, so a display with another count
        // would not fit them. Checking toScreen is enough for proofed too, as both chains end in
        // the same display.
        if (QV2GetOutputChannels(toScreen->handle) != 3)
            throw ToolError{options.screen.text + ": the screen profile must be an RGB one"};
    }
};

// Panel rows gathered in a band of 16-bit source pixels, put through the four transforms and
// drawn side by side when the band is full; the mean and largest difference are kept.
class ProofBand {
  public:
    ProofBand(ProofTransforms &transforms, uint32_t panelWidth, uint32_t outWidth, uint32_t band,
              uint32_t channels, WorkerPool &pool)
        : transforms_(transforms),
          width_(panelWidth),
          outWidth_(outWidth),
          band_(band),
          channels_(channels),
          pool_(pool),
          source_(std::make_unique_for_overwrite<uint16_t[]>(size_t(panelWidth) * band * channels)),
          screen_(Buffer()),
          printed_(Buffer()),
          labScreen_(Buffer()),
          labPrinted_(Buffer()),
          rows_(RawBuffer(size_t(outWidth) * 3 * band)) {}

    // The memory a band of `band` rows takes, for the reservation made before it.
    static uint64_t Bytes(uint32_t panelWidth, uint32_t outWidth, uint32_t band,
                          uint32_t channels) {
        // Two bytes for each sample of the source band and of the four three-channel results, then
        // the 8-bit output rows. For a panel 1000 wide, 10 rows and 3 channels that is 10000 * 30
        // plus 3016 * 3 * 10, or 390480 bytes. It must follow any change to the buffers.
        return SaturatingProduct(size_t(panelWidth) * band, 2 * (channels + 4 * 3)) +
               SaturatingProduct(outWidth, 3, band);
    }

    // Gives the slot for the next row without claiming it; rowAdded does that once the row is
    // filled. It must not be written through when the band is full, so the caller flushes first.
    uint16_t *nextRow() { return &source_[size_t(pending_) * width_ * channels_]; }
    bool full() const { return pending_ == band_; }
    void rowAdded() { ++pending_; }

    // Translates and draws the rows gathered, and hands them to `writer`.
    void flush(ImageWriter &writer, const std::string &output) {
        // Lets the caller flush once more at the end, even when the last row has just filled and
        // emptied the band.
        if (!pending_) return;
        const size_t pixels = size_t(width_) * pending_;
        TranslateParallel(pool_, transforms_.toScreen->handle, source_.get(), screen_.get(), pixels,
                          16);
        TranslateParallel(pool_, transforms_.proofed->handle, source_.get(), printed_.get(), pixels,
                          16);
        TranslateParallel(pool_, transforms_.toLab->handle, source_.get(), labScreen_.get(), pixels,
                          16);
        TranslateParallel(pool_, transforms_.proofedLab->handle, source_.get(), labPrinted_.get(),
                          pixels, 16);
        // The panels overwrite their own parts of this fill, and what remains visible is the gaps
        // between them.
        std::fill_n(rows_.get(), size_t(outWidth_) * 3 * band_, kBackground);
        for (uint32_t y = 0; y < pending_; ++y) {
            uint8_t *line = &rows_[size_t(y) * outWidth_ * 3];
            for (size_t x = 0; x < width_; ++x) {
                const size_t p = size_t(y) * width_ + x;
                const double difference =
                    DeltaE2000(DecodeLab16(&labScreen_[p * 3]), DecodeLab16(&labPrinted_[p * 3]));
                // Measured on panel pixels, after any shrinking, so fine detail averaged away by
                // --max-size no longer counts towards either figure.
                largest = std::max(largest, difference);
                total += difference;
                const Rgb heat = HeatColour(difference);
                for (uint32_t c = 0; c < 3; ++c) {
                    line[x * 3 + c] = Narrow(screen_[p * 3 + c]);
                    line[(width_ + kGap + x) * 3 + c] = Narrow(printed_[p * 3 + c]);
                }
                uint8_t *h = &line[(2 * (width_ + kGap) + x) * 3];
                h[0] = heat.r, h[1] = heat.g, h[2] = heat.b;
            }
        }
        std::string error;
        if (!writer.writeRows(rows_.get(), pending_, error)) throw ToolError{output + ": " + error};
        pending_ = 0;
    }

    // Running figures over all flushes, which flush does not reset. They are complete only after
    // the last one, when RunProof reads them.
    double total = 0, largest = 0;

  private:
    std::unique_ptr<uint16_t[]> Buffer() const {
        // The memory starts uninitialised, which works because flush reads only the pixels the
        // transforms have just filled. The sizes come from width_ and band_, so those members must
        // stay declared before the buffers.
        return std::make_unique_for_overwrite<uint16_t[]>(size_t(width_) * band_ * 3);
    }
    ProofTransforms &transforms_;
    uint32_t width_, outWidth_, band_, channels_;
    WorkerPool &pool_;
    std::unique_ptr<uint16_t[]> source_, screen_, printed_, labScreen_, labPrinted_;
    std::unique_ptr<uint8_t[]> rows_;
    uint32_t pending_ = 0;
};

// One row of the image as 16-bit samples of the transforms' input (grey repeated into R, G, B).
void WidenRow(const uint8_t *line, const ImageInfo &info, uint32_t channels, uint16_t *out) {
    // The step from pixel to pixel covers all the samples the file stores, while only the first
    // channels of them are read, so alpha is passed over. For grey, sample 0 serves each channel.
    const uint32_t samples = info.samples();
    const bool grey = info.colourChannels == 1;
    for (size_t x = 0; x < info.width; ++x)
        for (uint32_t c = 0; c < channels; ++c)
            out[x * channels + c] = uint16_t(ChangeDepth(
                LoadSample(line, x * samples + (grey ? 0 : c), info.bits), info.bits, 16));
}

}  // namespace

int RunProof(Arguments &args) {
    if (WantsHelp(args, proofHelp)) return 0;
    const ProofOptions options = ParseProofOptions(args);
    const std::string &input = options.input, &output = options.output;
    ImageFormat format;
    if (!FormatForPath(output, format))
        throw UsageError{output +
                         ": unknown image type: name the output .png, .tif, .tiff, .jpg, "
                         ".jpeg or .webp"};
    // Profile files are listed along with the image, so that the output is checked against them
    // too. Builtin names and an absent --from are not files and are left out.
    std::vector<std::string> inputs{input};
    for (const ProfileName *name : {&options.from, &options.printer, &options.screen})
        if (!name->text.empty() && !name->builtin()) inputs.push_back(name->text);
    SafeOutput target(output, inputs);

    std::string error;
    auto reader = OpenImageReader(input, error);
    if (!reader) throw ToolError{input + ": " + error};
    const ImageInfo info = reader->info();
    const PanelSize panel = PanelSizeFor(info, options.maxSize);
    // Keeps the output row's byte count within 32 bits: at the limit of 89478485 the picture is
    // 268435471 pixels wide, and three bytes for each still fit.
    if (panel.width > (1u << 28) / 3) throw ToolError{input + ": image too wide for a proof"};
    ProofTransforms transforms(options, info);
    // Taken from the transform, not the image: a grey image under a three-channel source profile
    // needs three samples per pixel.
    const uint32_t channels = QV2GetInputChannels(transforms.toScreen->handle);

    ImageInfo out;
    out.width = panel.width * 3 + 2 * kGap;
    const TitleStrip titles(panel.width);
    const Legend legend(out.width);
    out.height = titles.height + panel.height + legend.height;
    out.colourChannels = 3;
    out.bits = 8;
    // The first two panels are in the display profile's colours, so that profile goes with the
    // picture.
    out.icc = transforms.display.bytes;

    // Source rows come in bands; panel rows (shrunk or not) gather in a band of their own.
    const uint32_t sourceBand = BandRows(info);
    // Describes a row as ProofBand holds it, not as the file does: panel width, the transform's
    // channels, 16 bits and no alpha. The two band heights can therefore differ.
    ImageInfo panelInfo = info;
    panelInfo.width = panel.width;
    panelInfo.colourChannels = channels;
    panelInfo.alpha = false;
    panelInfo.bits = 16;
    const uint32_t band = BandRows(panelInfo);
    // The title strip is drawn and written before the bands exist and the legend after them,
    // one strip at a time; for a very wide image a strip outweighs the bands.
    const MemoryReservation reservation(
        SaturatingProduct(info.rowBytes(), sourceBand) +
            SaturatingProduct(info.width, channels * 2) +
            ProofBand::Bytes(panel.width, out.width, band, channels) +
            SaturatingProduct(panel.width, channels * 8) +
            SaturatingProduct(out.width, 3, std::max(titles.height, legend.height)),
        input + ": a proof of rows of " + std::to_string(info.width) + " pixels");
    auto writer = OpenImageWriter(target.path(), format, out, error);
    if (!writer) throw ToolError{output + ": " + error};
    {
        // The inner block frees the title rows before the band buffers are allocated, as the
        // reservation above assumes.
        const std::vector<uint8_t> titleRows = titles.draw(out.width, panel.width);
        if (!writer->writeRows(titleRows.data(), titles.height, error))
            throw ToolError{output + ": " + error};
    }
    const auto raw = RawBuffer(info.rowBytes() * sourceBand);
    // Holds one full-width row on its way into the Shrinker; without shrinking, rows are widened
    // straight into the band.
    std::vector<uint16_t> sourceRow(size_t(info.width) * channels);
    std::unique_ptr<Shrinker> shrinker;
    if (panel.shrunk)
        shrinker = std::make_unique<Shrinker>(info.width, info.height, panel.width, panel.height,
                                              channels);
    WorkerPool pool(options.threads);  // after the buffers: when memory is short, they come first
    ProofBand rows(transforms, panel.width, out.width, band, channels, pool);

    Progress progress(ShowProgress(options.progress, uint64_t(info.width) * info.height), output,
                      info.height, info.width);
    for (uint32_t row = 0; row < info.height; row += sourceBand) {
        const uint32_t count = std::min(sourceBand, info.height - row);
        if (!reader->readRows(raw.get(), count, error)) throw ToolError{input + ": " + error};
        for (uint32_t r = 0; r < count; ++r) {
            WidenRow(raw.get() + info.rowBytes() * r, info, channels,
                     shrinker ? sourceRow.data() : rows.nextRow());
            // Most source rows may only add to a sum. The slot from nextRow is then not filled, so
            // rowAdded is skipped and the same slot is offered again.
            if (shrinker && !shrinker->add(sourceRow.data(), row + r, rows.nextRow())) continue;
            rows.rowAdded();
            // Flushing as soon as the band fills keeps the next nextRow within the buffer.
            if (rows.full()) rows.flush(*writer, output);
        }
        progress.update(row + count);
    }
    // Writes the rows left in a partly filled band, and must come before the mean is taken and the
    // legend drawn.
    rows.flush(*writer, output);
    const double mean = rows.total / (double(panel.width) * panel.height);
    const std::vector<uint8_t> legendRows = legend.draw(out.width, mean, rows.largest);
    if (!writer->writeRows(legendRows.data(), legend.height, error) || !writer->finish(error))
        throw ToolError{output + ": " + error};
    // The writer is destroyed before commit, so that it no longer holds the output when the target
    // puts it in place.
    writer.reset();
    target.commit();
    std::printf("wrote %s: mean CIEDE2000 %.2f, largest %.2f\n", output.c_str(), mean,
                rows.largest);
    return 0;
}

}  // namespace qv2tool

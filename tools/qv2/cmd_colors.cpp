/*
 * Translates single colours through a chain of profiles and prints each as a line of input
 * numbers, an arrow and output numbers. RunColors parses the options, opens the chain, settles the
 * precision and builds one transform, which then serves every colour. The colours come from the
 * arguments, or from stdin when there are none. TranslateColour checks and encodes the numbers for
 * the transform, and PrintColour decodes the resulting codes by the output colour space. The same
 * bit depth has to be used for building, encoding and decoding.
 */
#include <cmath>
#include <cstdio>
#include <iostream>
#include <sstream>

#include "commands.h"
#include "pixel_pipeline.h"

namespace qv2tool {
namespace {

const char *const colorsHelp =
    "usage: qv2 colors --from PROFILE [--via PROFILE]... --to PROFILE [options] [VALUES...]\n"
    "\n"
    "Translates colours through the chain. The values come from the arguments, or else one\n"
    "colour per line from stdin. Device values are on a 0-255 scale whatever the precision\n"
    "(fractions are kept at 16 bits); Lab is given and printed as L* a* b*, XYZ as X Y Z with\n"
    "Y = 1 for the white. Negative numbers are values, not options.\n"
    "\n"
    "  -f, --from PROFILE   first profile of the chain\n"
    "      --via PROFILE    a profile in the middle of the chain (repeatable)\n"
    "  -t, --to PROFILE     last profile of the chain\n"
    "  -i, --intent NAME    perceptual (default), relative, saturation, absolute\n"
    "  -b, --bits 8|16      precision (default: 16 when Lab or XYZ is involved, else 8)\n"
    "      --route NAME     auto (default), lut or matrix\n"
    "      --precision P    " QV2_TOOL_PRECISION_WORDS
    "\n"
    "      --bpc            black-point compensation\n"
    "      --percent        CMYK values in percent (0-100) instead of 0-255, in and out\n"
    "\n"
    "A value outside its range (device 0-255, or 0-100 with --percent; L* 0-100, a* and b*\n"
    "-128 to 127; X, Y and Z 0 to 1.99) is refused.\n"
    "\n"
    "examples:\n"
    "  qv2 colors -f builtin:srgb -t builtin:lab 255 0 0\n"
    "  qv2 colors -f printer.icc -t builtin:lab --percent 100 0 0 0\n"
    "  qv2 colors -f builtin:lab -t printer.icc -i relative 50 -20 30\n";

// CMYK in percent (--percent): the numbers people write for ink, on the 0-255 scale inside.
constexpr double kPercentScale = 2.55;

// The scale applies to CMYK alone, so 100 percent becomes 255 while an RGB or Lab side of the same
// chain is left as it is.
double PercentScale(uint32_t space, bool percent) {
    return percent && space == kSignatureCmyk ? kPercentScale : 1.0;
}

// Refuses a number outside what the channel can hold, as written (before any percent scale).
void CheckRange(double value, uint32_t channel, uint32_t space, bool percent) {
    double low = 0, high = 255;
    const char *what = "a device value";
    if (space == kSignatureLab) {
        // L* has its own range; a* and b* share the signed one.
        low = channel == 0 ? 0 : -128, high = channel == 0 ? 100 : 127;
        what = channel == 0 ? "L*" : channel == 1 ? "a*" : "b*";
    } else if (space == kSignatureXyz) {
        // XYZ is held as 16-bit fixed point with 32768 for 1.0, so the largest value is 65535 /
        // 32768, just under 2.
        high = 65535.0 / 32768.0, what = "an XYZ value";
    } else if (percent && space == kSignatureCmyk) {
        high = 100, what = "a CMYK percentage";
    }
    if (value < low || value > high) {
        char text[160];
        std::snprintf(text, sizeof text, "%g is out of range: %s goes from %g to %g", value, what,
                      low, high);
        throw UsageError{text};
    }
}

// Translates one colour given as numbers; the output's sample codes.
template <typename Sample>
std::vector<uint32_t> TranslateColour(TransformHandle transform, const std::vector<double> &colour,
                                      uint32_t bits, bool percent) {
    // The colour must hold at least as many numbers as the transform has input channels, and
    // Sample must be the type that matches bits; the callers see to both.
    std::vector<Sample> in(QV2GetInputChannels(transform)), out(QV2GetOutputChannels(transform));
    const uint32_t space = QV2GetInputColorSpace(transform);
    for (uint32_t c = 0; c < in.size(); ++c) {
        // The check comes before scaling so that the message quotes the number as the user wrote
        // it: 120 percent is reported as 120, not as 306.
        CheckRange(colour[c], c, space, percent);
        in[c] = Sample(EncodeNumber(colour[c] * PercentScale(space, percent), c, space, bits));
    }
    WorkerPool pool(1);
    TranslateParallel(pool, transform, in.data(), out.data(), 1, bits);
    return std::vector<uint32_t>(out.begin(), out.end());
}

// The percent case is tested first, so CMYK percentages get one decimal at either precision: 255 /
// 2.55 prints as 100.0. Device values at 8 bits are printed as the codes themselves, without a
// detour through floating point.
void PrintColour(const std::vector<uint32_t> &codes, uint32_t space, uint32_t bits, bool percent) {
    for (size_t c = 0; c < codes.size(); ++c) {
        const double v = DecodeNumber(codes[c], uint32_t(c), space, bits);
        if (percent && space == kSignatureCmyk)
            std::printf(c ? " %.1f" : "%.1f", v / kPercentScale);
        else if (space == kSignatureLab || space == kSignatureXyz)
            std::printf(c ? " %.4f" : "%.4f", v);
        else if (bits == 16)
            std::printf(c ? " %.2f" : "%.2f", v);
        else
            std::printf(c ? " %u" : "%u", codes[c]);
    }
}

}  // namespace

int RunColors(Arguments &args) {
    if (WantsHelp(args, colorsHelp)) return 0;
    ChainOptions chain;
    bool percent = false;
    std::vector<double> values;
    const OptionList options = ChainOptionList() + OptionList{{"--percent", 0, false}};
    // The callback sees only options from the list, so one that TakeChainOption does not claim can
    // only be --percent.
    for (const std::string &word : args.parse(options, [&](const std::string &word) {
             if (!TakeChainOption(args, word, chain)) percent = true;
         })) {
        char *end = nullptr;
        const double v = std::strtod(word.c_str(), &end);
        // The whole word must be a number: 12x stops at the x and is refused. An empty word also
        // ends at once and needs its own test, and strtod accepts inf and nan, which the last
        // condition rejects.
        if (word.empty() || *end || !std::isfinite(v)) throw UsageError{"not a number: " + word};
        values.push_back(v);
    }
    if (chain.from.text.empty() || chain.to.text.empty())
        throw UsageError{"--from and --to are required"};

    ProfileChain profiles;
    OpenChain(chain, profiles);
    // The spaces are read from the profiles because the precision must be known before the
    // transform can be built; afterwards the transform itself is asked.
    const uint32_t inSpaceGuess = ProfileColourSpace(profiles.front().bytes);
    const uint32_t outSpaceGuess = ProfileColourSpace(profiles.back().bytes);
    const bool pcsData = inSpaceGuess == kSignatureLab || inSpaceGuess == kSignatureXyz ||
                         outSpaceGuess == kSignatureLab || outSpaceGuess == kSignatureXyz;
    // An explicit --bits wins. Otherwise builtin:srgb to builtin:lab runs at 16 bits and a chain
    // with device colours at both ends at 8.
    const uint32_t bits = chain.bits ? chain.bits : (pcsData ? 16 : 8);
    TransformGuard transform(
        BuildTransform(profiles.members(), chain.intent, BuildMode(chain, bits)));
    const uint32_t inChannels = QV2GetInputChannels(transform.handle);
    const uint32_t outSpace = QV2GetOutputColorSpace(transform.handle);

    auto translate = [&](const std::vector<double> &colour) {
        const std::vector<uint32_t> codes =
            bits == 16 ? TranslateColour<uint16_t>(transform.handle, colour, 16, percent)
                       : TranslateColour<uint8_t>(transform.handle, colour, 8, percent);
        // The input is echoed as given, before any percent scale.
        for (uint32_t c = 0; c < inChannels; ++c) std::printf(c ? " %g" : "%g", colour[c]);
        std::printf(" -> ");
        PrintColour(codes, outSpace, bits, percent);
        std::printf("\n");
    };

    if (!values.empty()) {
        // Six numbers for an RGB source make two colours; four are refused before anything is
        // printed.
        if (values.size() % inChannels)
            throw UsageError{"give " + std::to_string(inChannels) + " numbers per colour"};
        for (size_t i = 0; i < values.size(); i += inChannels)
            translate(std::vector<double>(values.begin() + long(i),
                                          values.begin() + long(i + inChannels)));
        return 0;
    }
    std::string line;
    unsigned lineNumber = 0;
    while (std::getline(std::cin, line)) {
        // Blank lines are counted too, so the number in an error matches the line in the user's
        // file.
        ++lineNumber;
        std::istringstream words(line);
        std::vector<double> colour;
        double v;
        while (words >> v) colour.push_back(v);
        if (colour.empty()) continue;
        // Reading stops at the end of the line or at the first word that is not a number. Only the
        // first sets eof, so "10 20 30 x" is refused although it holds three numbers.
        if (colour.size() != inChannels || !words.eof())
            throw ToolError{"stdin line " + std::to_string(lineNumber) + ": expected " +
                            std::to_string(inChannels) + " numbers"};
        // A range error is rethrown with its line number. Results of earlier lines have already
        // been printed by then.
        try {
            translate(colour);
        } catch (const UsageError &refused) {
            throw ToolError{"stdin line " + std::to_string(lineNumber) + ": " + refused.message};
        }
    }
    return 0;
}

}  // namespace qv2tool

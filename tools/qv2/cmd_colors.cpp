#include <cmath>
#include <cstdio>
#include <iostream>
#include <sstream>

#include "commands.h"

namespace qv2tool {
namespace {

constexpr uint32_t kSignatureLab = 0x4C616220;  // 'Lab '
constexpr uint32_t kSignatureXyz = 0x58595A20;  // 'XYZ '

const char *const colorsHelp =
    "usage: qv2 colors --from PROFILE [--via PROFILE]... --to PROFILE [options] [VALUES...]\n"
    "\n"
    "Translates colours through the chain. The values come from the arguments, or else one\n"
    "colour per line from stdin. Device values are on a 0-255 scale whatever the precision\n"
    "(fractions are kept at 16 bits); Lab is given and printed as L* a* b*, XYZ as X Y Z with\n"
    "Y = 1 for the white.\n"
    "\n"
    "  --intent NAME     perceptual (default), relative, saturation, absolute\n"
    "  --bits 8|16       precision (default: 16 when Lab or XYZ is involved, else 8)\n"
    "  --route NAME      auto (default), lut or matrix\n";

double Clamp(double v, double low, double high) { return v < low ? low : (v > high ? high : v); }

// One colour's samples from numbers in the units described above.
uint32_t Encode(double value, uint32_t channel, uint32_t space, uint32_t bits) {
    const double full = bits == 16 ? 65535.0 : 255.0;
    double code;
    if (space == kSignatureLab) {
        if (channel == 0)
            code = value * (bits == 16 ? 652.80 : 2.55);
        else
            code = (value + 128.0) * (bits == 16 ? 256.0 : 1.0);
    } else if (space == kSignatureXyz) {
        code = value * (bits == 16 ? 32768.0 : 128.0);
    } else {
        code = value * (bits == 16 ? 257.0 : 1.0);
    }
    return uint32_t(Clamp(code, 0, full) + 0.5);
}

double Decode(uint32_t code, uint32_t channel, uint32_t space, uint32_t bits) {
    if (space == kSignatureLab) {
        if (channel == 0) return code / (bits == 16 ? 652.80 : 2.55);
        return code / (bits == 16 ? 256.0 : 1.0) - 128.0;
    }
    if (space == kSignatureXyz) return code / (bits == 16 ? 32768.0 : 128.0);
    return code / (bits == 16 ? 257.0 : 1.0);
}

void PrintColour(const std::vector<uint32_t> &codes, uint32_t space, uint32_t bits) {
    for (size_t c = 0; c < codes.size(); ++c) {
        const double v = Decode(codes[c], uint32_t(c), space, bits);
        if (space == kSignatureLab || space == kSignatureXyz)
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
    ProfileSpec from, to;
    std::vector<double> values;
    while (!args.empty()) {
        const std::string word = args.take();
        if (word == "--from")
            from.text = args.takeValue(word);
        else if (word == "--to")
            to.text = args.takeValue(word);
        else if (TakeChainOption(args, word, chain))
            continue;
        else if (word.rfind("--", 0) == 0)
            throw ToolError{"unknown option " + word};
        else {
            char *end = nullptr;
            const double v = std::strtod(word.c_str(), &end);
            if (*end || !std::isfinite(v)) throw ToolError{"not a number: " + word};
            values.push_back(v);
        }
    }
    if (from.text.empty() || to.text.empty()) throw ToolError{"--from and --to are required"};

    OpenedProfile source, destination;
    OpenProfile(from, source);
    std::vector<std::unique_ptr<OpenedProfile>> middle;
    for (const ProfileSpec &profileName : chain.via) {
        middle.push_back(std::make_unique<OpenedProfile>());
        OpenProfile(profileName, *middle.back());
    }
    OpenProfile(to, destination);
    std::vector<OpenedProfile *> profiles{&source};
    for (auto &profile : middle) profiles.push_back(profile.get());
    profiles.push_back(&destination);

    const uint32_t inSpaceGuess = ProfileColourSpace(source.bytes);
    const uint32_t outSpaceGuess = ProfileColourSpace(destination.bytes);
    const bool pcsData = inSpaceGuess == kSignatureLab || inSpaceGuess == kSignatureXyz ||
                         outSpaceGuess == kSignatureLab || outSpaceGuess == kSignatureXyz;
    const uint32_t bits = chain.bits ? chain.bits : (pcsData ? 16 : 8);
    TransformGuard transform(BuildTransform(profiles, chain.intent, BuildMode(chain, bits)));
    const uint32_t inChannels = QV2GetInputChannels(transform.handle);
    const uint32_t outChannels = QV2GetOutputChannels(transform.handle);
    const uint32_t inSpace = QV2GetInputColorSpace(transform.handle);
    const uint32_t outSpace = QV2GetOutputColorSpace(transform.handle);

    auto translate = [&](const std::vector<double> &colour) {
        std::vector<uint32_t> codes(outChannels);
        if (bits == 16) {
            std::vector<uint16_t> in(inChannels), out(outChannels);
            for (uint32_t c = 0; c < inChannels; ++c)
                in[c] = uint16_t(Encode(colour[c], c, inSpace, 16));
            if (!QV2TranslateColors16(transform.handle, in.data(), 1, out.data()))
                FailWithLibraryCode("cannot translate");
            for (uint32_t c = 0; c < outChannels; ++c) codes[c] = out[c];
        } else {
            std::vector<uint8_t> in(inChannels), out(outChannels);
            for (uint32_t c = 0; c < inChannels; ++c)
                in[c] = uint8_t(Encode(colour[c], c, inSpace, 8));
            if (!QV2TranslateColors8(transform.handle, in.data(), 1, out.data()))
                FailWithLibraryCode("cannot translate");
            for (uint32_t c = 0; c < outChannels; ++c) codes[c] = out[c];
        }
        for (uint32_t c = 0; c < inChannels; ++c) std::printf(c ? " %g" : "%g", colour[c]);
        std::printf(" -> ");
        PrintColour(codes, outSpace, bits);
        std::printf("\n");
    };

    if (!values.empty()) {
        if (values.size() % inChannels)
            throw ToolError{"give " + std::to_string(inChannels) + " numbers per colour"};
        for (size_t i = 0; i < values.size(); i += inChannels)
            translate(std::vector<double>(values.begin() + long(i),
                                          values.begin() + long(i + inChannels)));
        return 0;
    }
    std::string line;
    unsigned lineNumber = 0;
    while (std::getline(std::cin, line)) {
        ++lineNumber;
        std::istringstream words(line);
        std::vector<double> colour;
        double v;
        while (words >> v) colour.push_back(v);
        if (colour.empty()) continue;
        if (colour.size() != inChannels || !words.eof())
            throw ToolError{"stdin line " + std::to_string(lineNumber) + ": expected " +
                            std::to_string(inChannels) + " numbers"};
        translate(colour);
    }
    return 0;
}

}  // namespace qv2tool

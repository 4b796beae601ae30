#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "commands.h"
#include "grey.h"
#include "image_io.h"
#include "pixel_pipeline.h"
#include "profile_check.h"

namespace qv2tool {

namespace {

const char *const convertHelp =
    "usage: qv2 convert IN OUT [options]\n"
    "\n"
    "Converts a PNG (grey or RGB, 8/16-bit), TIFF (grey, RGB or CMYK, 8/16-bit) or JPEG (grey,\n"
    "RGB or CMYK) image. The output type follows OUT's extension (.png, .tif, .tiff, .jpg,\n"
    ".jpeg); the destination profile is embedded in the output. Grey images go through grey\n"
    "profiles; a grey destination profile gives a grey image.\n"
    "\n"
    "  --from PROFILE    source profile (default: the image's embedded profile, else\n"
    "                    builtin:srgb for RGB and builtin:grey for grey images)\n"
    "  --via PROFILE     a profile in the middle of the chain (repeatable)\n"
    "  --to PROFILE      destination profile (default: builtin:srgb)\n"
    "  --link LINK.icc   apply a device link instead of --from, --via and --to\n"
    "  --no-embedded     ignore the profile embedded in IN\n"
    "  --quality N       JPEG quality, 1 to 100 (default 90)\n"
    "  --intent NAME     perceptual (default), relative, saturation, absolute\n"
    "  --bits 8|16       precision of the transform (default: the image's depth)\n"
    "  --out-bits 8|16   depth written (default: the transform's precision)\n"
    "  --route NAME      auto (default), lut or matrix\n"
    "  --threads N       worker threads (default: all cores)\n"
    "  --no-embed        do not embed the destination profile\n"
    "  --quiet           no progress bar\n";

const char *const applyHelp =
    "usage: qv2 apply TRANSFORM IN OUT [--threads N] [--out-bits 8|16] [--quiet]\n"
    "\n"
    "Converts an image through a transform file written by 'qv2 save'. Nothing is embedded\n"
    "in the output, since a transform file carries no profile.\n";

struct ImageJob {
    std::string input, output;
    unsigned threads = DefaultThreadCount();
    uint32_t outBits = 0;
    uint32_t quality = 90;
    bool quiet = false;
};

bool TakeImageOption(Arguments &args, const std::string &word, ImageJob &job) {
    if (word == "--threads") {
        job.threads = args.takeNumber(word, 1, 1024);
    } else if (word == "--out-bits") {
        const uint32_t bits = args.takeNumber(word, 8, 16);
        if (bits != 8 && bits != 16) throw ToolError{"option --out-bits takes 8 or 16"};
        job.outBits = bits;
    } else if (word == "--quiet") {
        job.quiet = true;
    } else if (word == "--quality") {
        job.quality = args.takeNumber(word, 1, 100);
    } else {
        return false;
    }
    return true;
}

void RunImage(ImageJob &job, ImageReader &reader, TransformHandle transform, uint32_t bits,
              std::vector<uint8_t> embed, bool greyOut = false) {
    const ImageInfo &in = reader.info();
    ImageInfo out;
    out.width = in.width;
    out.height = in.height;
    out.alpha = in.alpha;
    out.colourChannels = greyOut ? 1 : QV2GetOutputChannels(transform);
    out.bits = job.outBits ? job.outBits : bits;
    out.icc = std::move(embed);
    out.quality = job.quality;
    const std::string dropped = FitToFormat(job.output, out, job.outBits != 0);
    std::string error;
    auto writer = OpenImageWriter(job.output, out, error);
    if (!writer) throw ToolError{job.output + ": " + error};
    if (!dropped.empty()) Warn(job.output + ": " + dropped);
    PipelineOptions options;
    options.threads = job.threads;
    options.bits = bits;
    options.outputBits = out.bits;
    options.progress = !job.quiet && isatty(2) && uint64_t(in.width) * in.height >= (4u << 20);
    options.label = job.output;
    options.inputName = job.input;
    ConvertImage(reader, *writer, transform, out, options);
}

// The transform of a device link alone, its colour spaces checked against the image.
TransformHandle BuildLinkTransform(const std::string &linkName, const ImageJob &job,
                                   const ImageInfo &info, const ChainOptions &chain,
                                   ProfileChain &profiles) {
    OpenedProfile &link = profiles.open(ProfileName{linkName});
    const std::string problem =
        ProfileProblem(link.bytes, ProfileRole::Link, ImageColourSpace(info));
    if (!problem.empty()) throw ToolError{linkName + ": " + problem};
    const uint32_t output = BigEndian32(link.bytes, 20);  // a link's PCS field is its output
    if (output != kSignatureRgb && output != kSignatureCmyk)
        throw ToolError{linkName + ": the link gives " + ColourSpaceWords(output) + " and " +
                        job.output + " can hold RGB or CMYK only"};
    const uint32_t bits = chain.bits ? chain.bits : info.bits;
    return BuildTransform(profiles.members(), chain.intent, BuildMode(chain, bits));
}

}  // namespace

int RunConvert(Arguments &args) {
    if (WantsHelp(args, convertHelp)) return 0;
    ImageJob job;
    ChainOptions chain;
    bool embed = true, useEmbedded = true;
    std::string link;
    std::vector<std::string> positional;
    while (!args.empty()) {
        const std::string word = args.take();
        if (word == "--no-embed")
            embed = false;
        else if (word == "--no-embedded")
            useEmbedded = false;
        else if (word == "--link")
            link = args.takeValue(word);
        else if (TakeChainOption(args, word, chain) || TakeImageOption(args, word, job))
            continue;
        else if (word.rfind("--", 0) == 0)
            throw ToolError{"unknown option " + word};
        else
            positional.push_back(word);
    }
    if (positional.size() != 2) throw ToolError{"expected IN and OUT (see --help)"};
    job.input = positional[0];
    job.output = positional[1];
    if (!link.empty() && (!chain.from.text.empty() || !chain.to.text.empty() || !chain.via.empty()))
        throw ToolError{"--link takes the place of --from, --via and --to"};
    if (chain.to.text.empty()) chain.to.text = "builtin:srgb";

    std::string error;
    auto reader = OpenImageReader(job.input, error);
    if (!reader) throw ToolError{job.input + ": " + error};
    const ImageInfo &info = reader->info();
    const uint32_t bits = chain.bits ? chain.bits : info.bits;

    ProfileChain profiles;
    if (!link.empty()) {
        // A link carries no destination profile to embed.
        TransformGuard transform(BuildLinkTransform(link, job, info, chain, profiles));
        RunImage(job, *reader, transform.handle, bits, {});
        return 0;
    }

    OpenedProfile &source = profiles.add();
    const bool embedded = OpenSourceProfile(info, job.input, chain.from, useEmbedded, source);
    profiles.open(chain.via);
    OpenedProfile &destination = profiles.add();
    OpenImageProfile(chain.to, destination);

    TransformHandle built = nullptr;
    try {
        built = BuildTransform(profiles.members(), chain.intent, BuildMode(chain, bits));
    } catch (const ToolError &failure) {
        // An embedded profile that passed the checks can still fail to build: the image then
        // converts as if it had none, when that works.
        if (!embedded) throw;
        if (info.colourChannels == 4)
            throw ToolError{failure.message + " (the profile embedded in " + job.input +
                            "; give another with --from)"};
        try {
            OpenFallbackSource(info, job.input, source);
            built = BuildTransform(profiles.members(), chain.intent, BuildMode(chain, bits));
        } catch (const ToolError &) {
            throw failure;  // the fault lies elsewhere in the chain
        }
        Warn(job.input + ": its embedded profile is not used (" + failure.message + "); using " +
             source.name + " instead");
    }
    TransformGuard transform(built);
    RunImage(job, *reader, transform.handle, bits,
             embed ? destination.bytes : std::vector<uint8_t>{}, destination.grey);
    return 0;
}

int RunApply(Arguments &args) {
    if (WantsHelp(args, applyHelp)) return 0;
    ImageJob job;
    std::vector<std::string> positional;
    while (!args.empty()) {
        const std::string word = args.take();
        if (TakeImageOption(args, word, job)) continue;
        if (word.rfind("--", 0) == 0) throw ToolError{"unknown option " + word};
        positional.push_back(word);
    }
    if (positional.size() != 3) throw ToolError{"expected TRANSFORM, IN and OUT (see --help)"};
    const std::string &file = positional[0];
    job.input = positional[1];
    job.output = positional[2];

    std::vector<uint8_t> image = ReadWholeFile(file);
    if (image.size() < 4) throw ToolError{file + ": not a transform file"};
    const bool eightBit =
        !std::memcmp(image.data(), "wl08", 4) || !std::memcmp(image.data(), "wm08", 4);
    TransformGuard transform(QV2LoadTransform(QV2_SOURCE_FILE, file.c_str()));
    if (!transform.handle) FailWithLibraryCode(file);

    std::string error;
    auto reader = OpenImageReader(job.input, error);
    if (!reader) throw ToolError{job.input + ": " + error};
    RunImage(job, *reader, transform.handle, eightBit ? 8 : 16, {});
    return 0;
}

int RunBuiltin(Arguments &args) {
    if (WantsHelp(args,
                  "usage: qv2 builtin\n\nLists the named built-in profiles. Every one of "
                  "the 25 built-in profiles\ncan also be named by number: builtin:0x40001 "
                  "to builtin:0x40019.\n"))
        return 0;
    for (const BuiltinProfile &entry : BuiltinProfiles())
        std::printf("builtin:%-12s 0x%05X  %s\n", entry.name, entry.id, entry.description);
    std::printf("%-20s %-7s  %s\n", kBuiltinGreyName, "(tool)",
                "grey with the sRGB tone curve, for grey images (the default for them)");
    return 0;
}

}  // namespace qv2tool

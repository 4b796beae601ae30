#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "commands.h"
#include "image_io.h"
#include "memory_budget.h"
#include "pixel_pipeline.h"
#include "safe_output.h"

namespace qv2tool {

namespace {

const char *const convertHelp =
    "usage: qv2 convert IN OUT [options]\n"
    "       qv2 convert [options] --out-dir DIR [--format png|tif|jpg] IN...\n"
    "\n"
    "Converts a PNG (RGB, 8/16-bit) or TIFF (RGB or CMYK, 8/16-bit) image. The output type\n"
    "follows OUT's extension (.png, .tif, .tiff); its profile is embedded in the output.\n"
    "With --out-dir, each input becomes DIR/NAME.EXT (its own name, with the --format\n"
    "extension or its own); an input that fails is reported and the others go on.\n"
    "\n"
    "  -f, --from PROFILE   source profile (default: the image's embedded profile, else\n"
    "                       builtin:srgb for RGB images)\n"
    "      --via PROFILE    a profile in the middle of the chain (repeatable)\n"
    "  -t, --to PROFILE     destination profile (default: builtin:srgb)\n"
    "  -i, --intent NAME    perceptual (default), relative, saturation, absolute\n"
    "  -b, --bits 8|16      precision of the transform (default: the image's depth)\n"
    "      --out-bits 8|16  depth written (default: the transform's precision)\n"
    "      --route NAME     auto (default), lut or matrix\n"
    "  -j, --threads N      worker threads (default: all cores)\n"
    "      --memory-limit S memory for image buffers, e.g. 512M or 4G (default 1G)\n"
    "      --compression C  TIFF output: none, lzw, deflate or same (default: same as a\n"
    "                       TIFF input, else deflate)\n"
    "      --png-level N    PNG output: zlib level 0-9 (default 3, fast; 9 smallest)\n"
    "  -o, --out-dir DIR    write every input's output into DIR (a batch)\n"
    "  -F, --format F       with --out-dir: png, tif or jpg (default: each input's own)\n"
    "      --no-embed       do not embed the destination profile\n"
    "  -q, --quiet          no progress display\n"
    "      --progress       progress even when stderr is not a terminal\n"
    "\n"
    "examples:\n"
    "  qv2 convert photo.png photo-cmyk.tif -t printer.icc -i relative\n"
    "  qv2 convert -t printer.icc -o cmyk -F tif *.png\n";

const char *const applyHelp =
    "usage: qv2 apply TRANSFORM IN OUT [options]\n"
    "\n"
    "Converts an image through a transform file written by 'qv2 save'. Nothing is embedded\n"
    "in the output, since a transform file carries no profile.\n"
    "\n"
    "  -j, --threads N      worker threads (default: all cores)\n"
    "      --out-bits 8|16  depth written (default: the transform's precision)\n"
    "      --memory-limit S memory for image buffers, e.g. 512M or 4G (default 1G)\n"
    "      --compression C  TIFF output: none, lzw, deflate or same (default: same as a\n"
    "                       TIFF input, else deflate)\n"
    "      --png-level N    PNG output: zlib level 0-9 (default 3)\n"
    "  -q, --quiet          no progress display\n"
    "      --progress       progress even when stderr is not a terminal\n"
    "\n"
    "example:\n"
    "  qv2 save press.qv2 -f builtin:srgb -t press.icc && qv2 apply press.qv2 in.png out.tif\n";

struct ImageJob {
    std::string input, output;
    unsigned threads = DefaultThreadCount();
    uint32_t outBits = 0;
    ProgressMode progress = ProgressMode::Auto;
    std::string place;  // " (2 of 5)" in a batch
    WriteOptions write{TiffCompression::Same};
};

bool TakeImageOption(Arguments &args, const std::string &word, ImageJob &job) {
    if (word == "--threads") {
        job.threads = args.takeNumber(word, 1, 1024);
    } else if (word == "--out-bits") {
        const uint32_t bits = args.takeNumber(word, 8, 16);
        if (bits != 8 && bits != 16) throw UsageError{"option --out-bits takes 8 or 16"};
        job.outBits = bits;
    } else if (word == "--quiet") {
        job.progress = ProgressMode::Quiet;
    } else if (word == "--progress") {
        job.progress = ProgressMode::Always;
    } else if (word == "--memory-limit") {
        SetMemoryLimit(ParseMemorySize(args.takeValue(word), word));
    } else if (word == "--compression") {
        const std::string name = args.takeValue(word);
        if (name == "none")
            job.write.tiffCompression = TiffCompression::None;
        else if (name == "lzw")
            job.write.tiffCompression = TiffCompression::Lzw;
        else if (name == "deflate" || name == "zip")
            job.write.tiffCompression = TiffCompression::Deflate;
        else if (name == "same")
            job.write.tiffCompression = TiffCompression::Same;
        else
            throw UsageError{"option --compression takes none, lzw, deflate or same"};
    } else if (word == "--png-level") {
        job.write.pngLevel = int(args.takeNumber(word, 0, 9));
    } else {
        return false;
    }
    return true;
}

ImageFormat OutputFormat(const std::string &output) {
    ImageFormat format;
    if (!FormatForPath(output, format))
        throw ToolError{output + ": unknown image type: name the output .png, .tif or .tiff"};
    return format;
}

void RunImage(ImageJob &job, SafeOutput &output, ImageReader &reader, TransformHandle transform,
              uint32_t bits, std::vector<uint8_t> embed) {
    const ImageInfo &in = reader.info();
    ImageInfo out;
    out.width = in.width;
    out.height = in.height;
    out.alpha = in.alpha;
    out.colourChannels = QV2GetOutputChannels(transform);
    out.bits = job.outBits ? job.outBits : bits;
    out.icc = std::move(embed);
    WriteOptions write = job.write;
    if (write.tiffCompression == TiffCompression::Same) write.tiffCompression = in.tiffCompression;
    std::string error;
    auto writer = OpenImageWriter(output.path(), OutputFormat(job.output), out, error, write);
    if (!writer) throw ToolError{job.output + ": " + error};
    PipelineOptions options;
    options.threads = job.threads;
    options.bits = bits;
    options.outputBits = out.bits;
    options.progress = ShowProgress(job.progress, uint64_t(in.width) * in.height);
    options.label = job.output;
    options.progressLabel = job.output + job.place;
    options.inputName = job.input;
    ConvertImage(reader, *writer, transform, out, options);
    writer.reset();
    output.commit();
}

// Converts job.input to job.output; `inputs` are the files the output may not replace.
void ConvertOne(ImageJob &job, const ChainOptions &chain, bool embed,
                const std::vector<std::string> &inputs) {
    OutputFormat(job.output);
    SafeOutput output(job.output, inputs);

    std::string error;
    auto reader = OpenImageReader(job.input, error);
    if (!reader) throw ToolError{job.input + ": " + error};
    const ImageInfo &info = reader->info();

    ProfileChain profiles;
    OpenedProfile &source = profiles.add();
    if (!chain.from.text.empty()) {
        OpenProfile(chain.from, source);
    } else if (!info.icc.empty() &&
               ProfileColourSpace(info.icc) ==
                   (info.colourChannels == 4 ? kSignatureCmyk : kSignatureRgb)) {
        OpenProfileBytes(info.icc, job.input + " (embedded profile)", source);
    } else if (info.colourChannels == 3) {
        OpenProfile(ProfileName{"builtin:srgb"}, source);
    } else {
        throw ToolError{job.input + ": a CMYK image without an embedded profile needs --from"};
    }
    profiles.open(chain.via);
    const OpenedProfile &destination = profiles.open(chain.to);

    const uint32_t bits = chain.bits ? chain.bits : info.bits;
    TransformGuard transform(
        BuildTransform(profiles.members(), chain.intent, BuildMode(chain, bits)));
    RunImage(job, output, *reader, transform.handle, bits,
             embed ? destination.bytes : std::vector<uint8_t>{});
}

// The extension a --format name writes, with its dot.
std::string FormatExtension(const std::string &name) {
    if (name == "png") return ".png";
    if (name == "tif" || name == "tiff") return ".tif";
    if (name == "jpg" || name == "jpeg") return ".jpg";
    throw UsageError{"option --format takes png, tif or jpg"};
}

// DIR/NAME.EXT for input .../NAME.OLD: the input's name with the new extension (or its own).
std::string BatchOutput(const std::string &folder, const std::string &input,
                        const std::string &extension) {
    std::string name = input.substr(input.find_last_of('/') + 1);
    const auto dot = name.find_last_of('.');
    if (!extension.empty())
        name = (dot == std::string::npos || dot == 0 ? name : name.substr(0, dot)) + extension;
    return folder + (folder.back() == '/' ? "" : "/") + name;
}

}  // namespace

int RunConvert(Arguments &args) {
    if (WantsHelp(args, convertHelp)) return 0;
    ImageJob job;
    ChainOptions chain;
    chain.to.text = "builtin:srgb";
    bool embed = true;
    std::string outDir, extension;
    std::vector<std::string> positional;
    while (!args.empty()) {
        if (!args.atOption()) {
            positional.push_back(args.take());
            continue;
        }
        const std::string word = args.take();
        if (word == "--no-embed")
            embed = false;
        else if (word == "--out-dir")
            outDir = args.takeValue(word);
        else if (word == "--format")
            extension = FormatExtension(args.takeValue(word));
        else if (!TakeChainOption(args, word, chain) && !TakeImageOption(args, word, job))
            args.unknownOption();
    }
    std::vector<std::string> inputs = ChainFiles(chain);
    if (outDir.empty()) {
        if (!extension.empty()) throw UsageError{"--format goes with --out-dir"};
        if (positional.size() != 2) throw UsageError{"expected IN and OUT"};
        job.input = positional[0];
        job.output = positional[1];
        ImageFormat format;
        if (!FormatForPath(job.output, format))
            throw UsageError{job.output +
                             ": unknown image type: name the output .png, .tif or .tiff"};
        inputs.push_back(job.input);
        ConvertOne(job, chain, embed, inputs);
        return 0;
    }

    // A batch: every positional word is an input; a failure is reported and the rest go on.
    if (positional.empty()) throw UsageError{"expected one or more inputs with --out-dir"};
    struct stat folder {};
    if (stat(outDir.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode))
        throw ToolError{outDir + ": no such folder (--out-dir)"};
    inputs.insert(inputs.end(), positional.begin(), positional.end());
    std::vector<std::string> outputs;
    size_t failures = 0;
    for (const std::string &input : positional) {
        ImageJob one = job;
        one.input = input;
        one.output = BatchOutput(outDir, input, extension);
        one.place = " (" + std::to_string(&input - positional.data() + 1) + " of " +
                    std::to_string(positional.size()) + ")";
        try {
            if (std::find(outputs.begin(), outputs.end(), one.output) != outputs.end())
                throw ToolError{input + ": its output " + one.output +
                                " is that of an earlier input; left out"};
            outputs.push_back(one.output);
            ConvertOne(one, chain, embed, inputs);
        } catch (const ToolError &failure) {
            std::fprintf(stderr, "qv2 convert: %s\n", failure.message.c_str());
            ++failures;
        } catch (const std::bad_alloc &) {
            std::fprintf(stderr, "qv2 convert: %s: out of memory\n", input.c_str());
            ++failures;
        }
    }
    if (failures)
        throw ToolError{std::to_string(failures) + " of " + std::to_string(positional.size()) +
                        " images failed"};
    return 0;
}

int RunApply(Arguments &args) {
    if (WantsHelp(args, applyHelp)) return 0;
    ImageJob job;
    std::vector<std::string> positional;
    while (!args.empty()) {
        if (!args.atOption()) {
            positional.push_back(args.take());
            continue;
        }
        const std::string word = args.take();
        if (!TakeImageOption(args, word, job)) args.unknownOption();
    }
    if (positional.size() != 3) throw UsageError{"expected TRANSFORM, IN and OUT"};
    const std::string &file = positional[0];
    job.input = positional[1];
    job.output = positional[2];
    ImageFormat format;
    if (!FormatForPath(job.output, format))
        throw UsageError{job.output + ": unknown image type: name the output .png, .tif or .tiff"};
    SafeOutput output(job.output, {file, job.input});

    std::vector<uint8_t> image = ReadWholeFile(file);
    if (image.size() < 4) throw ToolError{file + ": not a transform file"};
    const bool eightBit =
        !std::memcmp(image.data(), "wl08", 4) || !std::memcmp(image.data(), "wm08", 4);
    TransformGuard transform(QV2LoadTransform(QV2_SOURCE_FILE, file.c_str()));
    if (!transform.handle) FailWithLibraryCode(file);

    std::string error;
    auto reader = OpenImageReader(job.input, error);
    if (!reader) throw ToolError{job.input + ": " + error};
    RunImage(job, output, *reader, transform.handle, eightBit ? 8 : 16, {});
    return 0;
}

int RunBuiltin(Arguments &args) {
    if (WantsHelp(args,
                  "usage: qv2 builtin\n\nLists the named built-in profiles. Every one of "
                  "the 25 built-in profiles\ncan also be named by number: builtin:0x40001 "
                  "to builtin:0x40019.\n\nexample:\n  qv2 builtin\n"))
        return 0;
    ExpectNoArguments(args);
    for (const BuiltinProfile &entry : BuiltinProfiles())
        std::printf("builtin:%-12s 0x%05X  %s\n", entry.name, entry.id, entry.description);
    return 0;
}

}  // namespace qv2tool

/*
 * Converts images through colour profiles, a device link or a saved transform, and lists the
 * built-in profiles. RunConvert and RunApply turn their arguments into an ImageJob and settle the
 * output type. ConvertOne, or RunApply itself, then claims the output, opens the reader and
 * obtains a transform; both end in RunImage, which moves the image page by page from reader to
 * writer and commits the output last. A failure before that point leaves by exception, so the
 * commit is skipped. A batch runs ConvertOne on a separate copy of the job per input, so one
 * failure does not disturb the next.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <optional>

#include "commands.h"
#include "embedded_profile.h"
#include "image_io.h"
#include "memory_budget.h"
#include "pixel_pipeline.h"
#include "profile_check.h"
#include "profile_report.h"
#include "safe_output.h"
#include "standard_streams.h"

namespace qv2tool {

namespace {

// Several defaults and names stated here are set in code further down: builtin:srgb by RunConvert,
// the --format names by FormatExtension, the number ranges by TakeImageOption. A change there has
// to be repeated in this text.
const char *const convertHelp =
    "usage: qv2 convert IN OUT [options]\n"
    "       qv2 convert [options] --out-dir DIR [--format png|tif|jpg|webp] IN...\n"
    "\n"
    "Converts a PNG (grey or RGB, 8/16-bit), TIFF (grey, RGB or CMYK, 8/16-bit or 32-bit\n"
    "float; strips or tiles, planar, JPEG-compressed; every page), JPEG (grey, RGB or CMYK) or\n"
    "WebP (RGB) image. The output type follows OUT's extension (.png, .tif, .tiff, .jpg, .jpeg,\n"
    ".webp); the destination profile and the input's metadata (EXIF, XMP, IPTC, texts,\n"
    "resolution, Orientation) are carried into it. A multi-page TIFF needs a TIFF output.\n"
    "Grey images go through grey profiles; a grey destination profile gives a grey image.\n"
    "IN or OUT may be - for standard input or output (OUT - takes its type from --format).\n"
    "With --out-dir, each input becomes DIR/NAME.EXT (its own name, with the --format\n"
    "extension or its own; DIR is made when missing); an input that fails is reported and the\n"
    "others go on.\n"
    "\n"
    "  -f, --from PROFILE   source profile (default: the image's embedded profile, else\n"
    "                       builtin:srgb for RGB and builtin:grey for grey images)\n"
    "      --via PROFILE    a profile in the middle of the chain (repeatable)\n"
    "  -t, --to PROFILE     destination profile (default: builtin:srgb)\n"
    "      --link LINK.icc  apply a device link instead of --from, --via and --to\n"
    "      --no-embedded    ignore the profile embedded in IN\n"
    "  -i, --intent NAME    perceptual (default), relative, saturation, absolute\n"
    "  -b, --bits 8|16      precision of the transform (default: the image's depth)\n"
    "      --out-bits 8|16  depth written (default: the transform's precision; JPEG, WebP: 8)\n"
    "      --route NAME     auto (default), lut or matrix\n"
    "      --precision P    " QV2_TOOL_PRECISION_WORDS
    "\n"
    "      --bpc            black-point compensation\n"
    "  -j, --threads N      worker threads (default: all cores)\n"
    "      --memory-limit S memory for image buffers, e.g. 512M or 4G (default 1G)\n"
    "      --compression C  TIFF output: none, lzw, deflate or same (default: same as a\n"
    "                       TIFF input, else deflate)\n"
    "      --png-level N    PNG output: zlib level 0-9 (default 3, fast; 9 smallest)\n"
    "      --quality N      JPEG and WebP output: quality 1 to 100 (default 90)\n"
    "      --lossless       WebP output: lossless (default lossy, at --quality)\n"
    "      --strip          leave out the metadata (EXIF, XMP, IPTC, texts, resolution)\n"
    "  -o, --out-dir DIR    write every input's output into DIR (a batch)\n"
    "  -F, --format F       png, tif, jpg or webp: with --out-dir (default: each input's\n"
    "                       own) or for an OUT of -\n"
    "      --no-profile     write no profile into the output\n"
    "  -q, --quiet          no progress display\n"
    "      --progress       progress even when stderr is not a terminal\n"
    "\n"
    "examples:\n"
    "  qv2 convert photo.png photo-cmyk.tif -t printer.icc -i relative\n"
    "  qv2 convert photo.jpg photo-wide.jpg -t builtin:wide-gamut --quality 95\n"
    "  qv2 convert scan.tif scan-cmyk.tif --link rgb-to-press.icc\n"
    "  qv2 convert -t printer.icc -o cmyk -F tif *.png\n"
    "  cat scan.tif | qv2 convert - - -F webp --lossless > scan.webp\n";

const char *const applyHelp =
    "usage: qv2 apply TRANSFORM IN OUT [options]\n"
    "\n"
    "Converts an image through a transform file written by 'qv2 save'. Nothing is embedded\n"
    "in the output, since a transform file carries no profile; the metadata is carried over.\n"
    "IN or OUT may be - for standard input or output (OUT - takes its type from --format).\n"
    "\n"
    "  -j, --threads N      worker threads (default: all cores)\n"
    "      --out-bits 8|16  depth written (default: the transform's precision)\n"
    "      --memory-limit S memory for image buffers, e.g. 512M or 4G (default 1G)\n"
    "      --compression C  TIFF output: none, lzw, deflate or same (default: same as a\n"
    "                       TIFF input, else deflate)\n"
    "      --png-level N    PNG output: zlib level 0-9 (default 3)\n"
    "      --quality N      JPEG and WebP output: quality 1 to 100 (default 90)\n"
    "      --lossless       WebP output: lossless (default lossy, at --quality)\n"
    "      --strip          leave out the metadata (EXIF, XMP, IPTC, texts, resolution)\n"
    "  -F, --format F       for an OUT of -: png, tif, jpg or webp\n"
    "  -q, --quiet          no progress display\n"
    "      --progress       progress even when stderr is not a terminal\n"
    "\n"
    "example:\n"
    "  qv2 save press.qv2 -f builtin:srgb -t press.icc && qv2 apply press.qv2 in.png out.tif\n";

// One image's conversion, shared by convert and apply. The option parser fills the settings, then
// the command adds input, output and format; a batch copies the parsed job and changes only the
// names and the place in the copy.
struct ImageJob {
    std::string input, output;
    unsigned threads = DefaultThreadCount();
    // 0 means that no depth was asked for: RunImage then writes at the transform's precision and
    // tells FitToFormat that the depth was not an explicit wish.
    uint32_t outBits = 0;
    ProgressMode progress = ProgressMode::Auto;
    std::string place;  // " (2 of 5)" in a batch
    // Same is a placeholder that RunImage replaces with the input's own compression before the
    // writer is opened.
    WriteOptions write{TiffCompression::Same};
    bool strip = false;  // no metadata in the output (the profile stays)
    // The initial value is only a filler: OutputFormatFor or ConvertOne sets the real type before
    // RunImage reads it.
    ImageFormat format = ImageFormat::Png;
};

// Where an output goes: a file, replaced only when complete, or standard output ("-").
class OutputTarget {
  public:
    // Fills exactly one of the two members, and path() and commit() rely on that: they take file_
    // as present whenever stream_ is empty. The inputs matter only for a file, as standard output
    // can replace none of them.
    OutputTarget(const std::string &output, const std::vector<std::string> &inputs) {
        if (output == "-")
            stream_.emplace();
        else
            file_.emplace(output, inputs);
    }
    // The path to write to while the conversion runs. It can differ from the name the user gave,
    // so messages use job.output instead.
    const std::string &path() const { return stream_ ? stream_->path() : file_->path(); }
    void commit() {
        if (stream_)
            stream_->commit();
        else
            file_->commit();
    }

  private:
    std::optional<SafeOutput> file_;
    std::optional<StandardOutput> stream_;
};

// The options of the commands that write images (convert, apply).
const OptionList kImageOptions = {
    {"--threads", 'j', true}, {"--out-bits", 0, true},     {"--quiet", 'q', false},
    {"--progress", 0, false}, {"--memory-limit", 0, true}, {"--compression", 0, true},
    {"--png-level", 0, true}, {"--quality", 0, true},      {"--strip", 0, false},
    {"--lossless", 0, false},
};

// Stores one option in the job and returns false for a word it does not know, so that it can be
// chained with other takers. A new option needs both an entry in kImageOptions and a branch here.
// Options that share a field, such as --quiet and --progress, overwrite each other, so the one
// handled last wins.
bool TakeImageOption(Arguments &args, const std::string &word, ImageJob &job) {
    if (word == "--threads") {
        job.threads = args.takeNumber(word, 1, 1024);
    } else if (word == "--out-bits") {
        const uint32_t bits = args.takeNumber(word, 8, 16);
        // takeNumber only bounds the range, so a value such as 12 gets through it and is turned
        // away here.
        if (bits != 8 && bits != 16) throw UsageError{"option --out-bits takes 8 or 16"};
        job.outBits = bits;
    } else if (word == "--quiet") {
        job.progress = ProgressMode::Quiet;
    } else if (word == "--progress") {
        job.progress = ProgressMode::Always;
    } else if (word == "--memory-limit") {
        // The limit goes straight to SetMemoryLimit rather than into the job, so it is not a
        // per-image setting: a batch parses it once for the whole run.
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
    } else if (word == "--quality") {
        job.write.jpegQuality = args.takeNumber(word, 1, 100);
    } else if (word == "--lossless") {
        job.write.webpLossless = true;
    } else if (word == "--strip") {
        job.strip = true;
    } else {
        return false;
    }
    return true;
}

constexpr const char *kOutputTypes = "name the output .png, .tif, .tiff, .jpg, .jpeg or .webp";

// Throws a ToolError, not a UsageError, so that in a batch an input with an unknown extension
// counts as one failed image and the others go on. `format` has no value until FormatForPath
// succeeds, and is returned only then.
ImageFormat OutputFormat(const std::string &output) {
    ImageFormat format;
    if (!FormatForPath(output, format))
        throw ToolError{output + ": unknown image type: " + kOutputTypes};
    return format;
}

// A later page must convert through the first page's transform.
void CheckPage(const ImageInfo &first, const ImageInfo &page, uint32_t number,
               const std::string &input) {
    // Width and height are not compared, because RunImage takes them anew for each page. The
    // profile is compared by its whole contents: the transform was built from the first page's
    // profile, and a page with another one would come out in wrong colours.
    if (page.colourChannels != first.colourChannels || page.bits != first.bits ||
        page.alpha != first.alpha || page.icc != first.icc)
        throw ToolError{input + ": page " + std::to_string(number) +
                        " differs from the first in its colours, depth or profile; take the "
                        "pages apart (tiffsplit) and convert each"};
}

// Writes the reader's pages through `transform` and commits the output. The reader must stand on
// its first page and job.format must be settled. `bits` is the precision of the transform, not the
// depth written; `embed` is the profile for the output, empty for none; `greyOut` makes the output
// single-channel whatever the transform's own channel count.
void RunImage(ImageJob &job, OutputTarget &output, ImageReader &reader, TransformHandle transform,
              uint32_t bits, std::vector<uint8_t> embed, bool greyOut = false) {
    // A copy, not a reference: nextPage moves the reader on, and CheckPage needs the first page's
    // values to compare with the current ones.
    const ImageInfo in = reader.info();
    const ImageFormat format = job.format;
    const uint32_t pages = reader.pages();
    // Checked before the writer is opened, so a refused multi-page input has written nothing.
    if (pages > 1 && format != ImageFormat::Tiff)
        throw ToolError{job.input + ": has " + std::to_string(pages) +
                        " pages and only a TIFF output holds them all (name the output .tif)"};
    ImageInfo out;
    out.width = in.width;
    out.height = in.height;
    out.alpha = in.alpha;
    out.colourChannels = greyOut ? 1 : QV2GetOutputChannels(transform);
    // The depth asked for wins over the transform's precision: with a 16-bit transform and
    // --out-bits 8, `bits` stays 16 for the conversion and out.bits becomes 8.
    out.bits = job.outBits ? job.outBits : bits;
    out.icc = std::move(embed);
    // Only the metadata depends on --strip; the profile was set just above and stays. The copied
    // metadata is told that the colours have changed, since it was written for the source's
    // colours.
    if (!job.strip) {
        out.metadata = in.metadata;
        out.metadata.convertedBetweenProfiles();
    }
    // Has to come before the writer is opened and before options.outputBits is set, so that both
    // use the description as fitted to the format. The returned text says what had to be given up
    // and is shown only once the writer has opened, so a failed open reports just its error.
    const std::string dropped = FitToFormat(format, out, job.outBits != 0);
    WriteOptions write = job.write;
    // Resolved in a local copy, which leaves the job's own setting as it was parsed. The first
    // page's compression then serves for the whole output.
    if (write.tiffCompression == TiffCompression::Same) write.tiffCompression = in.tiffCompression;
    // The writer learns the page count when it is opened, before it has seen a second page.
    write.pages = pages;
    std::string error;
    auto writer = OpenImageWriter(output.path(), format, out, error, write);
    if (!writer) throw ToolError{job.output + ": " + error};
    if (!dropped.empty()) Warn(job.output + ": " + dropped);
    PipelineOptions options;
    options.threads = job.threads;
    options.bits = bits;
    options.outputBits = out.bits;
    options.label = job.output;
    options.inputName = job.input;
    // Pages count from 1, as in the messages. The first page is already open on both sides, so
    // only later pages call nextPage and startPage, and in that order, because startPage needs the
    // new page's size.
    for (uint32_t page = 1; page <= pages; ++page) {
        if (page > 1) {
            if (!reader.nextPage(error)) throw ToolError{job.input + ": " + error};
            CheckPage(in, reader.info(), page, job.input);
            out.width = reader.info().width;
            out.height = reader.info().height;
            out.metadata = {};  // the first page's directory carries it
            if (!writer->startPage(out, error)) throw ToolError{job.output + ": " + error};
        }
        // Widened before the multiplication: a 70000 by 70000 image has 4,900,000,000 pixels, more
        // than 32 bits can hold.
        const uint64_t pixels = uint64_t(out.width) * out.height;
        options.progress = ShowProgress(job.progress, pixels);
        options.progressLabel =
            job.output + job.place +
            (pages > 1 ? " page " + std::to_string(page) + " of " + std::to_string(pages) : "");
        ConvertImage(reader, *writer, transform, out, options);
    }
    // The writer must be gone before the commit, so that it has finished with the path by the time
    // the output is put in place.
    writer.reset();
    output.commit();
}

// The type of a single conversion's output: by its extension, or by --format for standard
// output, which has none.
void OutputFormatFor(ImageJob &job, const std::string &extension) {
    if (job.output == "-") {
        if (extension.empty())
            throw UsageError{"writing to standard output (-) needs --format png|tif|jpg|webp"};
        // The result needs no check, since FormatExtension gives only .png, .tif, .jpg or .webp. A
        // name added there must also be known to FormatForPath, or job.format would silently keep
        // its initial value.
        FormatForPath(extension, job.format);
    } else if (!extension.empty()) {
        throw UsageError{"--format goes with --out-dir or an output of -"};
    } else if (!FormatForPath(job.output, job.format)) {
        throw UsageError{job.output + ": unknown image type: " + kOutputTypes};
    }
}

// The transform of a device link alone, its colour spaces checked against the image.
TransformHandle BuildLinkTransform(const std::string &linkName, const ImageJob &job,
                                   const ImageInfo &info, const ChainOptions &chain,
                                   ProfileChain &profiles) {
    // The link is the only member of the chain, so `profiles` must be empty on entry. The caller
    // owns it and keeps it alive while the transform is used.
    OpenedProfile &link = profiles.open(ProfileName{linkName});
    const std::string problem =
        ProfileProblem(link.bytes, ProfileRole::Link, ImageColourSpace(info));
    if (!problem.empty()) throw ToolError{linkName + ": " + problem};
    // The profile check compares the link's input side with the image; this looks at the other
    // side. A link that ends in Lab, for example, is refused, since its values are not image
    // colours that the output could hold.
    const uint32_t output = BigEndian32(link.bytes, 20);  // a link's PCS field is its output
    if (output != kSignatureRgb && output != kSignatureCmyk)
        throw ToolError{linkName + ": the link gives " + ColourSpaceWords(output) + " and " +
                        job.output + " can hold RGB or CMYK only"};
    // The same rule as in ConvertOne, which passes its own result to RunImage; the two must agree,
    // or the pixels would be handed over at another precision than the transform was built for.
    const uint32_t bits = chain.bits ? chain.bits : info.bits;
    return BuildTransform(profiles.members(), chain.intent, BuildMode(chain, bits));
}

// What a conversion goes through: a profile chain or a device link.
struct ConvertChain {
    // With a link, `chain` still supplies the intent, the precision and the mode, but its profiles
    // are empty.
    ChainOptions chain;
    // Empty means that the profile chain is used. When set, `embed` and `useEmbedded` have no
    // effect.
    std::string link;
    bool embed = true;
    bool useEmbedded = true;
};

// Converts job.input to job.output; `inputs` are the files the output may not replace.
void ConvertOne(ImageJob &job, const ConvertChain &how, const std::vector<std::string> &inputs) {
    // For an output of - there is no extension to go by, and OutputFormatFor has already set the
    // type.
    if (job.output != "-") job.format = OutputFormat(job.output);
    // Claimed before the input is opened, so that an output which would replace one of the inputs
    // is refused before any image or profile work.
    OutputTarget output(job.output, inputs);
    // Declared out here so that it outlives the reader: inputPath may refer to a path it owns, and
    // objects are destroyed in reverse order.
    std::optional<StandardInput> standardInput;
    const std::string &inputPath = job.input == "-" ? standardInput.emplace().path() : job.input;

    std::string error;
    // The image is opened before the profiles because the source profile depends on it: its
    // embedded profile, its channels and its depth.
    auto reader = OpenImageReader(inputPath, error);
    if (!reader) throw ToolError{job.input + ": " + error};
    const ImageInfo &info = reader->info();
    const ChainOptions &chain = how.chain;
    const uint32_t bits = chain.bits ? chain.bits : info.bits;

    ProfileChain profiles;
    if (!how.link.empty()) {
        // A link carries no destination profile to embed.
        TransformGuard transform(BuildLinkTransform(how.link, job, info, chain, profiles));
        RunImage(job, output, *reader, transform.handle, bits, {});
        return;
    }

    // Members are added in chain order: source, the --via profiles, destination. `source` and
    // `destination` are used again after later additions, so references into ProfileChain have to
    // stay valid as it grows.
    OpenedProfile &source = profiles.add();
    // True only when the source came from the image itself, which is what permits the fallback
    // below. A profile named with --from that fails to build is reported as an error.
    const bool embedded = OpenSourceProfile(info, job.input, chain.from, how.useEmbedded, source);
    profiles.open(chain.via);
    OpenedProfile &destination = profiles.add();
    OpenProfile(chain.to, destination);

    TransformHandle built = nullptr;
    try {
        built = BuildTransform(profiles.members(), chain.intent, BuildMode(chain, bits));
    } catch (const ToolError &failure) {
        // An embedded profile that passed the checks can still fail to build: the image then
        // converts as if it had none, when that works.
        if (!embedded) throw;
        // No default source stands in for CMYK: the built-in defaults serve RGB and grey images
        // only. The message therefore asks for --from.
        if (info.colourChannels == 4)
            throw ToolError{failure.message + " (the profile embedded in " + job.input +
                            "; give another with --from)"};
        try {
            // Refills the first member in place, so the rest of the chain keeps its order and does
            // not have to be opened again.
            OpenFallbackSource(info, job.input, source);
            built = BuildTransform(profiles.members(), chain.intent, BuildMode(chain, bits));
        } catch (const ToolError &) {
            // Rethrows the first failure. If the chain also fails with the default source, the
            // embedded profile was not the cause, and the second message would describe a profile
            // that the user never chose.
            throw failure;  // the fault lies elsewhere in the chain
        }
        Warn(job.input + ": its embedded profile is not used (" + failure.message + "); using " +
             source.name + " instead");
    }
    TransformGuard transform(built);
    RunImage(job, output, *reader, transform.handle, bits,
             how.embed ? destination.bytes : std::vector<uint8_t>{}, destination.grey);
}

// The extension a --format name writes, with its dot.
std::string FormatExtension(const std::string &name) {
    // Names are matched exactly, in lower case. Synonyms end in one spelling, so jpeg and jpg both
    // write .jpg.
    if (name == "png") return ".png";
    if (name == "tif" || name == "tiff") return ".tif";
    if (name == "jpg" || name == "jpeg") return ".jpg";
    if (name == "webp") return ".webp";
    throw UsageError{"option --format takes png, tif, jpg or webp"};
}

// DIR/NAME.EXT for input .../NAME.OLD: the input's name with the new extension (or its own).
std::string BatchOutput(const std::string &folder, const std::string &input,
                        const std::string &extension) {
    // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole input is
    // taken as the name.
    std::string name = input.substr(input.find_last_of('/') + 1);
    const auto dot = name.find_last_of('.');
    // Only the last extension is replaced: a.b.png with .tif becomes a.b.tif. A name without a
    // dot, or with its only dot in front, is kept whole: .scan becomes .scan.tif.
    if (!extension.empty())
        name = (dot == std::string::npos || dot == 0 ? name : name.substr(0, dot)) + extension;
    // `folder` must not be empty, as back() needs a character; RunConvert comes here only with a
    // non-empty --out-dir.
    return folder + (folder.back() == '/' ? "" : "/") + name;
}

}  // namespace

int RunConvert(Arguments &args) {
    if (WantsHelp(args, convertHelp)) return 0;
    ImageJob job;
    ConvertChain how;
    ChainOptions &chain = how.chain;
    std::string outDir, extension;
    static const OptionList convertOptions = ChainOptionList() + kImageOptions +
                                             OptionList{{"--no-profile", 0, false},
                                                        {"--no-embedded", 0, false},
                                                        {"--link", 0, true},
                                                        {"--out-dir", 'o', true},
                                                        {"--format", 'F', true}};
    // The options that belong to convert alone are handled first, then the chain's, and what
    // remains goes to TakeImageOption. The checks on combinations wait until parsing is over, so
    // the order of the options does not matter to them.
    const std::vector<std::string> positional =
        args.parse(convertOptions, [&](const std::string &word) {
            if (word == "--no-profile")
                how.embed = false;
            else if (word == "--no-embedded")
                how.useEmbedded = false;
            else if (word == "--link")
                how.link = args.takeValue(word);
            else if (word == "--out-dir")
                outDir = args.takeValue(word);
            else if (word == "--format")
                extension = FormatExtension(args.takeValue(word));
            else if (!TakeChainOption(args, word, chain))
                TakeImageOption(args, word, job);
        });
    if (!how.link.empty() &&
        (!chain.from.text.empty() || !chain.to.text.empty() || !chain.via.empty()))
        throw UsageError{"--link takes the place of --from, --via and --to"};
    // Must follow the --link check: with the default filled in earlier, chain.to would no longer
    // be empty and each use of --link would be refused.
    if (chain.to.text.empty() && how.link.empty()) chain.to.text = "builtin:srgb";
    // Collects the files an output must not overwrite: the chain's profiles, the link and, further
    // down, the images.
    std::vector<std::string> inputs = ChainFiles(chain);
    if (!how.link.empty()) inputs.push_back(how.link);
    if (outDir.empty()) {
        if (positional.size() != 2) throw UsageError{"expected IN and OUT"};
        job.input = positional[0];
        job.output = positional[1];
        OutputFormatFor(job, extension);
        inputs.push_back(job.input);
        ConvertOne(job, how, inputs);
        return 0;
    }

    // A batch: every positional word is an input; a failure is reported and the rest go on.
    if (positional.empty()) throw UsageError{"expected one or more inputs with --out-dir"};
    // The folder is made when missing, with its parents, as mkdir -p would.
    std::error_code failure;
    std::filesystem::create_directories(outDir, failure);
    // Success is judged by the folder being there, not by the error code. An empty code with no
    // folder means that something else holds the name.
    if (!std::filesystem::is_directory(outDir))
        throw ToolError{
            outDir + ": cannot make the folder (--out-dir)" +
            (failure ? ": " + failure.message() : std::string(": a file has that name"))};
    // The whole batch is protected, not just the current input: with -o . -F png a.tif a.png, the
    // first output would be ./a.png, which is still to be read as the second input.
    inputs.insert(inputs.end(), positional.begin(), positional.end());
    std::vector<std::string> outputs;
    size_t failures = 0;
    for (const std::string &input : positional) {
        // A fresh copy, because ConvertOne sets the format in the job it is given.
        ImageJob one = job;
        one.input = input;
        one.output = BatchOutput(outDir, input, extension);
        // The position comes from the element's address, so the loop has to bind a reference. The
        // third of five inputs gives 2 + 1, hence " (3 of 5)".
        one.place = " (" + std::to_string(&input - positional.data() + 1) + " of " +
                    std::to_string(positional.size()) + ")";
        try {
            // x/scan.png and y/scan.tif with -F webp both lead to DIR/scan.webp. The name is
            // recorded before the conversion, so a second claimant is left out even if the first
            // one failed.
            if (std::find(outputs.begin(), outputs.end(), one.output) != outputs.end())
                throw ToolError{input + ": its output " + one.output +
                                " is that of an earlier input; left out"};
            outputs.push_back(one.output);
            ConvertOne(one, how, inputs);
        } catch (const ToolError &failure) {
            std::fprintf(stderr, "qv2 convert: %s\n", failure.message.c_str());
            ++failures;
        } catch (const std::bad_alloc &) {
            std::fprintf(stderr, "qv2 convert: %s: out of memory\n", input.c_str());
            ++failures;
        }
    }
    // Failures were already reported one by one; this closing error makes the command as a whole
    // fail as well.
    if (failures)
        throw ToolError{std::to_string(failures) + " of " + std::to_string(positional.size()) +
                        " images failed"};
    return 0;
}

int RunApply(Arguments &args) {
    if (WantsHelp(args, applyHelp)) return 0;
    ImageJob job;
    std::string extension;
    const std::vector<std::string> positional = args.parse(
        kImageOptions + OptionList{{"--format", 'F', true}}, [&](const std::string &word) {
            if (word == "--format")
                extension = FormatExtension(args.takeValue(word));
            else
                TakeImageOption(args, word, job);
        });
    if (positional.size() != 3) throw UsageError{"expected TRANSFORM, IN and OUT"};
    const std::string &file = positional[0];
    job.input = positional[1];
    job.output = positional[2];
    OutputFormatFor(job, extension);
    // The transform file is protected along with the image, so a mistaken OUT cannot replace it.
    OutputTarget output(job.output, {file, job.input});
    std::optional<StandardInput> standardInput;
    const std::string &inputPath = job.input == "-" ? standardInput.emplace().path() : job.input;

    std::vector<uint8_t> image = ReadWholeFile(file);
    // An ICC profile carries "acsp" at bytes 36 to 39, hence the minimum of 40. Catching it here
    // gives a hint at --link instead of a bare loading error.
    if (image.size() >= 40 && !std::memcmp(image.data() + 36, "acsp", 4))
        throw ToolError{file +
                        ": an ICC profile, not a transform file (for a device link use: qv2 "
                        "convert IN OUT --link " +
                        file + ")"};
    if (image.size() < 4) throw ToolError{file + ": not a transform file"};
    // The first four bytes tell the precision that the pixels must be handed over in: these two
    // tags mean 8 bits, and others are taken as 16. A file that is no transform at all is left for
    // the library to refuse when it loads it.
    const bool eightBit =
        !std::memcmp(image.data(), "wl08", 4) || !std::memcmp(image.data(), "wm08", 4);
    TransformGuard transform(QV2LoadTransform(QV2_SOURCE_FILE, file.c_str()));
    if (!transform.handle) FailWithLibraryCode(file);

    std::string error;
    auto reader = OpenImageReader(inputPath, error);
    if (!reader) throw ToolError{job.input + ": " + error};
    // The empty profile means that nothing is embedded, and greyOut keeps its default, so the
    // channel count comes from the transform.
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
    // One column width for every name, so that long names do not push their rows out of line.
    int width = static_cast<int>(std::strlen(kBuiltinGreyName));
    for (const BuiltinProfile &entry : BuiltinProfiles())
        width =
            std::max(width, static_cast<int>(std::strlen("builtin:") + std::strlen(entry.name)));
    for (const BuiltinProfile &entry : BuiltinProfiles()) {
        const std::string name = std::string("builtin:") + entry.name;
        std::printf("%-*s 0x%05X  %s\n", width, name.c_str(), entry.id, entry.description);
    }
    // An id printed with 0x%05X, such as 0x40001, is 7 characters wide, so "(tool)" is padded to 7
    // to keep the descriptions aligned.
    std::printf("%-*s %-7s  %s\n", width, kBuiltinGreyName, "(tool)",
                "grey with the sRGB tone curve, for grey images (the default for them)");
    return 0;
}

}  // namespace qv2tool

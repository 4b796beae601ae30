/*
 * Builds a transform from a chain of profiles and writes it as a device link, a hardware table or
 * a transform file. The three commands take the same path: ParseExport fills an ExportJob, a
 * SafeOutput claims the target, BuildJobTransform opens the profiles and builds, SaveSafely lets
 * the library write to the temporary path, and the command commits. The order matters, since the
 * output is claimed before the costly build and committed only after a successful save.
 */
#include <cstdio>
#include <functional>

#include "commands.h"
#include "safe_output.h"

namespace qv2tool {
namespace {

// Shared by the three help texts. Being a pointer and not a literal, it can only be joined to them
// through a std::string.
const char *const chainOptionsHelp =
    "  -f, --from PROFILE   first profile of the chain (required)\n"
    "      --via PROFILE    a profile in the middle of the chain (repeatable)\n"
    "  -t, --to PROFILE     last profile of the chain (leave out for a one-profile chain)\n"
    "  -i, --intent NAME    perceptual (default), relative, saturation, absolute\n"
    "      --route NAME     auto (default), lut or matrix\n"
    "      --precision P    " QV2_TOOL_PRECISION_WORDS
    "\n"
    "      --bpc            black-point compensation\n";

// Holds what one export needs from parsing to saving. The commands declare it before the
// transform's guard, so the profiles outlive the transform built from them.
struct ExportJob {
    std::string output;
    ChainOptions chain;
    ProfileChain profiles;
};

// Parses OUT and the chain options; `extra` lists the command's own options and `handle` takes
// them.
void ParseExport(Arguments &args, ExportJob &job, const OptionList &extra,
                 const std::function<void(const std::string &)> &handle) {
    const std::vector<std::string> operands =
        args.parse(ChainOptionList() + extra, [&](const std::string &word) {
            // `handle` gets only the words that the chain does not take. The commands below have
            // at most one option of their own, so their handlers ignore the word; a second option
            // would need a test on it.
            if (!TakeChainOption(args, word, job.chain)) handle(word);
        });
    if (operands.size() > 1) throw UsageError{"unexpected argument " + operands[1]};
    if (operands.empty()) throw UsageError{"expected OUT"};
    job.output = operands[0];
    // Only --from is demanded. Without --to the chain simply ends earlier, and here, unlike in
    // convert, no default destination is filled in.
    if (job.chain.from.text.empty()) throw UsageError{"--from is required"};
}

// `bits` is the caller's final choice, with its default already applied, as each format has a
// different one.
TransformHandle BuildJobTransform(ExportJob &job, uint32_t bits) {
    OpenChain(job.chain, job.profiles);
    return BuildTransform(job.profiles.members(), job.chain.intent, BuildMode(job.chain, bits));
}

// Runs a library save to a fresh temporary beside the output and moves it into place. The
// library writes safely itself; this keeps a failed or interrupted save from touching the
// output at all. Signals wait for the library call, so that its own temporaries never outlive it.
void SaveSafely(const SafeOutput &output, const std::function<uint32_t(const char *)> &save) {
    uint32_t saved;
    {
        // The inner block ends the hold as soon as the library returns, so held signals are let
        // through before a failure is reported.
        SignalHold hold;
        saved = save(output.path().c_str());
    }
    // The library returns 0 for failure. The callers commit right after this function, so
    // FailWriting must not return, or an incomplete file would be put in place.
    if (!saved) FailWriting(output.target());
}

}  // namespace

int RunLink(Arguments &args) {
    const std::string help =
        std::string(
            "usage: qv2 link OUT.icc --from PROFILE [--via PROFILE]... "
            "[--to PROFILE] [options]\n\n"
            "Writes the chain's transform as an ICC device link.\n\n") +
        chainOptionsHelp +
        "      --mft1           8-bit lookup table ('mft1'); default 16-bit ('mft2')\n"
        "  -b, --bits 8|16      precision of the transform (default 16, 8 with --mft1)\n"
        "\nexample:\n  qv2 link srgb-to-press.icc -f builtin:srgb -t press.icc -i relative\n";
    if (WantsHelp(args, help.c_str())) return 0;
    ExportJob job;
    bool mft1 = false;
    ParseExport(args, job, {{"--mft1", 0, false}}, [&](const std::string &) { mft1 = true; });
    // Without --bits the depth follows the table: 8 with --mft1, else 16. An explicit --mft1 -b 16
    // therefore arrives as 16 and is refused on the next line, before the output is claimed.
    const uint32_t bits = job.chain.bits ? job.chain.bits : (mft1 ? 8 : 16);
    if (mft1 && bits != 8) throw UsageError{"an 'mft1' link needs an 8-bit transform"};
    SafeOutput output(job.output, ChainFiles(job.chain), SafeOutput::Temporary::NameOnly);
    TransformGuard transform(BuildJobTransform(job, bits));
    SaveSafely(output, [&](const char *path) {
        return QV2SaveTransformToIcc(transform.handle, mft1 ? QV2_LUT_MFT1 : QV2_LUT_MFT2, path);
    });
    output.commit();
    std::printf("wrote %s\n", job.output.c_str());
    return 0;
}

int RunHardwareTable(Arguments &args) {
    const std::string help =
        std::string(
            "usage: qv2 hlut OUT --from PROFILE [--via PROFILE]... "
            "[--to PROFILE] [options]\n\n"
            "Writes an 'HLUT' table for a hardware converter: 3 inputs, "
            "4 outputs,\n17 grid points, 8-bit tables. A chain with other "
            "channel counts is expanded.\n\n") +
        chainOptionsHelp +
        "      --host-order     multi-byte fields in this machine's order (default "
        "big-endian)\n"
        "\nexample:\n  qv2 hlut press.hlut -f builtin:srgb -t press.icc\n";
    if (WantsHelp(args, help.c_str())) return 0;
    ExportJob job;
    bool host = false;
    ParseExport(args, job, {{"--host-order", 0, false}}, [&](const std::string &) { host = true; });
    // Set after parsing, so it overrides a --route given by the user: the hardware format is a
    // lookup table, which a matrix transform does not have.
    job.chain.route = "lut";
    SafeOutput output(job.output, ChainFiles(job.chain), SafeOutput::Temporary::NameOnly);
    // The depth is fixed at 8 because the tables are 8-bit.
    TransformGuard transform(BuildJobTransform(job, 8));
    // Has to precede the save, which writes the channel counts the handle then has: a chain ending
    // in RGB is expanded from 3 outputs to 4.
    if (!QV2ExpandTransform(transform.handle, 3, 4))
        FailWithLibraryCode("cannot expand the transform");
    SaveSafely(output, [&](const char *path) {
        // The library's parameter is a plain char *, hence the cast; with QV2_SOURCE_FILE it is a
        // file name.
        return QV2SaveTransformToHW(transform.handle, QV2_SOURCE_FILE, const_cast<char *>(path), 0,
                                    host ? QV2_BYTE_ORDER_HOST : QV2_BYTE_ORDER_BIG_ENDIAN);
    });
    output.commit();
    std::printf("wrote %s (%u bytes)\n", job.output.c_str(), QV2GetHWSize(transform.handle));
    return 0;
}

int RunSave(Arguments &args) {
    const std::string help = std::string(
                                 "usage: qv2 save OUT --from PROFILE [--via PROFILE]... "
                                 "[--to PROFILE] [options]\n\n"
                                 "Writes the chain's transform as a transform file, for "
                                 "'qv2 apply'.\n\n") +
                             chainOptionsHelp +
                             "  -b, --bits 8|16      precision of the transform (default 8)\n"
                             "\nexample:\n  qv2 save press.qv2 -f builtin:srgb -t press.icc "
                             "-b 16\n";
    if (WantsHelp(args, help.c_str())) return 0;
    ExportJob job;
    // There are no options beyond the chain's, so the handler has nothing to store.
    ParseExport(args, job, {}, [](const std::string &) {});
    SafeOutput output(job.output, ChainFiles(job.chain), SafeOutput::Temporary::NameOnly);
    // The depth chosen here is the one 'qv2 apply' later works at: it reads it from the file's
    // first bytes and has no --bits of its own.
    TransformGuard transform(BuildJobTransform(job, job.chain.bits ? job.chain.bits : 8));
    SaveSafely(output, [&](const char *path) {
        return QV2SaveTransform(transform.handle, QV2_SOURCE_FILE, const_cast<char *>(path), 0);
    });
    output.commit();
    std::printf("wrote %s (%u bytes)\n", job.output.c_str(), QV2GetTransformSize(transform.handle));
    return 0;
}

}  // namespace qv2tool

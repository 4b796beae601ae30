/*
 * Copies the profile bytes that an image reader found in an image out to a file, unchanged. The
 * bytes go to the path a SafeOutput supplies, and commit comes last, so an exception on the way
 * leaves it uncalled. A profile that cannot be read and an image that has none end in different
 * errors, both before the output file is opened.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "commands.h"
#include "image_io.h"
#include "safe_output.h"

namespace qv2tool {
namespace {

const char *const extractHelp =
    "usage: qv2 extract IMAGE OUT.icc\n"
    "\n"
    "Writes the profile embedded in a PNG, TIFF, JPEG or WebP image to OUT.icc, as the image\n"
    "carries it. OUT.icc is replaced only once it is complete; it may not be IMAGE itself.\n"
    "\n"
    "example:\n"
    "  qv2 extract photo.jpg photo.icc && qv2 info photo.icc\n";

}  // namespace

int RunExtract(Arguments &args) {
    if (WantsHelp(args, extractHelp)) return 0;
    const std::vector<std::string> positional = TakeOperands(args);
    if (positional.size() != 2) throw UsageError{"expected IMAGE and OUT.icc"};
    const std::string &input = positional[0], &output = positional[1];
    // Refuses IMAGE itself as the output before anything is read or written.
    SafeOutput target(output, {input});

    std::string error;
    auto reader = OpenImageReader(input, error);
    if (!reader) throw ToolError{input + ": " + error};
    const ImageInfo &info = reader->info();
    if (!info.iccProblem.empty())
        throw ToolError{input + ": the embedded profile cannot be read: " + info.iccProblem};
    if (info.icc.empty()) throw ToolError{input + ": has no embedded profile"};
    FILE *file = std::fopen(target.path().c_str(), "wb");
    if (!file) throw ToolError{output + ": cannot write: " + std::strerror(errno)};
    bool ok = std::fwrite(info.icc.data(), 1, info.icc.size(), file) == info.icc.size();
    // The call stands left of && so that it runs even after a short write. With ok first, a failed
    // fwrite would skip the flush, and the same order at fclose would leave the file open.
    ok = std::fflush(file) == 0 && ok;
    const int reason = errno;
    ok = std::fclose(file) == 0 && ok;
    if (!ok) throw ToolError{output + ": cannot write: " + std::strerror(reason ? reason : errno)};
    target.commit();
    std::printf("wrote %s (%zu bytes)\n", output.c_str(), info.icc.size());
    return 0;
}

}  // namespace qv2tool

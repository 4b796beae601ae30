#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "commands.h"
#include "image_io.h"

namespace qv2tool {
namespace {

const char *const extractHelp =
    "usage: qv2 extract IMAGE OUT.icc\n"
    "\n"
    "Writes the profile embedded in a PNG, TIFF or JPEG image to OUT.icc, as the image\n"
    "carries it. OUT.icc is replaced only once it is complete; it may not be IMAGE itself.\n"
    "\n"
    "example: qv2 extract photo.jpg photo.icc && qv2 info photo.icc\n";

bool SameFile(const std::string &a, const std::string &b) {
    std::error_code error;
    return std::filesystem::equivalent(a, b, error) && !error;
}

// Writes `bytes` to a temporary beside `path` and renames it into place, so that a failure
// leaves any earlier file of that name as it was.
void WriteFileSafely(const std::string &path, const std::vector<uint8_t> &bytes) {
    const std::filesystem::path target(path);
    const std::filesystem::path folder =
        target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    std::string temporary = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    const int descriptor = mkstemp(temporary.data());
    if (descriptor < 0) throw ToolError{path + ": cannot write: " + std::strerror(errno)};
    FILE *file = fdopen(descriptor, "wb");
    bool ok = file != nullptr;
    if (!file) close(descriptor);
    if (ok) ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    if (file) ok = (std::fflush(file) == 0 && fsync(fileno(file)) == 0) && ok;
    if (file) ok = std::fclose(file) == 0 && ok;
    const int saved = errno;
    if (ok && std::rename(temporary.c_str(), path.c_str()) == 0) return;
    const int reason = ok ? errno : saved;
    std::remove(temporary.c_str());
    throw ToolError{path + ": cannot write: " + std::strerror(reason)};
}

}  // namespace

int RunExtract(Arguments &args) {
    if (WantsHelp(args, extractHelp)) return 0;
    std::vector<std::string> positional;
    while (!args.empty()) {
        const std::string word = args.take();
        if (word.rfind("--", 0) == 0) throw ToolError{"unknown option " + word};
        positional.push_back(word);
    }
    if (positional.size() != 2) throw ToolError{"expected IMAGE and OUT.icc (see --help)"};
    const std::string &input = positional[0], &output = positional[1];
    if (input == output || SameFile(input, output))
        throw ToolError{output + ": is the input image; name another file"};

    std::string error;
    auto reader = OpenImageReader(input, error);
    if (!reader) throw ToolError{input + ": " + error};
    const ImageInfo &info = reader->info();
    if (!info.iccProblem.empty())
        throw ToolError{input + ": the embedded profile cannot be read: " + info.iccProblem};
    if (info.icc.empty()) throw ToolError{input + ": has no embedded profile"};
    WriteFileSafely(output, info.icc);
    std::printf("wrote %s (%zu bytes)\n", output.c_str(), info.icc.size());
    return 0;
}

}  // namespace qv2tool

// What the subcommands share: argument parsing, profile names, profile chains and error text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qv2/api.h"

namespace qv2tool {

// A failure that ends the command: one line on stderr naming what failed, exit status 1.
struct ToolError {
    std::string message;
};

// The library's code in words, e.g. "bad file data (code 5)".
std::string CodeInWords(uint32_t code);
[[noreturn]] void FailWithLibraryCode(const std::string &what);

// Command-line words after the subcommand, consumed front to back.
class Arguments {
  public:
    Arguments(int argc, char **argv, int first);
    bool empty() const { return next_ >= words_.size(); }
    const std::string &peek() const { return words_[next_]; }
    std::string take();
    std::string takeValue(const std::string &option);
    uint32_t takeNumber(const std::string &option, uint32_t low, uint32_t high);

  private:
    std::vector<std::string> words_;
    size_t next_ = 0;
};

struct BuiltinProfile {
    const char *name;
    uint32_t id;
    const char *description;
};
const std::vector<BuiltinProfile> &BuiltinProfiles();

// A profile named on the command line: a file, or "builtin:NAME".
struct ProfileSpec {
    std::string text;
    bool builtin() const;
};

// An open profile and, where it can be had, its bytes (for embedding in an output image).
struct OpenedProfile {
    ProfileHandle handle = nullptr;
    std::vector<uint8_t> bytes;
    std::string name;
    ~OpenedProfile();
    OpenedProfile() = default;
    OpenedProfile(const OpenedProfile &) = delete;
    OpenedProfile &operator=(const OpenedProfile &) = delete;
};

std::vector<uint8_t> ReadWholeFile(const std::string &path);
void OpenProfile(const ProfileSpec &profileName, OpenedProfile &profile);
void OpenProfileBytes(std::vector<uint8_t> bytes, const std::string &name, OpenedProfile &profile);
uint32_t ProfileColourSpace(const std::vector<uint8_t> &bytes);  // 0 when unknown
uint32_t ProfileDeviceClass(const std::vector<uint8_t> &bytes);

uint32_t ParseIntent(const std::string &name);
const char *IntentName(uint32_t intent);

// The transform options every chain-building command accepts.
struct ChainOptions {
    std::vector<ProfileSpec> via;
    uint32_t intent = QV2_INTENT_PERCEPTUAL;
    uint32_t bits = 0;           // 0: follow the data
    std::string route = "auto";  // auto, lut, matrix
};

// Handles --intent, --bits, --route and --via; false when the word is none of them.
bool TakeChainOption(Arguments &args, const std::string &word, ChainOptions &options);
int32_t BuildMode(const ChainOptions &options, uint32_t bits);

// Builds a transform through the opened profiles (in order); throws ToolError on failure.
TransformHandle BuildTransform(const std::vector<OpenedProfile *> &chain, uint32_t intent,
                               int32_t mode);

// Deletes the transform when it goes out of scope.
struct TransformGuard {
    TransformHandle handle = nullptr;
    explicit TransformGuard(TransformHandle h) : handle(h) {}
    ~TransformGuard() {
        if (handle) QV2DeleteTransform(handle);
    }
    TransformGuard(const TransformGuard &) = delete;
    TransformGuard &operator=(const TransformGuard &) = delete;
};

std::string SignatureText(uint32_t signature);
unsigned DefaultThreadCount();

}  // namespace qv2tool

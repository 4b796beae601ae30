// What the subcommands share: argument parsing, profile names, profile chains and error text.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "qv2/extensions.h"

namespace qv2tool {

// A failure that ends the command: one line on stderr naming what failed, exit status 1.
struct ToolError {
    std::string message;
};

// Colour-space signatures of the profile header, as the library reports them.
constexpr uint32_t kSignatureRgb = 0x52474220;   // 'RGB '
constexpr uint32_t kSignatureCmyk = 0x434D594B;  // 'CMYK'
constexpr uint32_t kSignatureLab = 0x4C616220;   // 'Lab '
constexpr uint32_t kSignatureXyz = 0x58595A20;   // 'XYZ '

// Unsigned big-endian numbers in a byte buffer (profile headers and tag tables store them so);
// 0 when the number does not lie wholly inside the buffer.
uint32_t BigEndian32(std::span<const uint8_t> bytes, size_t at);
uint16_t BigEndian16(std::span<const uint8_t> bytes, size_t at);

// The library's code in words, e.g. "bad file data (code 5)".
std::string CodeInWords(uint32_t code);
// The profile's ICC bytes as the library writes them; empty when they cannot be made.
std::vector<uint8_t> ProfileBytes(ProfileHandle profile);
[[noreturn]] void FailWithLibraryCode(const std::string &what);
// A save by the library failed: "TARGET: cannot write the file: <the code in words>".
[[noreturn]] void FailWriting(const std::string &target);

// Something the user should know that does not stop the command: "qv2: warning: TEXT" on stderr.
void Warn(const std::string &text);

// A command line that does not make sense (an unknown option, a missing or malformed value, the
// wrong number of arguments): one line on stderr pointing at the help, exit status 2.
struct UsageError {
    std::string message;
};

// One option a command takes: its long form, its short letter (0 for none) and whether it
// takes a value.
struct CommandOption {
    const char *name;
    char letter = 0;
    bool value = false;
};
using OptionList = std::vector<CommandOption>;
OptionList operator+(OptionList a, const OptionList &b);

// Command-line words after the subcommand. `parse` is the one option loop of every command: it
// reads the words against the command's options, as getopt_long does: "--threads 4",
// "--threads=4", an unambiguous prefix ("--thr 4"), "-j 4", "-j4" and bundled letters ("-qj4")
// read the same. Words after "--", a lone "-" and negative numbers are operands, never options.
class Arguments {
  public:
    Arguments(int argc, char **argv, int first);
    bool helpWanted() const { return help_; }
    // Calls `handle` with the long form of each option in turn (it reads the option's value with
    // takeValue or takeNumber) and returns the operands in order. Throws UsageError for an
    // unknown or ambiguous option, a missing value, or a value given to a flag.
    std::vector<std::string> parse(const OptionList &options,
                                   const std::function<void(const std::string &)> &handle);
    std::string takeValue(const std::string &option);
    uint32_t takeNumber(const std::string &option, uint32_t low, uint32_t high);
    // How the user wrote the option being handled ("-j" for --threads), for messages.
    const std::string &spelling() const { return spelling_; }

  private:
    const CommandOption &find(const OptionList &options, const std::string &word);
    void handleOne(const CommandOption &option, const std::string &spelling,
                   const std::function<void(const std::string &)> &handle);
    std::vector<std::string> words_;
    size_t next_ = 0;
    bool help_ = false;
    std::string spelling_;
    std::string value_;
    bool hasValue_ = false;
    bool attachedValue_ = false;  // given as --option=value or -jVALUE
};

// True (after printing `text` to stdout) when --help or -h is among the command's options.
bool WantsHelp(Arguments &args, const char *text);
// For commands that take nothing: a UsageError for any word left.
void ExpectNoArguments(Arguments &args);
// For commands that take no options: every word left, a UsageError for an option among them.
std::vector<std::string> TakeOperands(Arguments &args);

struct BuiltinProfile {
    const char *name;
    uint32_t id;
    const char *description;
};
const std::vector<BuiltinProfile> &BuiltinProfiles();

// A profile named on the command line: a file, or "builtin:NAME".
struct ProfileName {
    std::string text;
    bool builtin() const;
};

// An open profile and, where it can be had, its bytes (for embedding in an output image).
struct OpenedProfile {
    ProfileHandle handle = nullptr;
    std::vector<uint8_t> bytes;
    std::string name;
    // A grey profile: the library takes it first or last in a chain, as three equal channels.
    bool grey = false;
    ~OpenedProfile();
    OpenedProfile() = default;
    OpenedProfile(const OpenedProfile &) = delete;
    OpenedProfile &operator=(const OpenedProfile &) = delete;
};

// The largest file read whole (a profile's or a transform file's size is a 32-bit number).
constexpr uint64_t kLargestProfile = 0xFFFFFFFFu;
// A regular file's bytes, at most the memory limit and kLargestProfile of them; FIFOs, devices
// and folders are refused before anything is read.
std::vector<uint8_t> ReadWholeFile(const std::string &path);
void OpenProfile(const ProfileName &profileName, OpenedProfile &profile);
void OpenProfileBytes(std::vector<uint8_t> bytes, const std::string &name, OpenedProfile &profile);
uint32_t ProfileColourSpace(const std::vector<uint8_t> &bytes);  // 0 when unknown
uint32_t ProfileDeviceClass(const std::vector<uint8_t> &bytes);

// The profiles of a chain in order, closed together when the chain goes out of scope.
class ProfileChain {
  public:
    OpenedProfile &add();  // a place at the end, to be opened by the caller
    OpenedProfile &open(const ProfileName &profileName);
    void open(const std::vector<ProfileName> &profileNames);
    OpenedProfile &front() const { return *profiles_.front(); }
    OpenedProfile &back() const { return *profiles_.back(); }
    std::vector<OpenedProfile *> members() const;

  private:
    std::vector<std::unique_ptr<OpenedProfile>> profiles_;
};

uint32_t ParseIntent(const std::string &name);
const char *IntentName(uint32_t intent);

// Whether transforms are built with QV2_BUILD_PRECISE unless --precision classic is given; the
// helps say it with the words below.
constexpr bool kPreciseByDefault = true;
#define QV2_TOOL_PRECISION_WORDS "precise (default) or classic (the classic transforms)"

// The chain and transform options of the commands that take --from, --via and --to.
struct ChainOptions {
    ProfileName from, to;
    std::vector<ProfileName> via;
    uint32_t intent = QV2_INTENT_PERCEPTUAL;
    uint32_t bits = 0;           // 0: follow the data
    std::string route = "auto";  // auto, lut, matrix
    bool precise =
        kPreciseByDefault;  // QV2_BUILD_PRECISE; --precision classic: the classic objects
    bool bpc = false;       // QV2_BUILD_BPC: black-point compensation
};

// --from, --via, --to, --intent, --bits, --route, --precision and --bpc.
const OptionList &ChainOptionList();

// Handles --from, --via, --to, --intent, --bits and --route; false when the word is none of them.
bool TakeChainOption(Arguments &args, const std::string &word, ChainOptions &options);
// The profile files the options name (not the built-in ones): inputs an output may not replace.
std::vector<std::string> ChainFiles(const ChainOptions &options);
// Opens --from, every --via and --to (when given) into `profiles`, in that order.
void OpenChain(const ChainOptions &options, ProfileChain &profiles);
int32_t BuildMode(const ChainOptions &options, uint32_t bits);
// The flags of --precision and --bpc, for a mode built otherwise.
int32_t PrecisionFlags(const ChainOptions &options);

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

// A colour's sample code at `bits` bits from a number in the units people write (device values
// 0-255 at any depth, L* a* b*, XYZ with Y = 1 for the white), and back.
uint32_t EncodeNumber(double value, uint32_t channel, uint32_t space, uint32_t bits);
double DecodeNumber(uint32_t code, uint32_t channel, uint32_t space, uint32_t bits);

std::string SignatureText(uint32_t signature);
unsigned DefaultThreadCount();

}  // namespace qv2tool

/*
 * Turns command-line words into options, opened profiles and finished transforms, and turns
 * failures into messages. Arguments::parse hands each option to a command's callback, which reads
 * the value back through takeValue or takeNumber while that option is current. The names collected
 * in ChainOptions go through OpenChain into a ProfileChain, whose members BuildTransform then
 * joins into a single library transform. Bad command lines surface as UsageError and other
 * failures as ToolError, both thrown, so handles opened on the way are closed by destructors.
 * Several messages depend on the library's last error code, which has to be read soon after the
 * call that failed.
 */
#include "common.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string_view>
#include <thread>

#include "embedded_profile.h"
#include "memory_budget.h"
#include "profile_check.h"
#include "profile_report.h"
#include "safe_output.h"

namespace qv2tool {

// The offset is checked first so that the subtraction cannot wrap around. With 128 bytes, at 126
// and width 4, only 2 bytes remain and the result is 0. A caller cannot tell that 0 from a stored
// zero.
static uint32_t BigEndian(std::span<const uint8_t> bytes, size_t at, size_t width) {
    if (at > bytes.size() || width > bytes.size() - at) return 0;
    uint32_t value = 0;
    for (size_t i = 0; i < width; ++i) value = value << 8 | bytes[at + i];
    return value;
}

uint32_t BigEndian32(std::span<const uint8_t> bytes, size_t at) { return BigEndian(bytes, at, 4); }

uint16_t BigEndian16(std::span<const uint8_t> bytes, size_t at) {
    return uint16_t(BigEndian(bytes, at, 2));
}

std::string CodeInWords(uint32_t code) {
    return std::string(QV2GetErrorText(code)) + " (code " + std::to_string(code) + ")";
}

// Asks the library twice: with a null buffer to learn the size, then with a buffer of that size to
// fill. The final resize keeps just the length the second call reports.
std::vector<uint8_t> ProfileBytes(ProfileHandle profile) {
    uint32_t size = 0;
    if (!QV2GetProfileBytes(profile, nullptr, &size)) return {};
    std::vector<uint8_t> bytes(size);
    if (!QV2GetProfileBytes(profile, bytes.data(), &size)) return {};
    bytes.resize(size);
    return bytes;
}

// Reads the library's last error, so call it directly after the failed save, before any other
// library call.
void FailWriting(const std::string &target) {
    throw ToolError{target + ": cannot write the file: " + CodeInWords(QV2GetLastError())};
}

void FailWithLibraryCode(const std::string &what) {
    // The forced matrix-shaper modes report an impossible route without storing a code.
    const uint32_t code = QV2GetLastError();
    if (code == QV2_ERR_NONE)
        throw ToolError{what + ": not possible with these profiles and options"};
    throw ToolError{what + ": " + CodeInWords(code)};
}

void Warn(const std::string &text) { std::fprintf(stderr, "qv2: warning: %s\n", text.c_str()); }

namespace {

// "-5", "-0.3", "-.5": a negative number, as `colors` takes them.
bool LooksNumeric(const std::string &word) {
    // A digit or a point after the dash decides, so an option letter can be neither of these. The
    // cast matters because isdigit is undefined for negative char values, which bytes above 127
    // can be.
    return word.size() > 1 && word[0] == '-' &&
           (std::isdigit(static_cast<unsigned char>(word[1])) || word[1] == '.');
}

// Options that were renamed: the old spelling is refused with a pointer to the new ones, since
// as a prefix it would now quietly mean something else.
constexpr struct {
    const char *name, *advice;
} kRenamedOptions[] = {
    {"--no-embed",
     "--no-embed was renamed: --no-profile writes no profile into the output, --no-embedded "
     "ignores the input's"},
};

// Recognised by its address in handleOne, so find and parse must hand out this very object and not
// a copy.
const CommandOption kHelpOption{"--help", 'h', false};

}  // namespace

OptionList operator+(OptionList a, const OptionList &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Looks for help before any parsing, so a command can print its text even when the other words are
// wrong. Words after "--" are copied without that test, which leaves a "-h" there an operand.
Arguments::Arguments(int argc, char **argv, int first) {
    for (int i = first; i < argc; ++i) {
        words_.emplace_back(argv[i]);
        if (words_.back() == "--") {
            for (++i; i < argc; ++i) words_.emplace_back(argv[i]);
            break;
        }
        if (words_.back() == "--help" || words_.back() == "-h") help_ = true;
    }
}

// Tries an exact name first, then the renamed options, then prefixes. Against ChainOptionList,
// "--bp" finds --bpc, while "--b" fits both --bits and --bpc and is refused with the two names.
// The result refers into `options` or to kHelpOption, so the list must outlive its use.
const CommandOption &Arguments::find(const OptionList &options, const std::string &name) {
    if (name == kHelpOption.name) return kHelpOption;
    for (const CommandOption &option : options)
        if (name == option.name) return option;
    for (const auto &renamed : kRenamedOptions)
        if (name == renamed.name) throw UsageError{renamed.advice};
    const CommandOption *match = nullptr;
    std::string candidates;
    size_t count = 0;
    for (const CommandOption &option : options) {
        if (!std::string_view(option.name).starts_with(name)) continue;
        if (match && std::string_view(match->name) == option.name) continue;  // listed twice
        candidates += (candidates.empty() ? "" : ", ") + std::string(option.name);
        match = &option;
        ++count;
    }
    if (count > 1) throw UsageError{"option " + name + " is ambiguous (" + candidates + ")"};
    if (!match) throw UsageError{"unknown option " + name};
    return *match;
}

void Arguments::handleOne(const CommandOption &option, const std::string &spelling,
                          const std::function<void(const std::string &)> &handle) {
    spelling_ = spelling;
    if (!option.value && attachedValue_) throw UsageError{"option " + spelling + " takes no value"};
    // Without an attached value the next word is consumed whatever it looks like: in "--to --from"
    // the value is "--from". Advancing next_ here keeps parse from reading that word again.
    if (option.value && !hasValue_) {
        if (next_ >= words_.size()) throw UsageError{"option " + spelling + " needs a value"};
        value_ = words_[next_++];
        hasValue_ = true;
    }
    // Help is not passed on, because the command's callback knows just the options in its own
    // list.
    if (&option != &kHelpOption) handle(option.name);
    // Cleared even if the callback never took the value, so it cannot leak into the next option.
    hasValue_ = attachedValue_ = false;
}

std::vector<std::string> Arguments::parse(const OptionList &options,
                                          const std::function<void(const std::string &)> &handle) {
    std::vector<std::string> operands;
    while (next_ < words_.size()) {
        const std::string word = words_[next_++];
        if (word == "--") {
            operands.insert(operands.end(), words_.begin() + long(next_), words_.end());
            break;
        }
        // A lone "-" is too short to be an option and becomes an operand, as do "-5" and "-.5".
        if (word.size() < 2 || word[0] != '-' || LooksNumeric(word)) {
            operands.push_back(word);
            continue;
        }
        if (word[1] == '-') {
            const auto equals = word.find('=');
            const std::string name = word.substr(0, equals);
            // The word is split at its first "=", so "--to=a=b.icc" gives the value "a=b.icc". An
            // empty value as in "--to=" still counts as given, and the next word is left alone.
            attachedValue_ = hasValue_ = equals != std::string::npos;
            if (hasValue_) value_ = word.substr(equals + 1);
            handleOne(find(options, name), name, handle);
            continue;
        }
        // Short letters, bundled: flags until one that takes a value, which takes the rest.
        for (size_t at = 1; at < word.size(); ++at) {
            const std::string spelling = std::string("-") + word[at];
            const CommandOption *option = word[at] == kHelpOption.letter ? &kHelpOption : nullptr;
            // The scan does not stop at a hit: the last entry with the letter wins, and a
            // command's own "h" would take the place of help. Entries with letter 0 never match,
            // since a word holds no null character.
            for (const CommandOption &candidate : options)
                if (candidate.letter == word[at]) option = &candidate;
            if (!option) throw UsageError{"unknown option " + spelling};
            // In "-qj4", q is handled as a flag, then j takes the rest, "4", and the loop ends. In
            // "-qj" nothing follows j, so handleOne fetches the next word instead.
            if (option->value && at + 1 < word.size()) {
                value_ = word.substr(at + 1);
                attachedValue_ = hasValue_ = true;
                handleOne(*option, spelling, handle);
                break;
            }
            handleOne(*option, spelling, handle);
        }
    }
    return operands;
}

// Works once per option: taking the value clears hasValue_, and a second call for the same option
// throws.
std::string Arguments::takeValue(const std::string &option) {
    if (!hasValue_) throw UsageError{"option " + option + " needs a value"};
    hasValue_ = false;
    return value_;
}

// The bounds are inclusive, and the error shows the option as the user spelled it.
uint32_t Arguments::takeNumber(const std::string &option, uint32_t low, uint32_t high) {
    const std::string shown = spelling_;
    const std::string text = takeValue(option);
    char *end = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &end, 10);
    // strtoul alone would accept leading blanks and signs, and would turn "-1" into a huge number;
    // requiring a digit first rules these out. The test of *end refuses trailing text such as
    // "4x". The base is fixed at 10, so "010" means ten.
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])) || *end || value < low ||
        value > high)
        throw UsageError{"option " + shown + " takes a number from " + std::to_string(low) +
                         " to " + std::to_string(high)};
    return uint32_t(value);
}

// With an empty option list, find throws for every option but help, so the empty callback is never
// called.
void ExpectNoArguments(Arguments &args) {
    const std::vector<std::string> operands = args.parse({}, [](const std::string &) {});
    if (!operands.empty()) throw UsageError{"unexpected argument " + operands.front()};
}

std::vector<std::string> TakeOperands(Arguments &args) {
    return args.parse({}, [](const std::string &) {});
}

// Uses what the constructor found, so it can be called before parse.
bool WantsHelp(Arguments &args, const char *text) {
    if (!args.helpWanted()) return false;
    std::fputs(text, stdout);
    return true;
}

// Built on the first call and shared afterwards. The entries keep the pointers the library returns
// without copying the text.
const std::vector<BuiltinProfile> &BuiltinProfiles() {
    // The library's names and descriptions; every profile can also be reached by its number,
    // builtin:0x40001 to builtin:0x40019.
    static const std::vector<BuiltinProfile> table = [] {
        std::vector<BuiltinProfile> entries;
        for (uint32_t id = QV2_STANDARD_FIRST; id <= QV2_STANDARD_LAST; ++id)
            entries.push_back(
                {QV2GetStandardProfileName(id), id, QV2GetStandardProfileDescription(id)});
        return entries;
    }();
    return table;
}

// Searching backwards from position 0 tests just the start of the text. The prefix is eight
// characters long, which is the length OpenProfile cuts off.
bool ProfileName::builtin() const { return text.rfind("builtin:", 0) == 0; }

// The handle is still null if opening failed. This body runs before the members are destroyed, so
// the library closes the profile while `bytes` still exists.
OpenedProfile::~OpenedProfile() {
    if (handle) QV2CloseProfile(handle);
}

std::vector<uint8_t> ReadWholeFile(const std::string &path) {
    CheckInputFile(path);
    // Without blocking: a FIFO put in the file's place since the check must not hang the open.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw ToolError{path + ": cannot open for reading: " + std::strerror(errno)};
    // Closes the descriptor on every way out, including the throws below.
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    struct stat status {};
    // Asks the open descriptor, not the path, so the file judged here is the one that is read,
    // even if the path has been replaced since CheckInputFile.
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        throw ToolError{path + ": not a regular file"};
    // The library takes no profile beyond 32-bit sizes, and the bytes count against the limit.
    const uint64_t bound = std::min<uint64_t>(MemoryLimit(), kLargestProfile);
    if (uint64_t(status.st_size) > bound)
        throw ToolError{path + ": " + BytesInWords(uint64_t(status.st_size)) +
                        ", more than the largest file read whole (" + BytesInWords(bound) +
                        (bound < kLargestProfile ? ", see --memory-limit)" : ")")};
    // Sized once from the measured length. If the file grows meanwhile, the added bytes are not
    // read; if it shrinks, the resize after the loop drops the unused tail.
    std::vector<uint8_t> bytes(size_t(status.st_size));
    size_t done = 0;
    while (done < bytes.size()) {
        // One read may return less than was asked for, so the loop continues from `done` until the
        // buffer is full. A call interrupted by a signal is simply repeated.
        const ssize_t got = read(fd, bytes.data() + done, bytes.size() - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw ToolError{path + ": read error: " + std::strerror(errno)};
        if (got == 0) break;  // shorter now than when it was measured
        done += size_t(got);
    }
    bytes.resize(done);
    return bytes;
}

// What the embedded copy of a built-in profile calls itself.
static std::string BuiltinDescription(uint32_t id) {
    for (const BuiltinProfile &entry : BuiltinProfiles())
        if (entry.id == id)
            return std::string("qv2 built-in ") + entry.name + ": " + entry.description;
    char text[48];
    std::snprintf(text, sizeof text, "qv2 built-in profile 0x%05X", id);
    return text;
}

// Names are tried before numbers. Base 0 lets strtoul take hexadecimal and decimal alike, so
// "0x40001" and "262145" select the same profile. The range test also makes the narrowing to 32
// bits lossless.
static uint32_t BuiltinId(const std::string &name) {
    for (const BuiltinProfile &entry : BuiltinProfiles())
        if (name == entry.name) return entry.id;
    char *end = nullptr;
    const unsigned long value = std::strtoul(name.c_str(), &end, 0);
    if (!name.empty() && !*end && value >= QV2_STANDARD_FIRST && value <= QV2_STANDARD_LAST)
        return uint32_t(value);
    throw ToolError{"unknown built-in profile '" + name + "' (see: qv2 builtin)"};
}

void OpenProfile(const ProfileName &profileName, OpenedProfile &profile) {
    // Compared as a whole name before the prefix is looked at, so this profile never reaches
    // BuiltinId. It goes through OpenProfileBytes, which sets `grey`; the branch for standard
    // profiles leaves that flag as it was.
    if (profileName.text == kBuiltinGreyName) {
        if (BuiltinGreyProfile().empty()) throw ToolError{"builtin:grey could not be made"};
        OpenProfileBytes(BuiltinGreyProfile(), profileName.text, profile);
        return;
    }
    if (profileName.builtin()) {
        const uint32_t id = BuiltinId(profileName.text.substr(8));
        profile.name = profileName.text;
        // Stored in `profile` at once, so its destructor closes the handle if a later step throws.
        profile.handle = QV2CreateStandardProfile(id);
        if (!profile.handle) FailWithLibraryCode(profileName.text);
        profile.bytes = EmbeddableCopy(profile.handle, BuiltinDescription(id));
        return;
    }
    OpenProfileBytes(ReadWholeFile(profileName.text), profileName.text, profile);
}

// Takes over the bytes and opens the profile from the stored copy, which also serves for
// explaining a failure. The size is passed as 32 bits: ReadWholeFile guarantees that it fits, and
// other callers have to see to it themselves.
void OpenProfileBytes(std::vector<uint8_t> bytes, const std::string &name, OpenedProfile &profile) {
    if (bytes.empty()) throw ToolError{name + ": empty profile"};
    profile.name = name;
    profile.bytes = std::move(bytes);
    profile.grey = ProfileColourSpace(profile.bytes) == kSignatureGrey;
    profile.handle =
        QV2OpenICCProfile(QV2_SOURCE_MEMORY, profile.bytes.data(), uint32_t(profile.bytes.size()));
    if (!profile.handle)
        throw ToolError{name + ": " + ExplainProfileFailure(profile.bytes, QV2GetLastError())};
}

// Anything shorter than the 128-byte ICC header yields 0, even if the field itself would lie
// inside the buffer.
static uint32_t HeaderField(const std::vector<uint8_t> &bytes, size_t offset) {
    return bytes.size() < 128 ? 0 : BigEndian32(bytes, offset);
}

uint32_t ProfileColourSpace(const std::vector<uint8_t> &bytes) { return HeaderField(bytes, 16); }
uint32_t ProfileDeviceClass(const std::vector<uint8_t> &bytes) { return HeaderField(bytes, 12); }

// Each profile has its own allocation, so references handed out earlier stay valid when the vector
// grows. If opening the new place fails, it stays in the chain with a null handle.
OpenedProfile &ProfileChain::add() {
    profiles_.push_back(std::make_unique<OpenedProfile>());
    return *profiles_.back();
}

OpenedProfile &ProfileChain::open(const ProfileName &profileName) {
    OpenedProfile &profile = add();
    OpenProfile(profileName, profile);
    return profile;
}

void ProfileChain::open(const std::vector<ProfileName> &profileNames) {
    for (const ProfileName &profileName : profileNames) open(profileName);
}

// The pointers are borrowed and stay valid only as long as the chain lives.
std::vector<OpenedProfile *> ProfileChain::members() const {
    std::vector<OpenedProfile *> members;
    for (const auto &profile : profiles_) members.push_back(profile.get());
    return members;
}

uint32_t ParseIntent(const std::string &name) {
    if (name == "perceptual" || name == "0") return QV2_INTENT_PERCEPTUAL;
    if (name == "relative" || name == "relative-colorimetric" || name == "1")
        return QV2_INTENT_RELATIVE;
    if (name == "saturation" || name == "2") return QV2_INTENT_SATURATION;
    if (name == "absolute" || name == "absolute-colorimetric" || name == "3")
        return QV2_INTENT_ABSOLUTE;
    throw UsageError{"unknown intent '" + name + "' (perceptual, relative, saturation, absolute)"};
}

const char *IntentName(uint32_t intent) {
    switch (intent) {
        case QV2_INTENT_PERCEPTUAL:
            return "perceptual";
        case QV2_INTENT_RELATIVE:
            return "relative colorimetric";
        case QV2_INTENT_SATURATION:
            return "saturation";
        case QV2_INTENT_ABSOLUTE:
            return "absolute colorimetric";
        default:
            return "unknown";
    }
}

const OptionList &ChainOptionList() {
    static const OptionList list = {
        {"--from", 'f', true},    {"--to", 't', true},   {"--via", 0, true},
        {"--intent", 'i', true},  {"--bits", 'b', true}, {"--route", 0, true},
        {"--precision", 0, true}, {"--bpc", 0, false},
    };
    return list;
}

// Expects the long name that parse passes to the callback. A false return leaves the value
// untaken, so the caller can try the word against its own options. Repeating --via appends another
// profile, while for the other options with a value the last one given wins.
bool TakeChainOption(Arguments &args, const std::string &word, ChainOptions &options) {
    if (word == "--from") {
        options.from.text = args.takeValue(word);
    } else if (word == "--to") {
        options.to.text = args.takeValue(word);
    } else if (word == "--via") {
        options.via.push_back({args.takeValue(word)});
    } else if (word == "--intent") {
        options.intent = ParseIntent(args.takeValue(word));
    } else if (word == "--bits") {
        const uint32_t bits = args.takeNumber(word, 8, 16);
        // takeNumber has already refused anything outside 8 to 16; this catches the values
        // between, such as 12.
        if (bits != 8 && bits != 16) throw UsageError{"option --bits takes 8 or 16"};
        options.bits = bits;
    } else if (word == "--route") {
        options.route = args.takeValue(word);
        if (options.route != "auto" && options.route != "lut" && options.route != "matrix")
            throw UsageError{"option --route takes auto, lut or matrix"};
    } else if (word == "--precision") {
        const std::string precision = args.takeValue(word);
        if (precision != "precise" && precision != "classic")
            throw UsageError{"option --precision takes precise or classic"};
        options.precise = precision == "precise";
    } else if (word == "--bpc") {
        options.bpc = true;
    } else {
        return false;
    }
    return true;
}

std::vector<std::string> ChainFiles(const ChainOptions &options) {
    std::vector<std::string> files;
    auto add = [&](const ProfileName &name) {
        // An empty name means the option was not given.
        if (!name.text.empty() && !name.builtin()) files.push_back(name.text);
    };
    add(options.from);
    for (const ProfileName &name : options.via) add(name);
    add(options.to);
    return files;
}

// --from is opened without a test, so the caller must have made sure it was given.
void OpenChain(const ChainOptions &options, ProfileChain &profiles) {
    profiles.open(options.from);
    profiles.open(options.via);
    if (!options.to.text.empty()) profiles.open(options.to);
}

// A depth set with --bits wins over `bits`, the caller's own. With --bits 16 and --route lut,
// 8-bit data still gets QV2_BUILD_LUT16. Any depth other than 16 is treated as 8.
int32_t BuildMode(const ChainOptions &options, uint32_t bits) {
    const bool wide = (options.bits ? options.bits : bits) == 16;
    int32_t mode = wide ? QV2_BUILD_AUTO16 : QV2_BUILD_AUTO8;
    if (options.route == "lut") mode = wide ? QV2_BUILD_LUT16 : QV2_BUILD_LUT8;
    if (options.route == "matrix") mode = wide ? QV2_BUILD_MATRIX16 : QV2_BUILD_MATRIX8;
    return mode | PrecisionFlags(options);
}

int32_t PrecisionFlags(const ChainOptions &options) {
    return int32_t((options.precise ? QV2_BUILD_PRECISE : 0u) | (options.bpc ? QV2_BUILD_BPC : 0u));
}

// The same intent is repeated for every profile, since the library is given one per handle. The
// caller owns the returned handle and can leave its deletion to TransformGuard.
TransformHandle BuildTransform(const std::vector<OpenedProfile *> &chain, uint32_t intent,
                               int32_t mode) {
    std::vector<ProfileHandle> handles;
    std::vector<uint32_t> intents;
    std::string names;
    for (const OpenedProfile *profile : chain) {
        handles.push_back(profile->handle);
        intents.push_back(intent);
        names += (names.empty() ? "" : " -> ") + profile->name;
    }
    // Clears any code left by an earlier call. FailWithLibraryCode takes "no error" to mean an
    // impossible route, and a stale code would make it report the wrong cause.
    QV2ResetErrorCode();
    TransformHandle transform =
        QV2CreateTransform(handles.data(), uint32_t(handles.size()), intents.data(),
                           uint32_t(intents.size()), nullptr, 0, mode);
    if (!transform) {
        // The library's code says little about which profile failed and why; the profiles do.
        const std::string why = ExplainChainFailure(chain);
        if (!why.empty()) throw ToolError{"cannot build the transform " + names + ": " + why};
        FailWithLibraryCode("cannot build the transform " + names);
    }
    return transform;
}

// At 16 bits, L* 100 becomes 65280, a* 0 becomes 32768, Y 1 becomes 32768 and a device value of
// 255 becomes 65535. At 8 bits the same numbers give 255, 128, 128 and 255. The channel matters
// for Lab alone, where L* is scaled differently from a* and b*.
uint32_t EncodeNumber(double value, uint32_t channel, uint32_t space, uint32_t bits) {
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
    // Clamping comes before the cast because converting a negative double to an unsigned type is
    // undefined. Adding 0.5 rounds to the nearest code, and at the top 65535.5 is cut back to
    // 65535.
    return uint32_t(std::clamp(code, 0.0, full) + 0.5);
}

// Uses the same factors as EncodeNumber and must change along with it. Nothing is rounded here, so
// the loss of a coarse code shows: an 8-bit L* code of 128 reads back as about 50.2. The device
// code 32896 at 16 bits gives exactly 128.
double DecodeNumber(uint32_t code, uint32_t channel, uint32_t space, uint32_t bits) {
    if (space == kSignatureLab) {
        if (channel == 0) return code / (bits == 16 ? 652.80 : 2.55);
        return code / (bits == 16 ? 256.0 : 1.0) - 128.0;
    }
    if (space == kSignatureXyz) return code / (bits == 16 ? 32768.0 : 128.0);
    return code / (bits == 16 ? 257.0 : 1.0);
}

std::string SignatureText(uint32_t signature) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = char((signature >> shift) & 0xFF);
        text += (c >= 32 && c < 127) ? c : '?';
    }
    return text;
}

unsigned DefaultThreadCount() {
    // The standard allows 0 here when the count cannot be determined, and callers need at least
    // one thread.
    const unsigned n = std::thread::hardware_concurrency();
    return n ? n : 1;
}

}  // namespace qv2tool

#include "common.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "internal_access.h"

namespace qv2tool {

std::string CodeInWords(uint32_t code) {
    const char *words;
    switch (code) {
        case QV2_ERR_NONE:
            words = "no error recorded";
            break;
        case QV2_ERR_NO_MEMORY:
            words = "out of memory";
            break;
        case QV2_ERR_FILE_NOT_FOUND:
            words = "file not found";
            break;
        case QV2_ERR_FILE_ACCESS:
            words = "file cannot be read or written";
            break;
        case QV2_ERR_FILE_DATA:
            words = "bad file data";
            break;
        case QV2_ERR_INVALID_ARG:
            words = "invalid argument or unsupported combination";
            break;
        case QV2_ERR_NO_TAG:
            words = "no tags loaded";
            break;
        case QV2_ERR_TAG_NOT_FOUND:
            words = "a required tag is missing";
            break;
        case QV2_ERR_TAG_TYPE:
            words = "a tag has the wrong type";
            break;
        default:
            words = "unknown error";
            break;
    }
    return std::string(words) + " (code " + std::to_string(code) + ")";
}

void FailWithLibraryCode(const std::string &what) {
    // The forced matrix-shaper modes report an impossible route without storing a code.
    const uint32_t code = QV2GetLastError();
    if (code == QV2_ERR_NONE)
        throw ToolError{what + ": not possible with these profiles and options"};
    throw ToolError{what + ": " + CodeInWords(code)};
}

Arguments::Arguments(int argc, char **argv, int first) {
    for (int i = first; i < argc; ++i) words_.emplace_back(argv[i]);
}

std::string Arguments::take() { return words_[next_++]; }

std::string Arguments::takeValue(const std::string &option) {
    if (empty()) throw ToolError{"option " + option + " needs a value"};
    return take();
}

uint32_t Arguments::takeNumber(const std::string &option, uint32_t low, uint32_t high) {
    const std::string text = takeValue(option);
    char *end = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &end, 0);
    if (text.empty() || *end || value < low || value > high)
        throw ToolError{"option " + option + " takes a number from " + std::to_string(low) +
                        " to " + std::to_string(high)};
    return uint32_t(value);
}

const std::vector<BuiltinProfile> &BuiltinProfiles() {
    // The named entries describe the colorants of the built-in table; every profile can also be
    // reached by its number, builtin:0x40001 to builtin:0x40019.
    static const std::vector<BuiltinProfile> table = {
        {"srgb", 0x40008, "sRGB primaries adapted to D50, sRGB tone curve (the default)"},
        {"srgb-d65", 0x4000E, "sRGB primaries, unadapted D65 colorants, sRGB tone curve"},
        {"wide-rgb", 0x40001, "wide-green RGB, D65 white, gamma 2.2"},
        {"apple-rgb", 0x40002, "classic desktop RGB, D65 white, gamma 1.8"},
        {"wide-gamut", 0x40009, "wide-gamut RGB, D50 white, gamma 2.2"},
        {"prophoto", 0x4000F, "very wide RGB, D50 white, gamma 1.8"},
        {"lab", QV2_STANDARD_LAB, "identity Lab profile (L*a*b* values in and out)"},
        {"xyz", QV2_STANDARD_XYZ, "identity XYZ profile"},
    };
    return table;
}

bool ProfileSpec::builtin() const { return text.rfind("builtin:", 0) == 0; }

OpenedProfile::~OpenedProfile() {
    if (handle) QV2CloseProfile(handle);
}

std::vector<uint8_t> ReadWholeFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ToolError{path + ": cannot open for reading"};
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    if (in.bad()) throw ToolError{path + ": read error"};
    return bytes;
}

static uint32_t BuiltinId(const std::string &name) {
    for (const BuiltinProfile &entry : BuiltinProfiles())
        if (name == entry.name) return entry.id;
    char *end = nullptr;
    const unsigned long value = std::strtoul(name.c_str(), &end, 0);
    if (!name.empty() && !*end && value >= QV2_STANDARD_FIRST && value <= QV2_STANDARD_LAST)
        return uint32_t(value);
    throw ToolError{"unknown built-in profile '" + name + "' (see: qv2 builtin)"};
}

void OpenProfile(const ProfileSpec &profileName, OpenedProfile &profile) {
    if (profileName.builtin()) {
        const uint32_t id = BuiltinId(profileName.text.substr(8));
        profile.name = profileName.text;
        profile.handle = QV2CreateStandardProfile(id);
        if (!profile.handle) FailWithLibraryCode(profileName.text);
        profile.bytes = SerializeProfile(profile.handle);
        return;
    }
    OpenProfileBytes(ReadWholeFile(profileName.text), profileName.text, profile);
}

void OpenProfileBytes(std::vector<uint8_t> bytes, const std::string &name, OpenedProfile &profile) {
    if (bytes.empty()) throw ToolError{name + ": empty profile"};
    profile.name = name;
    profile.bytes = std::move(bytes);
    profile.handle =
        QV2OpenICCProfile(QV2_SOURCE_MEMORY, profile.bytes.data(), uint32_t(profile.bytes.size()));
    if (!profile.handle) FailWithLibraryCode(name);
}

static uint32_t HeaderField(const std::vector<uint8_t> &bytes, size_t offset) {
    if (bytes.size() < 128) return 0;
    return uint32_t(bytes[offset]) << 24 | uint32_t(bytes[offset + 1]) << 16 |
           uint32_t(bytes[offset + 2]) << 8 | bytes[offset + 3];
}

uint32_t ProfileColourSpace(const std::vector<uint8_t> &bytes) { return HeaderField(bytes, 16); }
uint32_t ProfileDeviceClass(const std::vector<uint8_t> &bytes) { return HeaderField(bytes, 12); }

uint32_t ParseIntent(const std::string &name) {
    if (name == "perceptual" || name == "0") return QV2_INTENT_PERCEPTUAL;
    if (name == "relative" || name == "relative-colorimetric" || name == "1")
        return QV2_INTENT_RELATIVE;
    if (name == "saturation" || name == "2") return QV2_INTENT_SATURATION;
    if (name == "absolute" || name == "absolute-colorimetric" || name == "3")
        return QV2_INTENT_ABSOLUTE;
    throw ToolError{"unknown intent '" + name + "' (perceptual, relative, saturation, absolute)"};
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

bool TakeChainOption(Arguments &args, const std::string &word, ChainOptions &options) {
    if (word == "--via") {
        options.via.push_back({args.takeValue(word)});
    } else if (word == "--intent") {
        options.intent = ParseIntent(args.takeValue(word));
    } else if (word == "--bits") {
        const uint32_t bits = args.takeNumber(word, 8, 16);
        if (bits != 8 && bits != 16) throw ToolError{"option --bits takes 8 or 16"};
        options.bits = bits;
    } else if (word == "--route") {
        options.route = args.takeValue(word);
        if (options.route != "auto" && options.route != "lut" && options.route != "matrix")
            throw ToolError{"option --route takes auto, lut or matrix"};
    } else {
        return false;
    }
    return true;
}

int32_t BuildMode(const ChainOptions &options, uint32_t bits) {
    const bool wide = (options.bits ? options.bits : bits) == 16;
    if (options.route == "lut") return wide ? QV2_BUILD_LUT16 : QV2_BUILD_LUT8;
    if (options.route == "matrix") return wide ? QV2_BUILD_MATRIX16 : QV2_BUILD_MATRIX8;
    return wide ? QV2_BUILD_AUTO16 : QV2_BUILD_AUTO8;
}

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
    QV2ResetErrorCode();
    TransformHandle transform =
        QV2CreateTransform(handles.data(), uint32_t(handles.size()), intents.data(),
                           uint32_t(intents.size()), nullptr, 0, mode);
    if (!transform) FailWithLibraryCode("cannot build the transform " + names);
    return transform;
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
    const unsigned n = std::thread::hardware_concurrency();
    return n ? n : 1;
}

}  // namespace qv2tool

#include <cstdio>

#include "commands.h"
#include "embedded_profile.h"
#include "icc_parse.h"
#include "image_io.h"
#include "internal_access.h"
#include "profile_check.h"
#include "profile_report.h"

namespace qv2tool {
namespace {

const char *const infoHelp =
    "usage: qv2 info PROFILE\n"
    "       qv2 info IMAGE\n"
    "\n"
    "Shows the header, the tag table with each tag's type and size, the description, copyright\n"
    "and white point, each curve and table, what the profile supports (device-to-PCS and\n"
    "PCS-to-device tables, matrix/tone-curve set) and whether the library considers it usable,\n"
    "with the reason when it does not. The exit status is 0 for a usable profile and 1 for one\n"
    "that cannot be read or used. For a PNG, TIFF or JPEG image: its size and colours, and the\n"
    "same for the profile embedded in it (the exit status is 0 whenever the image is read).\n"
    "\n"
    "examples:\n"
    "  qv2 info printer.icc\n"
    "  qv2 info builtin:srgb\n"
    "  qv2 info photo.jpg\n";

double S15(uint32_t v) { return int32_t(v) / 65536.0; }

const char *SupportWords(uint32_t status) {
    switch (status) {
        case QV2_SUPPORT_OK:
            return "present";
        case QV2_SUPPORT_ABSENT:
            return "absent";
        case QV2_SUPPORT_WRONG_TYPE:
            return "present with an unusable type";
        default:
            return "unknown";
    }
}

const char *VerdictWords(uint16_t verdict) {
    switch (verdict) {
        case CMP_CHECK_OK:
            return "usable";
        case CMP_CHECK_MISMATCH:
            return "does not match the expectation";
        case CMP_CHECK_BAD_CLASS:
            return "not usable: unsupported device class";
        case CMP_CHECK_BAD_SPACE:
            return "not usable: unsupported data colour space";
        case CMP_CHECK_BAD_PCS:
            return "not usable: unsupported connection space";
        case CMP_CHECK_BAD_TAG_TYPE:
            return "not usable: the tags its class needs have the wrong types";
        case CMP_CHECK_TAGS_MISSING:
            return "not usable: the tags its class needs are missing";
        case CMP_CHECK_FAILED:
            return "could not be checked";
        default:
            if ((verdict & 0xFF00) == CMP_CHECK_FILE_ERROR) return "could not be opened";
            return "unknown verdict";
    }
}

void PrintHeader(const std::vector<uint8_t> &b) {
    std::printf("size            %u bytes (header says %u)\n", unsigned(b.size()),
                BigEndian32(b, 0));
    std::printf("preferred CMM   '%s'\n", SignatureText(BigEndian32(b, 4)).c_str());
    const uint32_t version = BigEndian32(b, 8);
    std::printf("version         %u.%u.%u\n", version >> 24, (version >> 20) & 15,
                (version >> 16) & 15);
    std::printf("device class    '%s'\n", SignatureText(BigEndian32(b, 12)).c_str());
    std::printf("colour space    '%s'\n", SignatureText(BigEndian32(b, 16)).c_str());
    std::printf("PCS             '%s'\n", SignatureText(BigEndian32(b, 20)).c_str());
    std::printf("created         %04u-%02u-%02u %02u:%02u:%02u\n", BigEndian16(b, 24),
                BigEndian16(b, 26), BigEndian16(b, 28), BigEndian16(b, 30), BigEndian16(b, 32),
                BigEndian16(b, 34));
    std::printf("signature       '%s'\n", SignatureText(BigEndian32(b, 36)).c_str());
    std::printf("platform        '%s'\n", SignatureText(BigEndian32(b, 40)).c_str());
    std::printf("intent          %s\n", IntentName(BigEndian32(b, 64)));
    std::printf("illuminant      %.4f %.4f %.4f\n", S15(BigEndian32(b, 68)),
                S15(BigEndian32(b, 72)), S15(BigEndian32(b, 76)));
    std::printf("creator         '%s'\n", SignatureText(BigEndian32(b, 80)).c_str());
}

void PrintTags(const std::vector<uint8_t> &b) {
    const uint32_t count = b.size() >= 132 ? BigEndian32(b, 128) : 0;
    if (b.size() < 132 || count > (b.size() - 132) / 12) {
        std::printf("tags            the tag table does not fit in the file\n");
        return;
    }
    std::printf("tags            %u\n", count);
    for (uint32_t i = 0; i < count; ++i) {
        const size_t at = 132 + size_t(12) * i;
        const uint32_t signature = BigEndian32(b, at), offset = BigEndian32(b, at + 4),
                       size = BigEndian32(b, at + 8);
        const bool inside = offset <= b.size() && size <= b.size() - offset;
        std::string type = inside && size >= 4 ? "'" + SignatureText(BigEndian32(b, offset)) + "'"
                                               : "(outside the file)";
        std::printf("  '%s'  %-12s offset %8u  size %8u\n", SignatureText(signature).c_str(),
                    type.c_str(), offset, size);
    }
}

// The library's account of a profile it cannot open, with the profile layer's own code.
std::string OpenFailure(const std::vector<uint8_t> &bytes, uint32_t code) {
    return "cannot be opened as a profile: " + ExplainProfileFailure(bytes, code) +
           "; profile layer: " + CodeInWords(ProfileLayerError());
}

// Everything about one profile's bytes. Problems are listed on stdout with the rest; the first
// comes back (empty for a usable profile).
std::string ShowProfile(const std::vector<uint8_t> &bytes, const std::string &name) {
    std::printf("profile         %s\n", name.c_str());
    if (bytes.size() >= 128) {
        PrintHeader(bytes);
        PrintTags(bytes);
        PrintProfileDetails(bytes);
    }
    QV2ResetErrorCode();
    ProfileHandle handle =
        QV2OpenICCProfile(QV2_SOURCE_MEMORY, bytes.data(), uint32_t(bytes.size()));
    if (!handle) {
        const std::string problem = OpenFailure(bytes, QV2GetLastError());
        std::printf("library         %s\n", problem.c_str());
        return problem;
    }
    std::string problem;
    ProfileSupportInfo support{};
    if (!LoadAllTags(handle)) {
        problem = "its tags cannot be loaded: profile layer: " + CodeInWords(ProfileLayerError());
        std::printf("support         %s\n", problem.c_str());
    } else if (!QV2GetProfileSupportInfo(handle, &support)) {
        problem = "its support cannot be queried: " + CodeInWords(QV2GetLastError()) +
                  "; profile layer: " + CodeInWords(ProfileLayerError());
        std::printf("support         %s\n", problem.c_str());
    } else {
        std::printf("A2B0 table      %s\n", SupportWords(support.a2b0));
        std::printf("B2A0 table      %s\n", SupportWords(support.b2a0));
        std::printf("matrix/TRC set  %s\n", SupportWords(support.matrix));
    }
    QV2CloseProfile(handle);

    ProfileSource source{};
    source.sourceType = QV2_PROFILE_FROM_MEMORY;
    source.sourceValue = uint32_t(bytes.size());
    source.sourcePointer = bytes.data();
    ProfileCheckResult result{};
    const uint16_t status = CMPCheckProfileValid(nullptr, &source, &result);
    std::string verdict;
    if (status) {
        verdict = "check failed: " + CodeInWords(status);
    } else {
        char code[32];
        std::snprintf(code, sizeof code, " (verdict 0x%04X)", result.verdict);
        verdict = VerdictWords(result.verdict) + std::string(code);
    }
    std::printf("verdict         %s\n", verdict.c_str());
    if ((status || result.verdict != CMP_CHECK_OK) && problem.empty()) problem = verdict;
    PrintProfileUses(bytes);
    return problem;
}

int ShowImage(const std::string &path, const char *format) {
    std::string error;
    auto reader = OpenImageReader(path, error);
    if (!reader) throw ToolError{path + ": " + error};
    const ImageInfo &info = reader->info();
    static const char *const kinds[] = {"", "grey", "", "RGB", "CMYK"};
    std::printf("image           %s\n", path.c_str());
    std::printf("format          %s, %u x %u, %s%s, %u-bit\n", format, info.width, info.height,
                kinds[info.colourChannels], info.alpha ? " with alpha" : "", info.bits);
    if (!info.iccProblem.empty()) {
        std::printf("embedded        a profile that cannot be read: %s\n", info.iccProblem.c_str());
        return 0;
    }
    if (info.icc.empty()) {
        std::printf("embedded        no profile (qv2 convert assumes %s)\n",
                    info.colourChannels == 1   ? kBuiltinGreyName
                    : info.colourChannels == 3 ? "builtin:srgb"
                                               : "nothing: give --from");
        return 0;
    }
    std::printf("embedded        a profile of %zu bytes\n", info.icc.size());
    // The embedded profile's problems are part of the report; the image itself was read.
    ShowProfile(info.icc, path + " (embedded profile)");
    return 0;
}

}  // namespace

int RunInfo(Arguments &args) {
    if (WantsHelp(args, infoHelp)) return 0;
    const std::vector<std::string> positional = TakeOperands(args);
    if (positional.size() != 1) throw UsageError{"expected one PROFILE or IMAGE"};
    const ProfileName profileName{positional[0]};

    if (!profileName.builtin())
        if (const char *format = ImageFormatName(profileName.text))
            return ShowImage(profileName.text, format);
    std::vector<uint8_t> bytes;
    if (profileName.builtin()) {
        OpenedProfile profile;
        OpenProfile(profileName, profile);
        bytes = profile.bytes;
    } else {
        bytes = ReadWholeFile(profileName.text);
        if (bytes.empty()) throw ToolError{profileName.text + ": empty file"};
    }
    if (!IccView(bytes).hasSignature()) {
        // Not a profile at all: one line, before any of it is shown, with the library's codes.
        QV2ResetErrorCode();
        ProfileHandle probe =
            QV2OpenICCProfile(QV2_SOURCE_MEMORY, bytes.data(), uint32_t(bytes.size()));
        if (probe) QV2CloseProfile(probe);
        throw ToolError{profileName.text + ": " + OpenFailure(bytes, QV2GetLastError())};
    }
    const std::string problem = ShowProfile(bytes, profileName.text);
    if (!problem.empty()) throw ToolError{profileName.text + ": " + problem};
    return 0;
}

}  // namespace qv2tool

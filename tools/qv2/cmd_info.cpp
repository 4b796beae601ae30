/*
 * Reports on a colour profile as text on stdout, whether it comes from a file, a builtin name or
 * an image that carries one. RunInfo sorts the operand into one of these and gets the bytes;
 * ShowProfile does the reporting in all three cases. It prints problems as it meets them and
 * returns the first as a string, empty when there is none. RunInfo turns that string into a
 * ToolError for a profile, while ShowImage drops it and returns 0.
 */
#include <cstdio>

#include "commands.h"
#include "embedded_profile.h"
#include "image_io.h"
#include "profile_check.h"
#include "profile_report.h"
#include "qv2/extensions.h"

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
            // File errors share a high byte, so the mask drops the low byte and matches the whole
            // group, which a single case label could not. The exact cases above are tried first
            // and win.
            if ((verdict & 0xFF00) == CMP_CHECK_FILE_ERROR) return "could not be opened";
            return "unknown verdict";
    }
}

void PrintHeader(size_t length, const QV2ProfileHeader &h) {
    // Both sizes are shown because they can disagree: length counts the bytes at hand, h.size is
    // the header's own claim, and nothing here compares them.
    std::printf("size            %zu bytes (header says %u)\n", length, h.size);
    std::printf("preferred CMM   '%s'\n", SignatureText(h.cmmType).c_str());
    // The major version is the top byte and the next two numbers are the two four-bit halves of
    // the byte below it, so 0x04300000 prints as 4.3.0.
    std::printf("version         %u.%u.%u\n", h.version >> 24, (h.version >> 20) & 15,
                (h.version >> 16) & 15);
    std::printf("device class    '%s'\n", SignatureText(h.deviceClass).c_str());
    std::printf("colour space    '%s'\n", SignatureText(h.colorSpace).c_str());
    std::printf("PCS             '%s'\n", SignatureText(h.pcs).c_str());
    std::printf("created         %04u-%02u-%02u %02u:%02u:%02u\n", h.dateTime[0], h.dateTime[1],
                h.dateTime[2], h.dateTime[3], h.dateTime[4], h.dateTime[5]);
    std::printf("signature       '%s'\n", SignatureText(h.magic).c_str());
    std::printf("platform        '%s'\n", SignatureText(h.platform).c_str());
    std::printf("intent          %s\n", IntentName(h.renderingIntent));
    std::printf("illuminant      %.4f %.4f %.4f\n", h.illuminant[0], h.illuminant[1],
                h.illuminant[2]);
    std::printf("creator         '%s'\n", SignatureText(h.creator).c_str());
}

void PrintTags(const InspectedProfile &profile) {
    // Returns before tags() is touched. This does not end the report: ShowProfile goes on to the
    // details and the verdict.
    if (!profile.tagTableFits()) {
        std::printf("tags            the tag table does not fit in the file\n");
        return;
    }
    std::printf("tags            %zu\n", profile.tags().size());
    for (const QV2ProfileTag &tag : profile.tags()) {
        // The type is a four-byte signature at the start of the tag's data, so tag.type is used
        // only for a tag that lies within the file and has at least 4 bytes.
        const std::string type = tag.within && tag.size >= 4 ? "'" + SignatureText(tag.type) + "'"
                                                             : std::string("(outside the file)");
        std::printf("  '%s'  %-12s offset %8u  size %8u\n", SignatureText(tag.signature).c_str(),
                    type.c_str(), tag.offset, tag.size);
    }
}

// The library's account of a profile it cannot open, with the profile layer's own code.
std::string OpenFailure(const std::vector<uint8_t> &bytes, uint32_t code) {
    return "cannot be opened as a profile: " + ExplainProfileFailure(bytes, code) +
           "; profile layer: " + CodeInWords(QV2GetProfileError());
}

// Everything about one profile's bytes. Problems are listed on stdout with the rest; the first
// comes back (empty for a usable profile).
std::string ShowProfile(const std::vector<uint8_t> &bytes, const std::string &name) {
    std::printf("profile         %s\n", name.c_str());
    const InspectedProfile profile(bytes);
    // Without an open profile there is no header or handle to go on with, so the report ends here.
    // RunInfo has already refused such bytes, which leaves this branch to profiles embedded in
    // images.
    if (!profile.opened()) {
        const std::string problem = OpenFailure(bytes, profile.openCode());
        std::printf("library         %s\n", problem.c_str());
        return problem;
    }
    PrintHeader(bytes.size(), profile.header());
    PrintTags(profile);
    PrintProfileDetails(profile);
    std::string problem;
    ProfileSupportInfo support{};
    // Tags are loaded before support is queried, and the else-if skips the query when loading
    // fails. Either failure is kept in problem but does not stop the report: the verdict and the
    // uses below are still printed.
    if (!QV2LoadProfileTags(profile.handle(), QV2_TAGS_ALL)) {
        problem = "its tags cannot be loaded: profile layer: " + CodeInWords(QV2GetProfileError());
        std::printf("support         %s\n", problem.c_str());
    } else if (!QV2GetProfileSupportInfo(profile.handle(), &support)) {
        problem = "its support cannot be queried: " + CodeInWords(QV2GetLastError()) +
                  "; profile layer: " + CodeInWords(QV2GetProfileError());
        std::printf("support         %s\n", problem.c_str());
    } else {
        std::printf("A2B0 table      %s\n", SupportWords(support.a2b0));
        std::printf("B2A0 table      %s\n", SupportWords(support.b2a0));
        std::printf("matrix/TRC set  %s\n", SupportWords(support.matrix));
    }

    ProfileSource source{};
    source.sourceType = QV2_PROFILE_FROM_MEMORY;
    source.sourceValue = uint32_t(bytes.size());
    // The source borrows the caller's bytes by pointer, so the vector must stay alive and keep its
    // size while CMPCheckProfileValid runs.
    source.sourcePointer = bytes.data();
    ProfileCheckResult result{};
    const uint16_t status = CMPCheckProfileValid(nullptr, &source, &result);
    std::string verdict;
    // A non-zero status means the check itself failed, and result.verdict is then not read. With
    // status zero the verdict says what the check found.
    if (status) {
        verdict = "check failed: " + CodeInWords(status);
    } else {
        char code[32];
        std::snprintf(code, sizeof code, " (verdict 0x%04X)", result.verdict);
        verdict = VerdictWords(result.verdict) + std::string(code);
    }
    std::printf("verdict         %s\n", verdict.c_str());
    // The verdict becomes the returned problem only when nothing failed earlier, so a tag loading
    // error is not replaced by its consequence.
    if ((status || result.verdict != CMP_CHECK_OK) && problem.empty()) problem = verdict;
    PrintProfileUses(bytes);
    return problem;
}

int ShowImage(const std::string &path, const char *format) {
    std::string error;
    auto reader = OpenImageReader(path, error);
    if (!reader) throw ToolError{path + ": " + error};
    const ImageInfo &info = reader->info();
    // Indexed by colourChannels, which must therefore lie between 0 and 4. The empty strings hold
    // the places of 0 and 2 so that 1, 3 and 4 find their names.
    static const char *const kinds[] = {"", "grey", "", "RGB", "CMYK"};
    std::printf("image           %s\n", path.c_str());
    std::printf("format          %s, %u x %u, %s%s, %u-bit\n", format, info.width, info.height,
                kinds[info.colourChannels], info.alpha ? " with alpha" : "", info.bits);
    // Tested before icc.empty(), so that a damaged profile is not reported as a missing one.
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

    // Builtin names are kept away from the image test. For other text, a null from ImageFormatName
    // means it is not taken for an image, and control goes on to read it as a profile.
    if (!profileName.builtin())
        if (const char *format = ImageFormatName(profileName.text))
            return ShowImage(profileName.text, format);
    std::vector<uint8_t> bytes;
    if (profileName.builtin()) {
        OpenedProfile profile;
        OpenProfile(profileName, profile);
        // Copied out because profile is destroyed at the end of this block, while the probe and
        // the report below still need the bytes.
        bytes = profile.bytes;
    } else {
        bytes = ReadWholeFile(profileName.text);
        if (bytes.empty()) throw ToolError{profileName.text + ": empty file"};
    }
    if (const InspectedProfile probe(bytes); !probe.opened()) {
        // Not a profile at all: one line, before any of it is shown, with the library's codes.
        throw ToolError{profileName.text + ": " + OpenFailure(bytes, probe.openCode())};
    }
    const std::string problem = ShowProfile(bytes, profileName.text);
    // Thrown after the whole report is on stdout, so the user gets the details as well as the
    // reason for the failure.
    if (!problem.empty()) throw ToolError{profileName.text + ": " + problem};
    return 0;
}

}  // namespace qv2tool

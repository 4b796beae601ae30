/*
 * Turns the raw bytes of a colour profile into the lines printed about it. The InspectedProfile
 * constructor opens the bytes once and caches the header and tag table, so lookups by signature
 * use that cache while texts, curves and tables are fetched from the library on request.
 * PrintProfileDetails works from such an object and has small helpers word each curve or table.
 * PrintProfileUses opens its own object from the bytes, but leaves the verdict on each role to
 * ProfileProblem. The caller's bytes must outlive the object, which keeps only a view of them.
 */
#include "profile_report.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "common.h"
#include "profile_check.h"

namespace qv2tool {
namespace {

bool IsCurveType(uint32_t type) { return type == IccSig("curv") || type == IccSig("para"); }

// The trailing space in 'mAB ' and 'mBA ' is part of the signature, since IccSig accepts exactly
// four characters.
bool IsTableType(uint32_t type) {
    return type == IccSig("mft1") || type == IccSig("mft2") || type == IccSig("mAB ") ||
           type == IccSig("mBA ");
}

std::string Number(const char *format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// A profile's text made safe for a terminal: control characters become '?', the rest of the
// library's UTF-8 stays, and a long text is cut at a character boundary.
std::string Printable(const std::string &text, size_t limit = 200) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The limit is tested only at a byte that starts a character, so one already begun is
        // finished. With a limit of 200, a three-byte character starting at offset 199 is kept
        // whole and the result has 202 bytes.
        if (out.size() >= limit && (c & 0xC0) != 0x80) break;
        out += c < 32 || c == 127 ? '?' : char(c);
    }
    return out;
}

// Tells three cases apart: no such tag, a text the library can read, and a tag that is present but
// unreadable, for which the element's type is shown instead.
void PrintText(const InspectedProfile &profile, uint32_t tag, const char *label) {
    if (!profile.has(tag)) {
        std::printf("%-15s (none)\n", label);
        return;
    }
    std::string text;
    if (profile.text(tag, text))
        std::printf("%-15s %s\n", label, Printable(text).c_str());
    else
        std::printf("%-15s (unreadable '%s' element)\n", label,
                    SignatureText(profile.elementType(tag)).c_str());
}

}  // namespace

InspectedProfile::InspectedProfile(std::span<const uint8_t> bytes) : bytes_(bytes) {
    // The library takes a 32-bit length, so a larger buffer would be cut short by the cast below.
    // On this return openCode_ stays 0, so a zero code alone does not mean the profile opened;
    // opened() tells that.
    if (bytes.empty() || bytes.size() > UINT32_MAX) return;
    QV2ResetErrorCode();
    handle_ = QV2OpenICCProfile(QV2_SOURCE_MEMORY, bytes.data(), uint32_t(bytes.size()));
    if (!handle_) {
        openCode_ = QV2GetLastError();
        return;
    }
    QV2GetProfileHeader(handle_, &header_);
    uint32_t count = 0;
    // The first call, without a buffer, asks only for the count; the second fills the resized
    // vector. If either fails, tableFits_ is false and tags_ is empty, so lookups by signature
    // find nothing.
    if (QV2GetProfileTags(handle_, nullptr, &count)) {
        tags_.resize(count);
        tableFits_ = QV2GetProfileTags(handle_, tags_.data(), &count) != 0;
        if (!tableFits_) tags_.clear();
    }
}

InspectedProfile::~InspectedProfile() {
    if (handle_) QV2CloseProfile(handle_);
}

std::string InspectedProfile::versionText() const {
    const uint32_t v = header_.version;
    // The major version is the top byte, and the next two digits are four bits each: 0x02100000
    // gives 2, 1 and 0, printed as "2.1.0".
    return std::to_string(v >> 24) + "." + std::to_string((v >> 20) & 15) + "." +
           std::to_string((v >> 16) & 15);
}

bool InspectedProfile::has(uint32_t signature) const {
    return std::any_of(tags_.begin(), tags_.end(),
                       [&](const QV2ProfileTag &tag) { return tag.signature == signature; });
}

uint32_t InspectedProfile::elementType(uint32_t signature) const {
    for (const QV2ProfileTag &tag : tags_)
        if (tag.signature == signature) return tag.type;
    return 0;
}

std::span<const uint8_t> InspectedProfile::element(uint32_t signature) const {
    // Testing within first matters because subspan has undefined behaviour when the offset or size
    // runs past the span. The result is a view into the caller's bytes, not a copy.
    for (const QV2ProfileTag &tag : tags_)
        if (tag.signature == signature)
            return tag.within ? bytes_.subspan(tag.offset, tag.size) : std::span<const uint8_t>{};
    return {};
}

bool InspectedProfile::text(uint32_t tag, std::string &out) const {
    uint32_t size = 0;
    // Asks for the size first. Refusing 0 here keeps the size - 1 below from wrapping around; that
    // subtraction drops the final terminator, so a reported size of 5 yields four characters.
    // `out` is assigned only after both calls succeed.
    if (!handle_ || !QV2GetProfileText(handle_, tag, nullptr, &size) || size == 0) return false;
    std::string text(size, '\0');
    if (!QV2GetProfileText(handle_, tag, text.data(), &size)) return false;
    text.resize(size - 1);
    out = std::move(text);
    return true;
}

// Without a handle the && stops before the library is called and `out` keeps its old contents;
// curve() and table() work the same way.
bool InspectedProfile::xyz(uint32_t tag, double out[3]) const {
    return handle_ && QV2GetProfileXYZ(handle_, tag, out);
}

bool InspectedProfile::curve(uint32_t tag, QV2CurveInfo &out) const {
    return handle_ && QV2GetProfileCurve(handle_, tag, &out);
}

// Failure is signalled by an empty vector, so a count of 0 cannot be told apart from a failure.
std::vector<double> InspectedProfile::curveSamples(uint32_t tag, uint32_t count) const {
    std::vector<double> values(count);
    if (!handle_ || !QV2SampleProfileCurve(handle_, tag, values.data(), count)) return {};
    return values;
}

bool InspectedProfile::table(uint32_t tag, QV2TableInfo &out) const {
    return handle_ && QV2GetProfileTable(handle_, tag, &out);
}

std::string CurveWords(const QV2CurveInfo &curve) {
    switch (curve.kind) {
        case QV2_CURVE_IDENTITY:
            return "identity";
        case QV2_CURVE_GAMMA:
            // Three significant digits turn a stored 2.19921875 into "2.2".
            return Number("gamma %.3g", curve.parameters[0]);
        case QV2_CURVE_TABLE:
            return std::to_string(curve.entries) + " entries";
        case QV2_CURVE_PARAMETRIC:
            return "parametric, function type " + std::to_string(curve.function) +
                   Number(", gamma %.3g", curve.parameters[0]);
        default:
            return "?";
    }
}

std::string TableWords(const QV2TableInfo &table) {
    std::string text = "'" + SignatureText(table.type) + "' " +
                       std::to_string(table.inputChannels) + " in, " +
                       std::to_string(table.outputChannels) + " out";
    // Caps the walk over gridPoints at 16 axes, whatever channel count the table reports.
    const uint32_t axes = std::min<uint32_t>(table.inputChannels, 16);
    if (!(table.stages & QV2_STAGE_GRID) || axes == 0) {
        text += ", no grid";
    } else {
        const uint8_t *points = table.gridPoints;
        // Equal axes collapse to one number: 33, 33, 33 reads "33 grid points", while 33, 33, 17
        // reads "grid 33x33x17".
        if (std::all_of(points, points + axes, [&](uint8_t n) { return n == points[0]; })) {
            text += ", " + std::to_string(points[0]) + " grid points";
        } else {
            text += ", grid ";
            for (uint32_t i = 0; i < axes; ++i) text += (i ? "x" : "") + std::to_string(points[i]);
        }
    }
    if (table.inputEntries)
        text += ", curves of " + std::to_string(table.inputEntries) + " and " +
                std::to_string(table.outputEntries) + " entries";
    return text;
}

std::string ColourSpaceWords(uint32_t space) {
    switch (space) {
        case kSignatureRgb:
            return "RGB";
        case kSignatureCmyk:
            return "CMYK";
        case kSignatureGrey:
            return "grey";
        case kSignatureLab:
            return "Lab";
        case kSignatureXyz:
            return "XYZ";
        default:
            return "'" + SignatureText(space) + "'";
    }
}

std::string DeviceClassWords(uint32_t deviceClass) {
    switch (deviceClass) {
        // IccSig is constexpr, which is what lets signatures serve as case labels.
        case IccSig("mntr"):
            return "display";
        case IccSig("prtr"):
            return "printer";
        case IccSig("scnr"):
            return "input device";
        case kClassLink:
            return "device link";
        case IccSig("abst"):
            return "abstract";
        case IccSig("spac"):
            return "colour-space conversion";
        case IccSig("nmcl"):
            return "named-colour";
        default:
            return "'" + SignatureText(deviceClass) + "'";
    }
}

void PrintProfileDetails(const InspectedProfile &profile) {
    if (!profile.opened() || !profile.tagTableFits()) return;
    PrintText(profile, IccSig("desc"), "description");
    PrintText(profile, IccSig("cprt"), "copyright");
    double white[3];
    if (profile.xyz(IccSig("wtpt"), white)) {
        const double sum = white[0] + white[1] + white[2];
        std::printf("white point     X %.4f Y %.4f Z %.4f", white[0], white[1], white[2]);
        // Chromaticity is each value's share of the sum: X 0.9642, Y 1.0000, Z 0.8249 add up to
        // 2.7891 and give x 0.3457, y 0.3585. The test avoids dividing by zero for an all-zero
        // white point.
        if (sum > 0) std::printf("  (x %.4f y %.4f)", white[0] / sum, white[1] / sum);
        std::printf("\n");
    } else {
        std::printf("white point     %s\n",
                    profile.has(IccSig("wtpt")) ? "(unreadable)" : "(none)");
    }
    bool anyCurve = false, anyTable = false;
    for (const QV2ProfileTag &tag : profile.tags()) {
        // Tags are chosen by element type, not by signature, so a curve under an unfamiliar name
        // is listed too. Those outside the bytes are passed over silently.
        if (!tag.within || !IsCurveType(tag.type)) continue;
        if (!anyCurve) std::printf("curves\n");
        anyCurve = true;
        QV2CurveInfo curve{};
        // The temporary string from CurveWords lives until the printf call ends, so its c_str()
        // stays valid here.
        std::printf("  '%s'  %s\n", SignatureText(tag.signature).c_str(),
                    profile.curve(tag.signature, curve) ? CurveWords(curve).c_str() : "damaged");
    }
    // A second pass keeps the tables together after the curves, however the tag table mixes them.
    for (const QV2ProfileTag &tag : profile.tags()) {
        if (!tag.within || !IsTableType(tag.type)) continue;
        if (!anyTable) std::printf("tables\n");
        anyTable = true;
        QV2TableInfo table{};
        std::printf("  '%s'  %s\n", SignatureText(tag.signature).c_str(),
                    profile.table(tag.signature, table) ? TableWords(table).c_str() : "damaged");
    }
}

void PrintProfileUses(std::span<const uint8_t> bytes) {
    const InspectedProfile profile(bytes);
    struct Use {
        const char *label;
        ProfileRole role;
    };
    // A profile that did not open has a zeroed header, so it counts as no link and is checked as
    // source and destination.
    const bool link = profile.deviceClass() == kClassLink;
    const Use links[] = {{"as a link", ProfileRole::Link}};
    const Use others[] = {{"as a source", ProfileRole::Source},
                          {"as destination", ProfileRole::Destination}};
    bool refused = false;
    // The spans give the two arrays, of different lengths, a common type for the conditional.
    for (const Use &use : link ? std::span<const Use>(links) : std::span<const Use>(others)) {
        const std::string problem = ProfileProblem(bytes, use.role, 0);
        refused = refused || !problem.empty();
        std::printf("%-15s %s\n", use.label, problem.empty() ? "usable" : problem.c_str());
    }
    if (profile.colourSpace() == kSignatureGrey)
        std::printf("%-15s %s\n", "note",
                    "the library takes a grey profile first or last in a chain, as an RGB "
                    "profile whose neutral axis is its curve: three equal channels");
    // One refused role is enough to ask for advice, which is printed once after the roles and only
    // if there is some.
    const std::string advice = refused ? ProfileAdvice(bytes) : std::string();
    if (!advice.empty()) std::printf("%-15s %s\n", "advice", advice.c_str());
}

}  // namespace qv2tool

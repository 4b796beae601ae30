#include "profile_report.h"

#include <cstdio>
#include <string>

#include "common.h"
#include "icc_parse.h"
#include "profile_check.h"

namespace qv2tool {
namespace {

bool IsCurveType(uint32_t type) { return type == IccSig("curv") || type == IccSig("para"); }

bool IsTableType(uint32_t type) {
    return type == IccSig("mft1") || type == IccSig("mft2") || type == IccSig("mAB ") ||
           type == IccSig("mBA ");
}

void PrintText(const IccView &view, uint32_t tag, const char *label) {
    if (!view.has(tag)) {
        std::printf("%-15s (none)\n", label);
        return;
    }
    std::string text;
    if (ReadText(view.element(tag), text))
        std::printf("%-15s %s\n", label, text.c_str());
    else
        std::printf("%-15s (unreadable '%s' element)\n", label,
                    SignatureText(view.elementType(tag)).c_str());
}

}  // namespace

void PrintProfileDetails(std::span<const uint8_t> bytes) {
    const IccView view(bytes);
    if (!view.hasHeader() || !view.tagTableFits()) return;
    PrintText(view, IccSig("desc"), "description");
    PrintText(view, IccSig("cprt"), "copyright");
    double white[3];
    if (ReadXyz(view.element(IccSig("wtpt")), white)) {
        const double sum = white[0] + white[1] + white[2];
        std::printf("white point     X %.4f Y %.4f Z %.4f", white[0], white[1], white[2]);
        if (sum > 0) std::printf("  (x %.4f y %.4f)", white[0] / sum, white[1] / sum);
        std::printf("\n");
    } else {
        std::printf("white point     %s\n", view.has(IccSig("wtpt")) ? "(unreadable)" : "(none)");
    }
    bool anyCurve = false, anyTable = false;
    for (const IccTagEntry &tag : view.tags()) {
        const uint32_t type = view.elementType(tag.signature);
        if (!tag.inside || !IsCurveType(type)) continue;
        if (!anyCurve) std::printf("curves\n");
        anyCurve = true;
        ToneCurve curve;
        std::printf(
            "  '%s'  %s\n", SignatureText(tag.signature).c_str(),
            ReadCurve(view.element(tag.signature), curve) ? curve.describe().c_str() : "damaged");
    }
    for (const IccTagEntry &tag : view.tags()) {
        const uint32_t type = view.elementType(tag.signature);
        if (!tag.inside || !IsTableType(type)) continue;
        if (!anyTable) std::printf("tables\n");
        anyTable = true;
        TableShape shape;
        std::printf("  '%s'  %s\n", SignatureText(tag.signature).c_str(),
                    ReadTableShape(view.element(tag.signature), shape) ? shape.describe().c_str()
                                                                       : "damaged");
    }
}

void PrintProfileUses(std::span<const uint8_t> bytes) {
    const IccView view(bytes);
    struct Use {
        const char *label;
        ProfileRole role;
    };
    const bool link = view.deviceClass() == kClassLink;
    const Use links[] = {{"as a link", ProfileRole::Link}};
    const Use others[] = {{"as a source", ProfileRole::Source},
                          {"as destination", ProfileRole::Destination}};
    bool refused = false;
    for (const Use &use : link ? std::span<const Use>(links) : std::span<const Use>(others)) {
        const std::string problem = ProfileProblem(bytes, use.role, 0);
        refused = refused || !problem.empty();
        std::printf("%-15s %s\n", use.label, problem.empty() ? "usable" : problem.c_str());
    }
    if (view.colourSpace() == kSignatureGrey)
        std::printf("%-15s %s\n", "note",
                    "the library takes a grey profile first or last in a chain, as an RGB "
                    "profile whose neutral axis is its curve: three equal channels");
    const std::string advice = refused ? ProfileAdvice(bytes) : std::string();
    if (!advice.empty()) std::printf("%-15s %s\n", "advice", advice.c_str());
}

}  // namespace qv2tool

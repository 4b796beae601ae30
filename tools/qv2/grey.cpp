/*
 * Turns grey ICC profiles into RGB matrix-shaper profiles that the library can open, and builds
 * the tool's own grey profile. OpenImageProfile picks the route: a grey profile goes through
 * OpenGreyProfile, where ReadGreyProfile fills a GreyModel, EquivalentRgbProfile writes an RGB
 * profile from it and the library opens that one. Other profiles go to OpenProfile or
 * OpenProfileBytes. LayOutProfile assembles both kinds of profile written here, from elements that
 * the small helpers build. ReadGreyProfile returns problems as text, which OpenGreyProfile throws
 * as ToolError.
 */
#include "grey.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#ifndef QV2_COPYRIGHT_TEXT
#define QV2_COPYRIGHT_TEXT "Copyright (c) 2026 The libqv2 developers. Free to modify."
#endif

namespace qv2tool {
namespace {

constexpr uint32_t kTagDesc = IccSig("desc"), kTagCprt = IccSig("cprt"), kTagWtpt = IccSig("wtpt");
constexpr uint32_t kTagKtrc = IccSig("kTRC");
constexpr uint32_t kTagRxyz = IccSig("rXYZ"), kTagGxyz = IccSig("gXYZ"), kTagBxyz = IccSig("bXYZ");
constexpr uint32_t kTagRtrc = IccSig("rTRC"), kTagGtrc = IccSig("gTRC"), kTagBtrc = IccSig("bTRC");
constexpr uint32_t kClassDisplay = IccSig("mntr");
// The D50 PCS illuminant as profiles encode it (s15Fixed16).
constexpr int32_t kD50[3] = {0xF6D6, 0x10000, 0xD32D};

void Put32(std::vector<uint8_t> &out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}
void Put16(std::vector<uint8_t> &out, uint16_t v) {
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}
// Rounding matters here: 0.9642 * 65536 is 63189.8 and becomes 63190, which is 0xF6D6, the encoded
// D50 X.
int32_t ToS15Fixed16(double v) { return int32_t(std::lround(v * 65536.0)); }

std::vector<uint8_t> XyzElement(const int32_t xyz[3]) {
    std::vector<uint8_t> e;
    Put32(e, IccSig("XYZ "));
    Put32(e, 0);
    for (int i = 0; i < 3; ++i) Put32(e, uint32_t(xyz[i]));
    return e;
}

std::vector<uint8_t> DescElement(const std::string &text) {
    std::vector<uint8_t> e;
    Put32(e, IccSig("desc"));
    Put32(e, 0);
    Put32(e, uint32_t(text.size() + 1));
    e.insert(e.end(), text.begin(), text.end());
    e.push_back(0);
    Put32(e, 0);  // no Unicode text
    Put32(e, 0);
    Put16(e, 0);  // no ScriptCode text
    e.push_back(0);
    e.insert(e.end(), 67, 0);
    return e;
}

std::vector<uint8_t> TextElement(const std::string &text) {
    std::vector<uint8_t> e;
    Put32(e, IccSig("text"));
    Put32(e, 0);
    e.insert(e.end(), text.begin(), text.end());
    e.push_back(0);
    return e;
}

// A version 2 profile from its header fields and tags; tags with equal elements share one.
std::vector<uint8_t> LayOutProfile(
    uint32_t deviceClass, uint32_t space,
    const std::vector<std::pair<uint32_t, std::vector<uint8_t>>> &tags) {
    std::vector<uint8_t> out(128 + 4 + 12 * tags.size(), 0);
    auto field = [&](size_t at, uint32_t v) {
        for (size_t b = 0; b < 4; ++b) out[at + b] = uint8_t(v >> (24 - 8 * b));
    };
    field(128, uint32_t(tags.size()));
    std::vector<uint32_t> offsets;
    for (size_t i = 0; i < tags.size(); ++i) {
        const std::vector<uint8_t> &element = tags[i].second;
        // Zero means not placed yet. No element can really start there, since the header and tag
        // table come first.
        uint32_t offset = 0;
        for (size_t j = 0; j < i && !offset; ++j)
            if (tags[j].second == element) offset = offsets[j];
        if (!offset) {
            while (out.size() % 4) out.push_back(0);
            // For the eight tags of the RGB equivalent the table ends at 132 + 96 = 228. The
            // 123-byte description goes there, the white at 352 after one byte of padding, and the
            // three curve tags share one offset.
            offset = uint32_t(out.size());
            out.insert(out.end(), element.begin(), element.end());
        }
        offsets.push_back(offset);
        field(132 + 12 * i, tags[i].first);
        field(136 + 12 * i, offset);
        field(140 + 12 * i, uint32_t(element.size()));
    }
    while (out.size() % 4) out.push_back(0);
    field(0, uint32_t(out.size()));
    field(8, 0x02100000);  // version 2.1
    field(12, deviceClass);
    field(16, space);
    field(20, kSignatureXyz);
    // A fixed creation date keeps the tool's profiles the same from run to run.
    const uint16_t date[6] = {2026, 1, 1, 0, 0, 0};
    for (size_t i = 0; i < 6; ++i) {
        out[24 + 2 * i] = uint8_t(date[i] >> 8);
        out[25 + 2 * i] = uint8_t(date[i]);
    }
    field(36, IccSig("acsp"));
    for (size_t i = 0; i < 3; ++i) field(68 + 4 * i, uint32_t(kD50[i]));
    return out;
}

double YFromLightness(double L) {
    // The cube law and the straight line meet at L* 8, where both give about 0.008856. L* 50 gives
    // (66 / 116)^3, about 0.184.
    return L > 8.0 ? std::pow((L + 16.0) / 116.0, 3.0) : L / 903.2962963;
}

}  // namespace

double GreyModel::Y(double v) const {
    // Without two samples there is nothing to interpolate, so the clamped value passes through as
    // a straight line.
    if (curve.size() < 2) return std::clamp(v, 0.0, 1.0);
    const double at = std::clamp(v, 0.0, 1.0) * double(curve.size() - 1);
    // At v = 1 the position is the last index; stopping one earlier keeps curve[i + 1] in range
    // and the fraction becomes 1. With 4096 samples, v = 0.5 falls at 2047.5, halfway between
    // entries 2047 and 2048.
    const size_t i = std::min(size_t(at), curve.size() - 2);
    const double value = curve[i] + (at - double(i)) * (curve[i + 1] - curve[i]);
    // A Lab profile's curve gives lightness, so it is scaled to 0..100 and turned into luminance
    // after interpolating.
    return labPcs ? YFromLightness(100.0 * value) : value;
}

namespace {

// The 'curv' element of a curve the library describes as identity, gamma or table: the same
// numbers as the profile stores (a table's entries come back exactly from its samples).
std::vector<uint8_t> CurveElement(const InspectedProfile &view, uint32_t tag,
                                  const QV2CurveInfo &info) {
    std::vector<uint8_t> e;
    std::vector<double> entries;
    if (info.kind == QV2_CURVE_TABLE) {
        entries = view.curveSamples(tag, info.entries);
        if (entries.empty()) return {};
    } else if (info.kind != QV2_CURVE_IDENTITY && info.kind != QV2_CURVE_GAMMA) {
        // Other kinds are not converted here. The empty result makes EquivalentRgbProfile sample
        // the curve and BuiltinGreyProfile give up.
        return {};
    }
    Put32(e, IccSig("curv"));
    Put32(e, 0);
    // The count tells readers the kind: 0 is identity, 1 a gamma in 8.8 fixed point, more a table.
    // Gamma 2.2 is stored as round(2.2 * 256) = 563.
    Put32(e, info.kind == QV2_CURVE_GAMMA ? 1 : uint32_t(entries.size()));
    if (info.kind == QV2_CURVE_GAMMA) Put16(e, uint16_t(std::lround(info.parameters[0] * 256.0)));
    for (double v : entries) Put16(e, uint16_t(std::lround(v * 65535.0)));
    return e;
}

}  // namespace

std::string ReadGreyProfile(std::span<const uint8_t> bytes, GreyModel &grey) {
    // Clears leftovers of an earlier profile. On a late failure grey may be partly filled, so the
    // returned text has to be checked before the model is used.
    grey = GreyModel{};
    const InspectedProfile view(bytes);
    if (!view.hasHeader() || !view.hasSignature()) return "not an ICC profile";
    if (view.colourSpace() != kSignatureGrey) return "not a grey profile";
    if (view.pcs() != kSignatureXyz && view.pcs() != kSignatureLab)
        return "its connection space '" + SignatureText(view.pcs()) + "' is neither XYZ nor Lab";
    if (view.deviceClass() == kClassLink) return "a device link, not a grey device profile";
    if (!view.tagTableFits()) return "damaged: its tag table lies outside the data";
    if (!view.has(kTagKtrc)) return "it has no 'kTRC' grey tone curve (grey tables are not read)";
    if (view.elementType(kTagKtrc) == 0) return "damaged: its 'kTRC' lies outside the data";
    QV2CurveInfo info{};
    grey.curve = view.curveSamples(kTagKtrc, kGreyCurveSamples);
    if (!view.curve(kTagKtrc, info) || grey.curve.empty())
        return "its 'kTRC' is not a readable 'curv' or 'para' curve (type '" +
               SignatureText(view.elementType(kTagKtrc)) + "')";
    grey.labPcs = view.pcs() == kSignatureLab;
    // May stay empty for a valid profile, which is no error: the samples in curve then stand in
    // for it.
    grey.curveElement = CurveElement(view, kTagKtrc, info);
    double white[3];
    // Without a white whose Y is positive, the D50 default of GreyModel stays.
    if (view.xyz(kTagWtpt, white) && white[1] > 0)
        for (int i = 0; i < 3; ++i) grey.white[i] = white[i];
    return {};
}

std::vector<uint8_t> EquivalentRgbProfile(const GreyModel &grey) {
    std::vector<uint8_t> curve;
    // A matrix-shaper curve has to yield luminance, so a curve that gives L* cannot be copied and
    // is sampled through Y instead.
    if (!grey.labPcs && !grey.curveElement.empty()) {
        curve = grey.curveElement;
    } else {
        // Other curves become a table of the luminance they give.
        constexpr uint32_t kEntries = 4096;
        Put32(curve, IccSig("curv"));
        Put32(curve, 0);
        Put32(curve, kEntries);
        for (uint32_t i = 0; i < kEntries; ++i)
            Put16(curve, uint16_t(std::lround(grey.Y(i / double(kEntries - 1)) * 65535.0)));
    }
    // The colorants add up to D50 exactly; all of Y is on green, so that as a destination the
    // green channel alone inverts the grey curve.
    const int32_t red[3] = {kD50[0] / 2, 0, 0};
    // Green takes the remainder, so odd values lose nothing: Z 54061 splits into 27030 for blue
    // and 27031 for green.
    const int32_t green[3] = {kD50[0] - kD50[0] / 2, kD50[1], kD50[2] - kD50[2] / 2};
    const int32_t blue[3] = {0, 0, kD50[2] / 2};
    int32_t white[3];
    for (int i = 0; i < 3; ++i) white[i] = ToS15Fixed16(grey.white[i]);
    return LayOutProfile(kClassDisplay, kSignatureRgb,
                         {{kTagDesc, DescElement("RGB equivalent of a grey profile")},
                          {kTagWtpt, XyzElement(white)},
                          {kTagRxyz, XyzElement(red)},
                          {kTagGxyz, XyzElement(green)},
                          {kTagBxyz, XyzElement(blue)},
                          {kTagRtrc, curve},
                          {kTagGtrc, curve},
                          {kTagBtrc, curve}});
}

const std::vector<uint8_t> &BuiltinGreyProfile() {
    // Built on the first call and kept, even when the result is empty.
    static const std::vector<uint8_t> profile = [] {
        std::vector<uint8_t> srgb;
        if (ProfileHandle handle = QV2CreateStandardProfile(QV2_STANDARD_SRGB)) {
            srgb = ProfileBytes(handle);
            QV2CloseProfile(handle);
        }
        const InspectedProfile view(srgb);
        QV2CurveInfo info{};
        double white[3];
        if (!view.curve(kTagRtrc, info) || !view.xyz(kTagWtpt, white))
            return std::vector<uint8_t>{};
        const std::vector<uint8_t> curve = CurveElement(view, kTagRtrc, info);
        const int32_t whiteFixed[3] = {ToS15Fixed16(white[0]), ToS15Fixed16(white[1]),
                                       ToS15Fixed16(white[2])};
        if (curve.empty()) return std::vector<uint8_t>{};
        return LayOutProfile(kClassDisplay, kSignatureGrey,
                             {{kTagDesc, DescElement("Grey with the sRGB tone curve")},
                              {kTagCprt, TextElement(QV2_COPYRIGHT_TEXT)},
                              {kTagWtpt, XyzElement(whiteFixed)},
                              {kTagKtrc, curve}});
    }();
    return profile;
}

void OpenGreyProfile(std::vector<uint8_t> bytes, const std::string &name, OpenedProfile &profile) {
    GreyModel grey;
    // Read before bytes is moved from below, and before profile is touched, so a refused grey
    // profile leaves it unchanged.
    const std::string problem = ReadGreyProfile(bytes, grey);
    if (!problem.empty()) throw ToolError{name + ": grey profile not usable: " + problem};
    profile.name = name;
    profile.bytes = std::move(bytes);
    profile.grey = true;
    profile.equivalent = EquivalentRgbProfile(grey);
    // The bytes handed over belong to profile.equivalent, so they live on with the profile and not
    // just for this call.
    profile.handle = QV2OpenICCProfile(QV2_SOURCE_MEMORY, profile.equivalent.data(),
                                       uint32_t(profile.equivalent.size()));
    if (!profile.handle) FailWithLibraryCode(name + " (as its RGB equivalent)");
}

void OpenImageProfile(const ProfileName &profileName, OpenedProfile &profile) {
    // Tested before builtin(), because this name is served here and not by OpenProfile.
    if (profileName.text == kBuiltinGreyName) {
        if (BuiltinGreyProfile().empty()) throw ToolError{"builtin:grey could not be made"};
        // The parameter is taken by value, so the shared static profile is copied and stays whole.
        OpenGreyProfile(BuiltinGreyProfile(), profileName.text, profile);
        return;
    }
    if (profileName.builtin()) {
        OpenProfile(profileName, profile);
        return;
    }
    std::vector<uint8_t> bytes = ReadWholeFile(profileName.text);
    if (ProfileColourSpace(bytes) == kSignatureGrey)
        OpenGreyProfile(std::move(bytes), profileName.text, profile);
    else
        OpenProfileBytes(std::move(bytes), profileName.text, profile);
}

}  // namespace qv2tool

// Grey images. The library transforms 3 or 4 channels, so a grey profile ('GRAY', a 'kTRC' tone
// curve) enters a chain as an equivalent RGB matrix-shaper profile: R = G = B = v gives the
// grey's Y for v on the PCS white, exactly as the grey profile maps v; and as a destination its
// green channel alone is the grey value, because its colorants put all of Y on green (rY = bY =
// 0, gY = 1). The pixel pipeline repeats a grey sample into R, G and B on the way in and keeps
// the green channel on the way out.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common.h"
#include "profile_report.h"

namespace qv2tool {

// The channel of the equivalent profile's output that carries the grey value.
constexpr uint32_t kGreyOutputChannel = 1;

// Samples of a grey tone curve, evenly spaced from 0 to 1, as the library evaluates it.
constexpr uint32_t kGreyCurveSamples = 4096;

// What the tool takes from a grey profile.
struct GreyModel {
    std::vector<double> curve;                // the tone curve at kGreyCurveSamples inputs
    bool labPcs = false;                      // the curve gives L* / 100 instead of Y
    double white[3] = {0.9642, 1.0, 0.8249};  // 'wtpt', D50 when absent
    std::vector<uint8_t> curveElement;        // the 'kTRC' element, copied when usable as is
    double Y(double v) const;                 // the relative luminance for a device value
};

// Reads a grey profile; "" on success, else why it cannot be used (for a message).
std::string ReadGreyProfile(std::span<const uint8_t> bytes, GreyModel &grey);

// The equivalent RGB matrix-shaper profile (version 2) of a grey model.
std::vector<uint8_t> EquivalentRgbProfile(const GreyModel &grey);

// The tool's own grey profile: the built-in sRGB profile's tone curve and white, as a version 2
// grey profile. It serves grey images that carry no profile, and as builtin:grey.
const std::vector<uint8_t> &BuiltinGreyProfile();
constexpr const char *kBuiltinGreyName = "builtin:grey";

// Opens a grey profile as its equivalent: profile.bytes keep the grey profile (for embedding),
// profile.grey is set. Throws ToolError naming `name` when the profile cannot be used.
void OpenGreyProfile(std::vector<uint8_t> bytes, const std::string &name, OpenedProfile &profile);

// A profile for an image chain: builtin:grey, a grey profile (opened as its equivalent) or any
// other profile (opened as OpenProfile does).
void OpenImageProfile(const ProfileName &profileName, OpenedProfile &profile);

}  // namespace qv2tool

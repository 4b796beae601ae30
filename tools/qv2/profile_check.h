// Whether a profile can take a given place in a chain, and if not, why, in words a user can act
// on: the tool's own reading of the bytes (damage, colour space, class, tag types) beside the
// library's verdict. Profiles the library cannot read, version 4 ones in particular, are named as
// such with the tags that failed.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common.h"
#include "image_io.h"

namespace qv2tool {

enum class ProfileRole {
    Source,       // device to PCS: 'A2B0' or the matrix set
    Destination,  // PCS to device: 'B2A0' or the matrix set
    Middle,       // both directions
    Link,         // a device link alone
};

// "" when the profile can serve in `role` for data of colour space `space` (0: any); else the
// reason, e.g. "a CMYK profile, for an RGB image" or "version 4 profile (4.3.0): its 'A2B0'
// is an 'mAB ' table, a type this library does not read".
std::string ProfileProblem(std::span<const uint8_t> bytes, ProfileRole role, uint32_t space);

// Words for a library failure with `code` on this profile: the reason found in its bytes when
// there is one, else the code in words.
std::string ExplainProfileFailure(std::span<const uint8_t> bytes, uint32_t code);

// What a user can do about a profile that ProfileProblem refused ("" when nothing specific).
std::string ProfileAdvice(std::span<const uint8_t> bytes);

// Channels of data in a colour space: 1 grey, 3 RGB, Lab, XYZ, CMY, 4 CMYK; 0 for others.
uint32_t SpaceChannels(uint32_t space);

// The colour space of an image's colour channels: 'GRAY', 'RGB ' or 'CMYK'.
uint32_t ImageColourSpace(const ImageInfo &info);

// The source profile of an image: `from` when given (refused when it does not fit the image),
// else the embedded profile when it can be used, else builtin:srgb (RGB) or builtin:grey
// (grey). An embedded profile that cannot be used gets a one-line warning with the reason and
// the fallback; a CMYK image without a usable one fails. `useEmbedded` false ignores it.
// True when the embedded profile is the source.
bool OpenSourceProfile(const ImageInfo &info, const std::string &input, const ProfileName &from,
                       bool useEmbedded, OpenedProfile &source);

// The same source as a fallback would give it, after the embedded one failed to build.
void OpenFallbackSource(const ImageInfo &info, const std::string &input, OpenedProfile &source);

// The reason a built transform failed, found in the chain's profiles ("" when none is found).
std::string ExplainChainFailure(const std::vector<OpenedProfile *> &chain);

}  // namespace qv2tool

// The tool's own copies of the built-in profiles, as it embeds them in the images it writes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qv2/api.h"

namespace qv2tool {

// The profile's ICC image made to read cleanly everywhere: a 'desc' tag with `description` and a
// 'cprt' tag with the library's copyright line where the profile has none, the D50 illuminant as
// the ICC encodes it (0xF6D6, 0x10000, 0xD32D), tags on 4-byte boundaries, and a fixed creation
// date, so that the same conversion always gives the same bytes. The library's own profile
// objects stay as they are. Empty when the library cannot serialise the profile.
std::vector<uint8_t> EmbeddableCopy(ProfileHandle profile, const std::string &description);

// The same made from a serialised image; empty when its header or tag table is damaged.
std::vector<uint8_t> ConformingCopy(const std::vector<uint8_t> &image,
                                    const std::string &description, const std::string &copyright);

// The tool's own grey profile: the built-in sRGB profile's tone curve and white, as a version 2
// grey profile. It serves grey images that carry no profile, and as builtin:grey.
const std::vector<uint8_t> &BuiltinGreyProfile();
constexpr const char *kBuiltinGreyName = "builtin:grey";

}  // namespace qv2tool

// The tool's own copies of the built-in profiles, as it embeds them in the images it writes.
#pragma once

#include <cstdint>
#include <vector>

#include "qv2/api.h"

namespace qv2tool {

// The profile's ICC image with a fixed creation date, so that the same conversion always gives
// the same bytes; empty when the library cannot serialise it.
std::vector<uint8_t> EmbeddableCopy(ProfileHandle profile);

}  // namespace qv2tool

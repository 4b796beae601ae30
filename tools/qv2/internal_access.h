// The internal operations the tool needs beyond the C interface.
#pragma once

#include <cstdint>
#include <vector>

#include "qv2/api.h"

namespace qv2tool {

// The profile's ICC image as the library would write it; empty when it cannot be made.
std::vector<uint8_t> SerializeProfile(ProfileHandle profile);

// Loads every tag of an opened profile, as the support query expects; false on failure.
bool LoadAllTags(ProfileHandle profile);

// The copyright line the library writes into the device links it makes.
const char *LibraryCopyright();

// The profile layer's own code of its last failure (the C interface shows only the copy some
// functions make of it).
uint32_t ProfileLayerError();

}  // namespace qv2tool

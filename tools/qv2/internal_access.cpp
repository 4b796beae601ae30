#include "internal_access.h"

namespace qv2tool {

std::vector<uint8_t> SerializeProfile(ProfileHandle) { return {}; }

bool LoadAllTags(ProfileHandle) { return false; }

}  // namespace qv2tool
